// The CRC-32 of ZIP entries (the polynomial and conditioning zlib uses:
// start from 0, feed the data in any pieces), from libdeflate, whose
// carry-less multiplication code is chosen at run time by the CPU's features.
#pragma once

#include <libdeflate.h>

#include <cstddef>
#include <cstdint>

namespace oxv::zip {

inline uint32_t crc32_update(uint32_t crc, const void* data, size_t size) {
    return libdeflate_crc32(crc, data, size);
}

}  // namespace oxv::zip
