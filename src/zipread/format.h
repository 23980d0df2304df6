// What a ZIP header's fields mean beyond its layout: the general purpose
// flags, the compression methods, the MS-DOS attributes. The records
// themselves, their layouts and their codecs, are in records.h.
#pragma once

#include <cstdint>

#include "zipread/methods.h"  // the method numbers
#include "zipread/records.h"

namespace oxv::zip {

// General purpose bit flag.
constexpr uint32_t kFlagEncrypted = 0x0001;
constexpr uint32_t kFlagDataDescriptor = 0x0008;  // CRC and sizes follow the data
constexpr uint32_t kFlagUtf8 = 0x0800;            // name and comment are UTF-8

// MS-DOS directory attribute in the low byte of the external attributes.
constexpr uint32_t kDosAttributeDirectory = 0x10;

}  // namespace oxv::zip
