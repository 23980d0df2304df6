/*
 * Serves small reads from one block held in memory and large ones straight from the file, at a
 * position the object keeps itself. Seeking only changes pos_; the block stays and is used again
 * when the new position falls inside it, otherwise the next read fills it anew. block_pos_ and
 * block_len_ say which file bytes it holds, and a length of zero means none.
 */
#include "zipread/buffered_file.h"

#include <cstring>
#include <new>

#include "zipread/format.h"

namespace oxv::zip {

BufferedFile::BufferedFile(platform::File& file, uint64_t size, uint32_t block_size, uint32_t probe_size)
    : borrowed_(&file),
      size_(size),
      block_size_(block_size > 0 ? block_size : kBlockSize),
      probe_size_(probe_size > 0 && probe_size < block_size_ ? probe_size : block_size_) {
    block_.reset(new unsigned char[block_size_]);  // throws where there is no memory for it
}

bool BufferedFile::attach(platform::File file, uint32_t block_size) {
    uint64_t size = 0;
    if (!file.valid() || !file.size(size)) return false;
    return attach(std::move(file), size, block_size);
}

bool BufferedFile::attach(platform::File file, uint64_t size, uint32_t block_size) {
    owned_ = std::move(file);
    borrowed_ = nullptr;
    size_ = size;
    // A block left from an earlier file must not answer reads of this one.
    block_len_ = 0;
    pos_ = 0;
    block_size_ = probe_size_ = block_size > 0 ? block_size : kBlockSize;
    if (!owned_.valid()) return false;
    block_.reset(new (std::nothrow) unsigned char[block_size_]);
    return block_ != nullptr;
}

bool BufferedFile::seek(int32_t distance, platform::Origin origin) {
    int64_t base = origin == platform::Origin::Begin     ? 0
                   : origin == platform::Origin::Current ? static_cast<int64_t>(pos_)
                                                         : static_cast<int64_t>(size_);
    // Seeking -22 from the end of a 1000-byte file gives 978; a target before the start is refused
    // and leaves the position alone.
    const int64_t target = base + distance;
    if (target < 0) return false;
    return seek_to(static_cast<uint64_t>(target));
}

bool BufferedFile::seek_to(uint64_t position) {
    if (position > kMaxPosition) return false;
    pos_ = position;
    return true;
}

uint32_t BufferedFile::buffered() const {
    if (pos_ < block_pos_ || pos_ >= block_pos_ + block_len_) return 0;
    return static_cast<uint32_t>(block_pos_ + block_len_ - pos_);
}

// A whole block where the last one ends, else a probe. A read the system
// cuts short keeps what it gave; the bytes it left out fail the read that
// needs them.
bool BufferedFile::fill(uint64_t position) {
    const bool sequential = block_len_ != 0 && position == block_pos_ + block_len_;
    // Emptied before the read, since a failed one may leave the buffer's bytes unreliable.
    block_len_ = 0;
    if (position >= size_) return false;
    // With 64 KiB blocks and 4 KiB probes, a full block at 0 followed by a fill at 65536 reads 64
    // KiB, while a jump to 200000 reads 4 KiB.
    uint64_t want = sequential ? block_size_ : probe_size_;
    if (want > size_ - position) want = size_ - position;
    block_pos_ = position;
    uint32_t got = 0;
    if (!file().read_at(position, block_.get(), static_cast<uint32_t>(want), got)) return false;
    block_len_ = got;
    return got > 0;
}

// The block is left untouched, so later reads within its range are still answered from memory.
bool BufferedFile::read_direct(void* out, uint32_t size) {
    uint32_t got = 0;
    if (size > remaining() || !file().read_at(pos_, out, size, got) || got != size) {
        move_to_end();
        return false;
    }
    pos_ += size;
    return true;
}

bool BufferedFile::read(void* out, uint32_t size) {
    auto* dst = static_cast<unsigned char*>(out);
    const uint64_t end = pos_ + size;
    if (end > size_) {
        move_to_end();
        return false;
    }
    const bool in_block = pos_ >= block_pos_ && end <= block_pos_ + block_len_;
    // Entry data: straight into the caller's buffer, one call, no copy.
    if (!in_block && size >= (block_size_ < kDirectReadSize ? block_size_ : kDirectReadSize))
        return read_direct(dst, size);
    while (size > 0) {
        // A read may straddle blocks: with 100 bytes left of 300 wanted, the first pass copies
        // 100, then a fill at the block's end supplies the other 200.
        if (buffered() == 0 && !fill(pos_)) return false;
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
    // Cleared first, so a failed read leaves zero rather than an old value.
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
