#include "zipwrite/deflater.h"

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

}  // namespace oxv::zipwrite
