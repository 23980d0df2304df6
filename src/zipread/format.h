// ZIP record layouts (PKWARE APPNOTE): signatures, fixed sizes and field
// offsets in one place, with explicit little-endian loads.
#pragma once

#include <cstdint>

#include "zipread/methods.h"  // the method numbers

namespace oxv::zip {

inline uint16_t load_u16(const unsigned char* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
inline uint32_t load_u32(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
inline uint64_t load_u64(const unsigned char* p) {
    return static_cast<uint64_t>(load_u32(p)) | (static_cast<uint64_t>(load_u32(p + 4)) << 32);
}

// End of central directory record: 22 bytes, then the archive comment.
namespace eocd {
constexpr uint32_t kSignature = 0x06054B50;  // "PK\5\6"
constexpr uint32_t kSize = 22;
constexpr int kDiskNumber = 4;
constexpr int kCentralDirDisk = 6;
constexpr int kEntriesThisDisk = 8;
constexpr int kEntriesTotal = 10;
constexpr int kCentralDirSize = 12;
constexpr int kCentralDirOffset = 16;
constexpr int kCommentLength = 20;
// The comment length field is 16 bits: the comment is at most this long, so
// the record starts at most kSize + kSearchWindow bytes before the end of the
// file.
constexpr uint32_t kSearchWindow = 65535;

// The position in `bytes` (the last bytes of a file) of the end record: the
// signature nearest the end, or -1 when there is none. Taken even when the
// record it starts is cut off by the end of the file, which makes the file
// no archive: an earlier signature is then part of a comment or of data,
// and whoever reads the file, this plug-in and other zippers alike, must
// agree on which record is the end.
inline int64_t last_signature(const unsigned char* bytes, uint32_t size) {
    if (size < 4) return -1;
    for (uint32_t i = size - 4 + 1; i-- > 0;) {
        if (bytes[i] == 0x50 && bytes[i + 1] == 0x4B && bytes[i + 2] == 0x05 && bytes[i + 3] == 0x06) return i;
    }
    return -1;
}
}  // namespace eocd

// ZIP64 end of central directory locator: 20 bytes right in front of the end
// record, pointing at the ZIP64 end record. Info-ZIP writes both whenever it
// cannot know the sizes in advance (zipping from a pipe), even when every
// value would fit the classic record.
namespace zip64_locator {
constexpr uint32_t kSignature = 0x07064B50;  // "PK\6\7"
constexpr uint32_t kSize = 20;
constexpr int kRecordDisk = 4;
constexpr int kRecordOffset = 8;  // 64 bits, relative to the archive proper
constexpr int kDiskCount = 16;
}  // namespace zip64_locator

// ZIP64 end of central directory record: the classic record's values in 64
// bits. Its size field counts the bytes after itself: 44 for the basic
// record, more when extensible data follows.
namespace zip64_eocd {
constexpr uint32_t kSignature = 0x06064B50;  // "PK\6\6"
constexpr uint32_t kSize = 56;
constexpr uint32_t kLeadSize = 12;  // signature and size field
constexpr int kRecordSize = 4;      // 64 bits
constexpr int kDiskNumber = 16;
constexpr int kCentralDirDisk = 20;
constexpr int kEntriesThisDisk = 24;  // 64 bits, as are the three that follow
constexpr int kEntriesTotal = 32;
constexpr int kCentralDirSize = 40;
constexpr int kCentralDirOffset = 48;
}  // namespace zip64_eocd

// The ZIP64 extended information extra field (ID 1) of a local or central
// header: a 64-bit value for each of its fields that holds 0xFFFFFFFF, the
// uncompressed size first.
constexpr uint16_t kZip64ExtraId = 0x0001;
// What a classic field holds when its value is left to ZIP64 (the ZIP64
// end record, or the ZIP64 extra field of the header).
constexpr uint32_t kZip64Mark32 = 0xFFFFFFFFu;
constexpr uint32_t kZip64Mark16 = 0xFFFF;
// Info-ZIP Unicode Path extra field: version 1, the CRC-32 of the name field
// as stored, then the name in UTF-8.
constexpr uint16_t kUnicodePathExtraId = 0x7075;
// WinZip AES extra field: version, vendor "AE", strength, the actual method.
constexpr uint16_t kAesExtraId = 0x9901;

// An extra field block is a run of (ID, size, value) records. It is parsed
// once per header into the records this code reads, each the first of its
// ID whose size fits the block; a record whose size runs past the block
// ends the parse, as a damaged block holds nothing to trust after it.
struct ExtraRecord {
    const unsigned char* value = nullptr;  // null when the block has none
    uint32_t size = 0;
};
struct ExtraFields {
    ExtraRecord zip64;
    ExtraRecord unicode_path;
    ExtraRecord aes;
};
inline ExtraFields parse_extra_fields(const unsigned char* extra, uint32_t length) {
    ExtraFields fields;
    for (uint32_t at = 0; at + 4 <= length;) {
        const uint32_t size = load_u16(extra + at + 2);
        if (size > length - at - 4) break;
        ExtraRecord* slot = nullptr;
        switch (load_u16(extra + at)) {
            case kZip64ExtraId: slot = &fields.zip64; break;
            case kUnicodePathExtraId: slot = &fields.unicode_path; break;
            case kAesExtraId: slot = &fields.aes; break;
            default: break;
        }
        if (slot != nullptr && slot->value == nullptr) *slot = ExtraRecord{extra + at + 4, size};
        at += 4 + size;
    }
    return fields;
}

// Central directory file header: 46 bytes, then name, extra field, comment.
namespace cdh {
constexpr uint32_t kSignature = 0x02014B50;  // "PK\1\2"
constexpr uint32_t kSize = 46;
constexpr int kVersionMadeBy = 4;
constexpr int kVersionNeeded = 6;
constexpr int kFlags = 8;
constexpr int kMethod = 10;
constexpr int kDosTime = 12;  // time in the low half, date in the high half
constexpr int kCrc32 = 16;
constexpr int kCompressedSize = 20;
constexpr int kUncompressedSize = 24;
constexpr int kNameLength = 28;
constexpr int kExtraLength = 30;
constexpr int kCommentLength = 32;
constexpr int kDiskStart = 34;
constexpr int kInternalAttributes = 36;
constexpr int kExternalAttributes = 38;
constexpr int kLocalHeaderOffset = 42;
}  // namespace cdh

// Local file header: 30 bytes, then name and extra field, then the data.
namespace lfh {
constexpr uint32_t kSignature = 0x04034B50;  // "PK\3\4"
constexpr uint32_t kSize = 30;
constexpr int kVersionNeeded = 4;
constexpr int kFlags = 6;
constexpr int kMethod = 8;
constexpr int kDosTime = 10;
constexpr int kCrc32 = 14;
constexpr int kCompressedSize = 18;
constexpr int kUncompressedSize = 22;
constexpr int kNameLength = 26;
constexpr int kExtraLength = 28;
}  // namespace lfh

// General purpose bit flag.
constexpr uint32_t kFlagEncrypted = 0x0001;
constexpr uint32_t kFlagDataDescriptor = 0x0008;  // CRC and sizes follow the data
constexpr uint32_t kFlagUtf8 = 0x0800;            // name and comment are UTF-8

// MS-DOS directory attribute in the low byte of the external attributes.
constexpr uint32_t kDosAttributeDirectory = 0x10;

}  // namespace oxv::zip
