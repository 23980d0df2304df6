// Raw Deflate (no zlib header or trailer) of one entry's data, kept apart
// from writing it out: the compressor hands every filled output buffer to a
// sink, so an entry can equally be compressed into memory elsewhere and
// written later.
#pragma once

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <memory>

struct libdeflate_compressor;

namespace oxv::zipwrite {

class RawDeflater {
public:
    static constexpr uint32_t kBufferSize = 64 * 1024;

    RawDeflater() = default;
    ~RawDeflater();
    RawDeflater(const RawDeflater&) = delete;
    RawDeflater& operator=(const RawDeflater&) = delete;

    // Deflate at `level` with a 32 KiB window, memory level 8 and the
    // default strategy. False when zlib refuses (a level outside -1..9).
    bool start(int level);

    // Compresses `size` bytes. Every time the output buffer fills, calls
    // sink(bytes, count), which may modify the bytes (to encipher them) and
    // returns false to stop; then compress returns false too.
    template <typename Sink>
    bool compress(const unsigned char* input, uint32_t size, Sink&& sink);
    // Ends the stream and hands the rest of the output to the sink.
    template <typename Sink>
    bool finish(Sink&& sink);

private:
    template <typename Sink>
    bool run(int flush, Sink& sink);

    z_stream stream_{};
    bool started_ = false;
    std::unique_ptr<unsigned char[]> out_;
};

// Raw Deflate of a whole buffer in one call, with libdeflate: several times
// zlib's speed at sizes no larger than zlib's at the same level. One object
// per thread (it holds the compressor's tables, up to about a megabyte);
// reuse it for every entry of the same level.
class BufferDeflater {
public:
    BufferDeflater() = default;
    ~BufferDeflater();
    BufferDeflater(const BufferDeflater&) = delete;
    BufferDeflater& operator=(const BufferDeflater&) = delete;

    // Levels 1-9 as zlib's mean them (0 stores and is never deflated). False
    // for another level or when the tables cannot be allocated.
    bool start(int level);

    // The largest output compress can produce for `size` input bytes: an
    // output buffer of this size always holds the result.
    size_t bound(size_t size) const;

    // Compresses `size` bytes into out[0, capacity): the compressed size, or
    // 0 when the result does not fit (never when capacity >= bound(size))
    // or the deflater was not started.
    size_t compress(const unsigned char* input, size_t size, unsigned char* out, size_t capacity);

private:
    libdeflate_compressor* compressor_ = nullptr;
};

template <typename Sink>
bool RawDeflater::run(int flush, Sink& sink) {
    for (;;) {
        const int status = deflate(&stream_, flush);
        const uint32_t filled = kBufferSize - stream_.avail_out;
        const bool done = flush == Z_FINISH ? status == Z_STREAM_END : stream_.avail_in == 0 && stream_.avail_out != 0;
        // Without Z_FINISH, output waits in the buffer until it is full.
        if (filled == kBufferSize || (flush == Z_FINISH && done && filled > 0)) {
            if (!sink(out_.get(), filled)) return false;
            stream_.next_out = out_.get();
            stream_.avail_out = kBufferSize;
        }
        if (done) return true;
        if (status != Z_OK && status != Z_BUF_ERROR) return false;
    }
}

template <typename Sink>
bool RawDeflater::compress(const unsigned char* input, uint32_t size, Sink&& sink) {
    stream_.next_in = const_cast<unsigned char*>(input);
    stream_.avail_in = size;
    return run(Z_NO_FLUSH, sink);
}

template <typename Sink>
bool RawDeflater::finish(Sink&& sink) {
    stream_.next_in = nullptr;
    stream_.avail_in = 0;
    return run(Z_FINISH, sink);
}

}  // namespace oxv::zipwrite
