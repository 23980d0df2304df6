// The header records the update engine writes, as fields, with their
// encoding into (and, for the end record, decoding from) the little-endian
// ZIP layouts.
#pragma once

#include <cstdint>

#include "zipread/format.h"

namespace oxv::zipwrite {

inline void store_u16(unsigned char* p, uint32_t v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
}
inline void store_u32(unsigned char* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}
inline void store_u64(unsigned char* p, uint64_t v) {
    store_u32(p, static_cast<uint32_t>(v));
    store_u32(p + 4, static_cast<uint32_t>(v >> 32));
}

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
        store_u32(out, zip::lfh::kSignature);
        store_u16(out + zip::lfh::kVersionNeeded, version_needed);
        store_u16(out + zip::lfh::kFlags, flags);
        store_u16(out + zip::lfh::kMethod, method);
        store_u16(out + zip::lfh::kDosTime, dos_time);
        store_u16(out + zip::lfh::kDosTime + 2, dos_date);
        store_u32(out + zip::lfh::kCrc32, crc32);
        store_u32(out + zip::lfh::kCompressedSize, zip64 ? 0xFFFFFFFFu : static_cast<uint32_t>(compressed_size));
        store_u32(out + zip::lfh::kUncompressedSize, zip64 ? 0xFFFFFFFFu : static_cast<uint32_t>(uncompressed_size));
        store_u16(out + zip::lfh::kNameLength, name_length);
        store_u16(out + zip::lfh::kExtraLength, extra_length);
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
        store_u32(out, zip::cdh::kSignature);
        store_u16(out + zip::cdh::kVersionMadeBy, version_made_by);
        store_u16(out + zip::cdh::kVersionNeeded, version_needed);
        store_u16(out + zip::cdh::kFlags, flags);
        store_u16(out + zip::cdh::kMethod, method);
        store_u16(out + zip::cdh::kDosTime, dos_time);
        store_u16(out + zip::cdh::kDosTime + 2, dos_date);
        store_u32(out + zip::cdh::kCrc32, crc32);
        store_u32(out + zip::cdh::kCompressedSize, field32(compressed_size));
        store_u32(out + zip::cdh::kUncompressedSize, field32(uncompressed_size));
        store_u16(out + zip::cdh::kNameLength, name_length);
        store_u16(out + zip::cdh::kExtraLength, extra_length);
        store_u16(out + zip::cdh::kCommentLength, comment_length);
        store_u16(out + zip::cdh::kDiskStart, disk_start);
        store_u16(out + zip::cdh::kInternalAttributes, internal_attributes);
        store_u32(out + zip::cdh::kExternalAttributes, external_attributes);
        store_u32(out + zip::cdh::kLocalHeaderOffset, field32(local_header_offset));
    }
};

// End of central directory record (22 bytes, then the comment).
struct EndRecord {
    uint16_t disk_number = 0;
    uint16_t central_dir_disk = 0;
    uint16_t entries_this_disk = 0;
    uint16_t entries_total = 0;
    uint32_t central_dir_size = 0;
    uint32_t central_dir_offset = 0;
    uint16_t comment_length = 0;

    static EndRecord decode(const unsigned char in[zip::eocd::kSize]) {
        EndRecord r;
        r.disk_number = zip::load_u16(in + zip::eocd::kDiskNumber);
        r.central_dir_disk = zip::load_u16(in + zip::eocd::kCentralDirDisk);
        r.entries_this_disk = zip::load_u16(in + zip::eocd::kEntriesThisDisk);
        r.entries_total = zip::load_u16(in + zip::eocd::kEntriesTotal);
        r.central_dir_size = zip::load_u32(in + zip::eocd::kCentralDirSize);
        r.central_dir_offset = zip::load_u32(in + zip::eocd::kCentralDirOffset);
        r.comment_length = zip::load_u16(in + zip::eocd::kCommentLength);
        return r;
    }
    void encode(unsigned char out[zip::eocd::kSize]) const {
        store_u32(out, zip::eocd::kSignature);
        store_u16(out + zip::eocd::kDiskNumber, disk_number);
        store_u16(out + zip::eocd::kCentralDirDisk, central_dir_disk);
        store_u16(out + zip::eocd::kEntriesThisDisk, entries_this_disk);
        store_u16(out + zip::eocd::kEntriesTotal, entries_total);
        store_u32(out + zip::eocd::kCentralDirSize, central_dir_size);
        store_u32(out + zip::eocd::kCentralDirOffset, central_dir_offset);
        store_u16(out + zip::eocd::kCommentLength, comment_length);
    }
};

}  // namespace oxv::zipwrite
