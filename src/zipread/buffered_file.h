// The one buffered reader of archives, over the file's positional reads
// (platform::File::read_at), so that walking headers costs one system call
// per block rather than one per field. The listing, the extraction,
// recovery and the update's walk all read through it.
//
// Positions are 64-bit, so an archive of 2 GiB and more reads like any
// other. The file's size is taken once: a read delivers the whole item or
// fails, and a read past that size fails, so that a read the system cuts
// short never passes for the end of the archive. A reader may read a
// small probe after a jump (the walk visits one local header after another
// and needs a few bytes of each); reading on from the block's end reads a
// whole block. Large reads the block does not hold go straight into the
// caller's memory.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/platform.h"

namespace oxv::zip {

class BufferedFile {
public:
    static constexpr uint32_t kBlockSize = 64 * 1024;
    // What a fill after a jump reads at most, for a reader that probes.
    static constexpr uint32_t kProbeSize = 4 * 1024;
    // Reads at least this large that the block does not hold go straight to
    // the file.
    static constexpr uint32_t kDirectReadSize = 8 * 1024;
    // The highest position a seek accepts (2^62): far beyond any file, and
    // low enough that adding 32-bit sizes to it cannot wrap.
    static constexpr uint64_t kMaxPosition = uint64_t{1} << 62;

    BufferedFile() = default;
    // Reads a borrowed file of `size` bytes, which must outlive the reader;
    // after a jump it reads `probe_size` bytes (at most a block) first.
    BufferedFile(platform::File& file, uint64_t size, uint32_t block_size = kBlockSize,
                 uint32_t probe_size = kProbeSize);

    // Takes ownership of an open file; false when its size or the buffer
    // cannot be had. Walking a directory wants large blocks; reading one
    // entry's headers, small ones. Every fill reads a whole block.
    bool attach(platform::File file, uint32_t block_size = kBlockSize);
    // The same, for a file whose size is known already.
    bool attach(platform::File file, uint64_t size, uint32_t block_size);

    uint64_t size() const { return size_; }
    uint64_t tell() const { return pos_; }
    uint64_t remaining() const { return pos_ < size_ ? size_ - pos_ : 0; }
    bool seek(int32_t distance, platform::Origin origin);
    // Seeks to an absolute position (a sum of offsets read from the
    // archive). A position past the end is allowed; reading there fails.
    bool seek_to(uint64_t position);

    // Reads exactly `size` bytes or fails. On failure the position moves to
    // the end of the file, as a short ReadFile would leave it.
    bool read(void* out, uint32_t size);
    // Exactly `size` bytes at `position`.
    bool read_at(uint64_t position, void* out, uint32_t size) { return seek_to(position) && read(out, size); }
    bool read_u16(uint32_t& out);
    bool read_u32(uint32_t& out);

    // The block itself, for a copy that takes the bytes where they lie:
    // what it holds from the position on, and the step past bytes used.
    uint32_t buffered() const;
    const unsigned char* data() const { return block_.get() + (pos_ - block_pos_); }
    void consume(uint32_t n) { pos_ += n; }
    // Makes at least one byte available; false at the end or on a failure.
    bool refill() { return remaining() > 0 && fill(pos_); }
    // `size` bytes from the position on straight into `out`, past the block.
    bool read_direct(void* out, uint32_t size);

    const platform::File& handle() const { return file(); }
    // Hands an owned file over; the object is left without one.
    platform::File detach() {
        block_len_ = 0;
        return std::move(owned_);
    }

private:
    const platform::File& file() const { return borrowed_ != nullptr ? *borrowed_ : owned_; }
    platform::File& file() { return borrowed_ != nullptr ? *borrowed_ : owned_; }
    bool fill(uint64_t position);
    void move_to_end() { pos_ = size_; }

    platform::File owned_;
    platform::File* borrowed_ = nullptr;
    std::unique_ptr<unsigned char[]> block_;
    uint64_t size_ = 0;
    uint32_t block_size_ = kBlockSize;
    uint32_t probe_size_ = kBlockSize;  // what a fill after a jump reads
    uint64_t pos_ = 0;        // logical position
    uint64_t block_pos_ = 0;  // file position of block_[0]
    uint32_t block_len_ = 0;  // valid bytes in block_
};

}  // namespace oxv::zip
