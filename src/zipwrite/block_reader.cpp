#include "zipwrite/block_reader.h"

#include <cstring>

namespace oxv::zipwrite {

BlockReader::BlockReader(platform::File& file, uint64_t start)
    : file_(file), block_(new unsigned char[kBlockSize]), block_start_(start) {}

bool BlockReader::refill() {
    block_start_ += used_;
    used_ = 0;
    length_ = 0;
    // The file position may have been moved by someone else meanwhile.
    if (!file_.seek_to(block_start_)) return false;
    return file_.read_part(block_.get(), kBlockSize, length_) && length_ > 0;
}

bool BlockReader::read(void* out, uint32_t size) {
    auto* dest = static_cast<unsigned char*>(out);
    while (size > 0) {
        if (used_ == length_ && !refill()) return false;
        const uint32_t n = length_ - used_ < size ? length_ - used_ : size;
        std::memcpy(dest, block_.get() + used_, n);
        used_ += n;
        dest += n;
        size -= n;
    }
    return true;
}

bool BlockReader::skip(uint32_t size) {
    if (size <= length_ - used_) {
        used_ += size;
        return true;
    }
    // Past the block: start the next one where the skip ends.
    block_start_ += used_ + size;
    used_ = 0;
    length_ = 0;
    return true;
}

}  // namespace oxv::zipwrite
