/*
 * Serves reads of a file from one in-memory block, refilled at the current position when that
 * position falls outside it. Seeks only change the logical position; the file itself is touched by
 * the next read that needs it. Attaching must come first, since it takes the file, records the
 * size that reads are checked against and allocates the block.
 */
#include "zipread/buffered_file.h"

#include <cstring>
#include <new>

#include "zipread/format.h"

namespace oxv::zip {

bool BufferedFile::attach(platform::File file, uint32_t block_size) {
    uint64_t size = 0;
    if (!file.valid() || !file.size(size)) return false;
    return attach(std::move(file), size, block_size);
}

bool BufferedFile::attach(platform::File file, uint64_t size, uint32_t block_size) {
    file_ = std::move(file);
    size_ = size;
    // An empty block makes the first read go to the file, so bytes of a previously attached file
    // are not served.
    block_len_ = 0;
    pos_ = 0;
    block_size_ = block_size > 0 ? block_size : kBlockSize;
    if (!file_.valid()) return false;
    block_.reset(new (std::nothrow) unsigned char[block_size_]);
    return block_ != nullptr;
}

bool BufferedFile::seek(int32_t distance, platform::Origin origin) {
    int64_t base = origin == platform::Origin::Begin     ? 0
                   : origin == platform::Origin::Current ? static_cast<int64_t>(pos_)
                                                         : static_cast<int64_t>(size_);
    // With a size of 100, a distance of -22 from the end gives 78.
    const int64_t target = base + distance;
    if (target < 0) return false;
    return seek_to(static_cast<uint64_t>(target));
}

bool BufferedFile::seek_to(uint64_t position) {
    if (position > kMaxPosition) return false;
    pos_ = position;
    return true;
}

bool BufferedFile::fill(uint64_t position) {
    // Emptied first, so that a failed fill leaves no stale bytes that pass for valid ones.
    block_len_ = 0;
    if (position >= size_) return false;
    block_pos_ = position;
    block_len_ = file_.read_at(block_.get(), block_size_, position);
    return block_len_ > 0;
}

void BufferedFile::move_to_end() { pos_ = size_; }

bool BufferedFile::read(void* out, uint32_t size) {
    auto* dst = static_cast<unsigned char*>(out);
    const uint64_t end = pos_ + size;
    if (end > size_) {
        move_to_end();
        return false;
    }
    const bool in_block = pos_ >= block_pos_ && end <= block_pos_ + block_len_;
    // A block smaller than kDirectReadSize lowers the threshold to its own size: with 1 KiB
    // blocks, 1 KiB reads already go direct. The block stays as it was, still valid for later
    // reads.
    if (!in_block && size >= (block_size_ < kDirectReadSize ? block_size_ : kDirectReadSize)) {
        // Entry data: straight into the caller's buffer, one call, no copy.
        if (file_.read_at(dst, size, pos_) != size) {
            move_to_end();
            return false;
        }
        pos_ += size;
        return true;
    }
    // An item may straddle blocks: with 64 KiB held from 0, four bytes at 65534 take two from this
    // block and two after a refill at 65536.
    while (size > 0) {
        if (pos_ < block_pos_ || pos_ >= block_pos_ + block_len_) {
            if (!fill(pos_)) return false;
        }
        const uint32_t offset = static_cast<uint32_t>(pos_ - block_pos_);
        uint32_t n = block_len_ - offset;
        if (n > size) n = size;
        std::memcpy(dst, block_.get() + offset, n);
        dst += n;
        pos_ += n;
        size -= n;
    }
    return true;
}

bool BufferedFile::read_u16(uint32_t& out) {
    unsigned char b[2];
    out = 0;
    if (!read(b, 2)) return false;
    out = load_u16(b);
    return true;
}

bool BufferedFile::read_u32(uint32_t& out) {
    unsigned char b[4];
    out = 0;
    if (!read(b, 4)) return false;
    out = load_u32(b);
    return true;
}

}  // namespace oxv::zip
