// The sources of an add at a Deflate level, read ahead on the calling thread
// in the order of the request and cut into chunks that a pool of workers
// compresses meanwhile. The calling thread takes the chunks back, source by
// source and chunk by chunk, in the same order, so the archive comes out the
// same whatever the number of workers.
//
// Memory stays bounded: no more chunks are read ahead than 64 per worker
// and 32 MiB of data (none on a single thread, where each is read
// when it is needed), whatever the number or the size of the sources. Open
// at once are the source being read ahead on the calling thread and the
// small sources that workers are reading, at most one per worker.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "platform/platform.h"
#include "zipwrite/compress_pool.h"

namespace oxv::zipwrite {

class DeflateAhead {
public:
    // What the calling thread learns of one source.
    struct Source {
        bool directory = false;    // made an entry without data; never opened
        bool opened = false;       // false for a file that could not be opened
        bool read_by_worker = false;  // one job whose worker opens and reads the file: whether
                                      // it opened and how the reads went show in that job
        bool read_failed = false;  // a read failed, or the file outgrew the 32-bit sizes
        bool complete = false;     // read to its end (or given up): no more chunks come
        uint64_t size = 0;         // bytes read so far
        std::deque<std::unique_ptr<ChunkJob>> chunks;  // handed to the pool, not yet taken
    };

    // The sources (`count` of them, read in this order) compressed at `level`
    // on `threads` threads.
    DeflateAhead(const char* const* source_paths, size_t count, int level, unsigned threads);
    ~DeflateAhead();
    DeflateAhead(const DeflateAhead&) = delete;
    DeflateAhead& operator=(const DeflateAhead&) = delete;

    // Source `index`, reached in order: read ahead until it is known whether
    // it is a directory and whether it opens. Sources before it are
    // forgotten.
    Source& source(size_t index);
    // The next chunk of source `index`, read and handed to the pool (not
    // necessarily compressed yet); null when the source has no more.
    ChunkJob* next_chunk(size_t index);
    // Until the chunk next_chunk gave last is compressed (its `failed` says
    // how); it stays owned here until the next call of next_chunk or source.
    void wait(ChunkJob* chunk);
    // Ends the work: queued chunks are dropped, nothing more is read.
    void cancel();

private:
    // One read of a 64 KiB block, or the start of the next source. False
    // when every source has been read.
    bool read_step();
    void start_source();
    void hand_over(bool last);
    void give_up_source(bool read_failed);
    // Reads ahead while the pool may hold more chunks.
    void read_ahead();
    void start_next_chunk();
    // Hands the chunks gathered for the pool over.
    void submit_batch();
    void cut_into_chunks();
    Source& current();
    // Frees the chunk the calling thread held, once no worker holds it.
    void release_taken();

    const char* const* paths_;
    size_t count_;
    int level_;
    size_t max_in_flight_;
    size_t in_flight_ = 0;          // chunks handed over and not yet taken
    uint64_t in_flight_bytes_ = 0;  // their data
    size_t first_index_ = 0;        // index of sources_.front()
    size_t reading_index_ = 0;      // the source being read, or the next one to start
    bool cancelled_ = false;
    platform::File file_;           // the source being read
    std::unique_ptr<ChunkJob> filling_;  // the chunk being read; handed over once its end is known
    std::unique_ptr<ChunkJob> taken_;    // the chunk the calling thread holds
    bool taken_finished_ = false;        // taken_ has been waited for
    std::vector<ChunkJob*> batch_;       // handed over, not yet to the pool
    uint64_t batch_bytes_ = 0;
    std::unique_ptr<unsigned char[]> block_;  // one read's bytes
    Source given_up_;                    // what a source reached after a cancel looks like
    std::deque<Source> sources_;
    CompressPool pool_;  // last: it stops before the chunks go
};

}  // namespace oxv::zipwrite
