// Worker threads that compress the chunks of new entries side by side while
// the calling thread reads the sources ahead and writes the results in the
// order of the request. A worker touches nothing but the job it holds and,
// for a whole small source, that source file, which it opens, reads and
// closes itself: no callback, no archive, no shared state of the update, so
// everything the host sees still happens on the calling thread.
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
// dictionary first), and what the worker leaves there. Or a whole small
// source that the worker reads itself: opening and reading a file costs
// round trips to the system (to the wine server under wine) that thousands
// of small files would otherwise pay one after another on the calling
// thread.
struct ChunkJob {
    std::vector<unsigned char> bytes;  // dictionary, then the chunk's data
    uint32_t dictionary_size = 0;
    bool last = false;                 // the entry's last chunk: the stream ends with it
    int level = 6;
    uint32_t data_size = 0;            // bytes of the chunk's data, set before it is submitted
                                       // (for a source the worker reads, once it is finished)
    const char* source_path = nullptr; // a whole source for the worker to read, `bytes` empty
    uint64_t reserved = 0;             // the bytes the job was counted with while in flight

    // Results, valid once the pool has finished the job.
    std::vector<unsigned char> output;
    uint32_t crc32 = 0;                // of the data alone
    bool failed = false;               // the compressor failed, memory ran out, or the job was dropped
    bool finished = false;             // guarded by the pool's lock
    bool opened = true;                // false: the worker could not open the source
    bool read_failed = false;          // a read failed, or the source outgrew kWholeEntryLimit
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

    // Queues jobs that one worker compresses one after another: small
    // entries go in batches, since every hand-over between threads costs
    // the system calls of a wake-up (round trips to the wine server under
    // wine). The caller keeps the jobs alive until each has been waited for
    // or the pool is gone.
    void submit(std::vector<ChunkJob*> batch);
    // Until the job is finished; a batch no worker has taken yet is run here.
    void wait(ChunkJob* job);
    // Drops every queued batch (their jobs finish as failed) so that the
    // workers stop after the batch they hold.
    void cancel();

private:
    // A thread's whole-buffer compressor, kept from job to job.
    struct Compressors {
        BufferDeflater whole;
        int level = 0;  // what `whole` was started at; 0 none
    };
    static void run(ChunkJob& job, Compressors& compressors);
    // The whole source of a job into its bytes; false (the job failed) when
    // it does not open, a read fails or it is too large for one job.
    static bool read_source(ChunkJob& job);
    // Runs a batch taken off the queue and marks its jobs finished.
    void run_batch(const std::vector<ChunkJob*>& batch, Compressors& compressors);
    void work();

    std::mutex mutex_;
    std::condition_variable job_queued_;
    std::condition_variable job_finished_;
    std::deque<std::vector<ChunkJob*>> queue_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
    Compressors calling_thread_;  // for the batches run in wait()
};

}  // namespace oxv::zipwrite
