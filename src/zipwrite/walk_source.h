// The source archive of a delete or rename, read through a block so that
// parsing a header costs no system call of its own.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>

#include "platform/platform.h"

namespace oxv::zipwrite {

// Unlike a plain block reader it knows the file's size, so a record that
// would run past the end is told from a read that fails (both are refused,
// but a short read must never pass for the end of the archive), and it reads
// large spans straight into the caller's memory. After a jump it reads a
// small block first: the plan visits one local header after another and
// needs only a few bytes of each.
//
// Positions are 64-bit: sources may be of any size.
class SourceReader {
public:
    static constexpr uint32_t kBlock = 64 * 1024;
    static constexpr uint32_t kProbe = 4 * 1024;

    SourceReader(platform::File& file, uint64_t size) : file_(file), size_(size), block_(new unsigned char[kBlock]) {}

    uint64_t size() const { return size_; }
    uint64_t position() const { return block_start_ + used_; }
    uint64_t remaining() const { return size_ - position(); }
    uint32_t buffered() const { return length_ - used_; }
    const unsigned char* data() const { return block_.get() + used_; }
    void consume(uint32_t n) { used_ += n; }

    void go_to(uint64_t position) {
        if (position >= block_start_ && position <= block_start_ + length_) {
            used_ = static_cast<uint32_t>(position - block_start_);
        } else {
            block_start_ = position;
            length_ = used_ = 0;
        }
    }

    // Exactly `n` bytes; false when the file ends first or a read fails.
    bool read(void* out, uint32_t n) {
        if (n > remaining()) return false;
        auto* dest = static_cast<unsigned char*>(out);
        while (n > 0) {
            if (buffered() == 0) {
                if (n >= kBlock) return read_direct(dest, n);
                if (!refill()) return false;
            }
            const uint32_t m = std::min(n, buffered());
            std::memcpy(dest, data(), m);
            consume(m);
            dest += m;
            n -= m;
        }
        return true;
    }

    // Exactly `n` bytes at `position`.
    bool read_at(uint64_t position, void* out, uint32_t n) {
        if (position > size_) return false;
        go_to(position);
        return read(out, n);
    }

    // Makes at least one byte available; false at the end or on a failure.
    bool refill() {
        const uint64_t start = position();
        const bool sequential = length_ != 0 && start == block_start_ + length_;
        const uint32_t want = static_cast<uint32_t>(std::min<uint64_t>(sequential ? kBlock : kProbe, size_ - start));
        if (want == 0 || !place(start)) return false;
        uint32_t got = 0;
        const bool ok = file_.read_part(block_.get(), want, got) && got == want;
        block_start_ = start;
        used_ = 0;
        length_ = ok ? got : 0;
        file_position_ = ok ? start + got : kUnknown;
        return ok;
    }

    // `n` bytes into `out` without the block; the block must be used up.
    bool read_direct(void* out, uint32_t n) {
        const uint64_t start = position();
        if (n > remaining() || !place(start)) return false;
        uint32_t got = 0;
        const bool ok = file_.read_part(out, n, got) && got == n;
        file_position_ = ok ? start + n : kUnknown;
        go_to(start + n);
        return ok;
    }

    // The file itself, for readers of its own (which move the position it
    // shares with them: forget_position() after them).
    platform::File& file() { return file_; }
    void forget_position() { file_position_ = kUnknown; }

private:
    static constexpr uint64_t kUnknown = ~uint64_t{0};

    // The operating system's file position, moved only when it must be.
    bool place(uint64_t position) {
        if (file_position_ == position) return true;
        if (!file_.seek_to(position)) {
            file_position_ = kUnknown;
            return false;
        }
        file_position_ = position;
        return true;
    }

    platform::File& file_;
    const uint64_t size_;
    std::unique_ptr<unsigned char[]> block_;
    uint64_t block_start_ = 0;  // file position of block_[0]
    uint32_t length_ = 0;       // valid bytes in the block
    uint32_t used_ = 0;         // bytes of the block consumed
    uint64_t file_position_ = kUnknown;
};

}  // namespace oxv::zipwrite
