// Where a delete or rename writes the new archive: gathered into a buffer
// and written in large pieces, and copies of source bytes taken through the
// source's block or in large pieces straight across.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/platform.h"
#include "zipread/buffered_file.h"

namespace oxv::zipwrite {

class OutputSink {
public:
    static constexpr uint32_t kBuffer = 256 * 1024;
    static constexpr uint32_t kPiece = 1024 * 1024;

    explicit OutputSink(platform::File& file) : file_(file), buffer_(new unsigned char[kBuffer]) {}

    bool put(const void* bytes, uint32_t n) {
        if (n == 0) return true;
        if (kept_ != nullptr && kept_->size() < keep_limit_) {
            const auto* first = static_cast<const unsigned char*>(bytes);
            kept_->insert(kept_->end(), first, first + std::min<size_t>(n, keep_limit_ - kept_->size()));
        }
        if (used_ + n > kBuffer && !flush()) return false;
        if (n >= kBuffer) return file_.write(bytes, n) == n;
        std::memcpy(buffer_.get() + used_, bytes, n);
        used_ += n;
        return true;
    }

    bool flush() {
        if (used_ == 0) return true;
        const uint32_t n = used_;
        used_ = 0;
        return file_.write(buffer_.get(), n) == n;
    }

    // From now on, also appends what is put to `kept`, up to `limit` bytes
    // in all; null stops it. An add that goes on writing after a rewrite
    // keeps the directory and the comment so.
    void keep_into(std::vector<unsigned char>* kept, size_t limit = SIZE_MAX) {
        kept_ = kept;
        keep_limit_ = limit;
    }

    // `size` bytes of the source from its current position, as they are:
    // what its block already holds, then large pieces read straight into
    // memory of our own.
    bool copy(zip::BufferedFile& in, uint64_t size) {
        if (size > in.remaining()) return false;
        while (size > 0) {
            if (in.buffered() > 0) {
                const uint32_t m = static_cast<uint32_t>(std::min<uint64_t>(size, in.buffered()));
                if (!put(in.data(), m)) return false;
                in.consume(m);
                size -= m;
            } else if (size >= zip::BufferedFile::kBlockSize) {
                if (!piece_) piece_.reset(new unsigned char[kPiece]);
                const uint32_t m = static_cast<uint32_t>(std::min<uint64_t>(size, kPiece));
                if (!in.read_direct(piece_.get(), m) || !put(piece_.get(), m)) return false;
                size -= m;
            } else if (!in.refill()) {
                return false;
            }
        }
        return true;
    }

private:
    platform::File& file_;
    std::unique_ptr<unsigned char[]> buffer_;
    std::unique_ptr<unsigned char[]> piece_;
    uint32_t used_ = 0;
    std::vector<unsigned char>* kept_ = nullptr;
    size_t keep_limit_ = 0;
};

}  // namespace oxv::zipwrite
