// Worker threads that compress the chunks of new entries side by side while
// the calling thread reads the sources ahead and writes the results in the
// order of the request. Workers touch nothing but the job they hold: no
// file, no callback, no shared state of the update, so everything the host
// sees still happens on the calling thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "zipwrite/deflater.h"

namespace oxv::zipwrite {

// One chunk to compress: its dictionary and data in one buffer (the
// dictionary first), and what the worker leaves there.
struct ChunkJob {
    std::vector<unsigned char> bytes;  // dictionary, then the chunk's data
    uint32_t dictionary_size = 0;
    bool last = false;                 // the entry's last chunk: the stream ends with it
    int level = 6;
    uint32_t data_size = 0;            // bytes of the chunk's data, set before it is submitted

    // Results, valid once the pool has finished the job.
    std::vector<unsigned char> output;
    uint32_t crc32 = 0;                // of the data alone
    bool failed = false;               // the compressor failed, memory ran out, or the job was dropped
    // The worker frees `bytes` once it is done with them.
};

// The number of workers an add uses: the processor count, capped by the
// environment variable OXV_THREADS when it holds a number from 1 on (1: the
// calling thread compresses alone, as a host that wants one core asks), and
// by kMaxWorkers.
constexpr unsigned kMaxWorkers = 64;
unsigned compress_thread_count();
// For tests only: the count to use from now on whatever the processors and
// the environment say; 0 goes back to them.
void set_compress_threads_for_testing(unsigned count);
// For tests only: the Nth job run from now on (1-based, counted across all
// workers) fails as if its memory could not be had; 0 disarms.
void fail_compress_job_for_testing(uint64_t number);

class CompressPool {
public:
    // `threads` 1 (or 0) starts no worker: jobs then run on the calling
    // thread when they are waited for. Workers that cannot be started are
    // done without; the calling thread runs their share.
    explicit CompressPool(unsigned threads);
    // Drops the queued jobs and waits for the running ones.
    ~CompressPool();
    CompressPool(const CompressPool&) = delete;
    CompressPool& operator=(const CompressPool&) = delete;

    unsigned workers() const { return static_cast<unsigned>(threads_.size()); }

    // Queues a job; the caller keeps it alive until it has been waited for
    // or the pool is gone.
    void submit(ChunkJob* job);
    // Until the job is finished; a job no worker has taken yet is run here.
    void wait(ChunkJob* job);
    // Drops every queued job (they finish as failed) so that the workers
    // stop after the chunk they hold.
    void cancel();

private:
    // A thread's whole-buffer compressor, kept from job to job.
    struct Compressors {
        BufferDeflater whole;
        int level = 0;  // what `whole` was started at; 0 none
    };
    static void run(ChunkJob& job, Compressors& compressors);
    void work();

    std::mutex mutex_;
    std::condition_variable job_queued_;
    std::condition_variable job_finished_;
    std::deque<ChunkJob*> queue_;
    std::vector<ChunkJob*> finished_;  // finished jobs not yet waited for
    bool stopping_ = false;
    std::vector<std::thread> threads_;
    Compressors calling_thread_;  // for the jobs run in wait()
};

}  // namespace oxv::zipwrite
