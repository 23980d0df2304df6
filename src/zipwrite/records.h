// The header records the update engine writes, as fields (sizes and
// offsets in 64 bits, ZIP64 marks chosen from them), encoded through the
// records' codec (zipread/records.h).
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

// Local file header of a new entry (30 bytes, then the name). With `zip64`
// a ZIP64 field follows the name: both size fields then hold its mark.
struct LocalHeaderRecord {
    uint16_t version_needed = 0;
    uint16_t flags = 0;
    uint16_t method = 0;
    uint16_t dos_time = 0;
    uint16_t dos_date = 0;
    uint32_t crc32 = 0;
    uint64_t compressed_size = 0;    // with the encryption header, when there is one
    uint64_t uncompressed_size = 0;
    uint16_t name_length = 0;
    uint16_t extra_length = 0;
    bool zip64 = false;

    void encode(unsigned char out[zip::lfh::kSize]) const {
        zip::LocalHeader h;
        h.version_needed = version_needed;
        h.flags = flags;
        h.method = method;
        h.dos_time = static_cast<uint32_t>(dos_time) | (static_cast<uint32_t>(dos_date) << 16);
        h.crc32 = crc32;
        h.compressed_size = zip64 ? zip::kZip64Mark32 : static_cast<uint32_t>(compressed_size);
        h.uncompressed_size = zip64 ? zip::kZip64Mark32 : static_cast<uint32_t>(uncompressed_size);
        h.name_length = name_length;
        h.extra_length = extra_length;
        h.encode(out);
    }
};

// Central directory file header of a new entry (46 bytes, then the name
// and its extra field). Sizes and offset of 0xFFFFFFFF and more are encoded
// as that mark, their values left to the ZIP64 field in the extra field.
struct CentralHeaderRecord {
    uint16_t version_made_by = 0;
    uint16_t version_needed = 0;
    uint16_t flags = 0;
    uint16_t method = 0;
    uint16_t dos_time = 0;
    uint16_t dos_date = 0;
    uint32_t crc32 = 0;
    uint64_t compressed_size = 0;
    uint64_t uncompressed_size = 0;
    uint16_t name_length = 0;
    uint16_t extra_length = 0;
    uint16_t comment_length = 0;
    uint16_t disk_start = 0;
    uint16_t internal_attributes = 0;  // bit 0: text; the engine sets it for directories
    uint32_t external_attributes = 0;  // MS-DOS attributes in the low byte
    uint64_t local_header_offset = 0;

    static uint32_t field32(uint64_t value) { return value < 0xFFFFFFFFu ? static_cast<uint32_t>(value) : 0xFFFFFFFFu; }
    uint32_t encoded_length() const {
        return zip::cdh::kSize + static_cast<uint32_t>(name_length) + extra_length + comment_length;
    }
    void encode(unsigned char out[zip::cdh::kSize]) const {
        zip::CentralHeader h;
        h.version_made_by = version_made_by;
        h.version_needed = version_needed;
        h.flags = flags;
        h.method = method;
        h.dos_time = static_cast<uint32_t>(dos_time) | (static_cast<uint32_t>(dos_date) << 16);
        h.crc32 = crc32;
        h.compressed_size = field32(compressed_size);
        h.uncompressed_size = field32(uncompressed_size);
        h.name_length = name_length;
        h.extra_length = extra_length;
        h.comment_length = comment_length;
        h.disk_start = disk_start;
        h.internal_attributes = internal_attributes;
        h.external_attributes = external_attributes;
        h.local_header_offset = field32(local_header_offset);
        h.encode(out);
    }
};

// End of central directory record (22 bytes, then the comment).
using zip::EndRecord;

}  // namespace oxv::zipwrite
