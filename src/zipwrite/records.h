// What the update engine writes into the headers beyond an entry's own
// fields; the headers themselves are encoded from the entry (zip::Entry)
// through the records' codec (zipread/records.h: LocalHeader::store_fields,
// CentralHeader::store_fields).
#pragma once

#include <cstdint>

#include "zipread/format.h"
#include "zipread/records.h"

namespace oxv::zipwrite {

using zip::store_u16;
using zip::store_u32;
using zip::store_u64;

// What the engine writes into "version made by" (high byte 0: MS-DOS) and
// "version needed to extract": 2.0, Deflate and traditional encryption.
constexpr uint16_t kVersion20 = 20;
// 4.5: ZIP64 records.
constexpr uint16_t kVersion45 = 45;

// End of central directory record (22 bytes, then the comment).
using zip::EndRecord;

}  // namespace oxv::zipwrite
