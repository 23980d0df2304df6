#include "zipwrite/deflater.h"

#include <libdeflate.h>

namespace oxv::zipwrite {

namespace {
constexpr int kRawDeflateWindowBits = -15;  // negative: no zlib header or trailer
constexpr int kMemoryLevel = 8;
}  // namespace

RawDeflater::~RawDeflater() {
    if (started_) deflateEnd(&stream_);
}

bool RawDeflater::start(int level) {
    out_.reset(new unsigned char[kBufferSize]);
    stream_ = z_stream{};
    stream_.next_out = out_.get();
    stream_.avail_out = kBufferSize;
    started_ = deflateInit2(&stream_, level, Z_DEFLATED, kRawDeflateWindowBits, kMemoryLevel,
                            Z_DEFAULT_STRATEGY) == Z_OK;
    return started_;
}

namespace {
// libdeflate's level for each of zlib's levels 1-9: the fastest level whose
// output is no larger than zlib's at that level on text and binary data
// (measured by bench/run.sh libs).
constexpr int kLibdeflateLevel[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
}  // namespace

BufferDeflater::~BufferDeflater() {
    if (compressor_ != nullptr) libdeflate_free_compressor(compressor_);
}

bool BufferDeflater::start(int level) {
    if (compressor_ != nullptr) libdeflate_free_compressor(compressor_);
    compressor_ = nullptr;
    if (level < 1 || level > 9) return false;
    compressor_ = libdeflate_alloc_compressor(kLibdeflateLevel[level]);
    return compressor_ != nullptr;
}

size_t BufferDeflater::bound(size_t size) const {
    // The bound does not depend on the compressor; a null one is allowed.
    return libdeflate_deflate_compress_bound(compressor_, size);
}

size_t BufferDeflater::compress(const unsigned char* input, size_t size, unsigned char* out, size_t capacity) {
    if (compressor_ == nullptr) return 0;
    return libdeflate_deflate_compress(compressor_, input, size, out, capacity);
}

}  // namespace oxv::zipwrite
