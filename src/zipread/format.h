// What a ZIP header's fields mean beyond its layout: the general purpose
// flags, the compression methods, the MS-DOS attributes. The records
// themselves, their layouts and their codecs, are in records.h.
#pragma once

#include <cstdint>

#include "zipread/records.h"

namespace oxv::zip {

// General purpose bit flag.
constexpr uint32_t kFlagEncrypted = 0x0001;
constexpr uint32_t kFlagDataDescriptor = 0x0008;  // CRC and sizes follow the data
constexpr uint32_t kFlagUtf8 = 0x0800;            // name and comment are UTF-8

// Compression methods this reader accepts.
constexpr uint32_t kMethodStored = 0;
constexpr uint32_t kMethodImploded = 6;
constexpr uint32_t kMethodDeflated = 8;
constexpr uint32_t kMethodDeflate64 = 9;   // Deflate with a 64 KiB window and longer matches
constexpr uint32_t kMethodBzip2 = 12;
constexpr uint32_t kMethodLzma = 14;       // a short header of its own, then raw LZMA
constexpr uint32_t kMethodZstandard = 93;  // Zstandard frames
constexpr uint32_t kMethodXz = 95;         // a whole .xz stream
constexpr uint32_t kMethodPpmd = 98;       // PPMd variant I, revision 1
constexpr uint32_t kMethodAes = 99;  // WinZip AES: the method inside is in the 0x9901 field

// MS-DOS directory attribute in the low byte of the external attributes.
constexpr uint32_t kDosAttributeDirectory = 0x10;

}  // namespace oxv::zip
