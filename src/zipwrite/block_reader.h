// Sequential reading of a borrowed file through a 64 KiB block, so that
// walking headers costs one system call per block rather than one per field.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/platform.h"

namespace oxv::zipwrite {

class BlockReader {
public:
    static constexpr uint32_t kBlockSize = 64 * 1024;

    // Reads `file` from its position `start` on; the file is not owned.
    BlockReader(platform::File& file, uint64_t start);

    // Exactly `size` bytes, or false (end of file or a failed read).
    bool read(void* out, uint32_t size);
    // Moves `size` bytes on without reading them where they are not buffered.
    bool skip(uint32_t size);
    // The logical position: where the next byte comes from.
    uint64_t position() const { return block_start_ + used_; }

private:
    bool refill();

    platform::File& file_;
    std::unique_ptr<unsigned char[]> block_;
    uint64_t block_start_;  // file position of block_[0]
    uint32_t length_ = 0;   // valid bytes in block_
    uint32_t used_ = 0;     // bytes of block_ consumed
};

}  // namespace oxv::zipwrite
