// A read-only file with a block buffer, so that walking headers costs one
// system call per block rather than one per field. Positions are 64-bit, so
// an archive of 2 GiB and more reads like any other; a seek before the start
// fails, a read delivers the whole item or fails, and reading past the end of
// the file fails.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/platform.h"

namespace oxv::zip {

class BufferedFile {
public:
    static constexpr uint32_t kBlockSize = 64 * 1024;
    // Reads at least this large that the block does not hold go straight to
    // the file.
    static constexpr uint32_t kDirectReadSize = 8 * 1024;
    // The highest position a seek accepts (2^62): far beyond any file, and
    // low enough that adding 32-bit sizes to it cannot wrap.
    static constexpr uint64_t kMaxPosition = uint64_t{1} << 62;

    // Takes ownership of an open file; false when its size or the buffer
    // cannot be had. Walking a directory wants large blocks; reading one
    // entry's headers, small ones.
    bool attach(platform::File file, uint32_t block_size = kBlockSize);
    // The same, for a file whose size is known already.
    bool attach(platform::File file, uint64_t size, uint32_t block_size);

    uint64_t size() const { return size_; }
    uint64_t tell() const { return pos_; }
    bool seek(int32_t distance, platform::Origin origin);
    // Seeks to an absolute position (a sum of offsets read from the
    // archive). A position past the end is allowed; reading there fails.
    bool seek_to(uint64_t position);

    // Reads exactly `size` bytes or fails. On failure the position moves to
    // the end of the file, as a short ReadFile would leave it.
    bool read(void* out, uint32_t size);
    bool read_u16(uint32_t& out);
    bool read_u32(uint32_t& out);

    const platform::File& handle() const { return file_; }
    // Hands the file over; the object is left without one.
    platform::File detach() {
        block_len_ = 0;
        return std::move(file_);
    }

private:
    bool fill(uint64_t position);
    void move_to_end();

    platform::File file_;
    std::unique_ptr<unsigned char[]> block_;
    uint64_t size_ = 0;
    uint32_t block_size_ = kBlockSize;
    uint64_t pos_ = 0;        // logical position
    uint64_t block_pos_ = 0;  // file position of block_[0]
    uint32_t block_len_ = 0;  // valid bytes in block_
};

}  // namespace oxv::zip
