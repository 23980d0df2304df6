// The ZIP records (PKWARE APPNOTE), each decoded and encoded here and
// nowhere else: the local header, the central header, the data descriptor,
// the classic end record, the ZIP64 locator and end record, and the extra
// field's records (ZIP64, Unicode Path, AES; any other is carried through
// as bytes by whoever copies the block). A record's struct holds every
// field of its fixed part exactly as stored (a saturated field keeps its
// mark), so decoding, changing a field and encoding again keeps every other
// byte: the rewriting of delete and rename relies on that.
//
// `decode(bytes, size)` returns nothing when fewer than the record's bytes
// are given or its signature is not there; `encode(out)` writes the fixed
// part, signature included. Loads and stores are explicit little-endian.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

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

// What a classic field holds when its value is left to ZIP64 (the ZIP64
// end record, or the ZIP64 extra field of the header).
constexpr uint32_t kZip64Mark32 = 0xFFFFFFFFu;
constexpr uint32_t kZip64Mark16 = 0xFFFF;

// ---------------------------------------------------------------------------
// Layouts: signature, fixed size and field offsets of each record.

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
constexpr int kVersionMadeBy = 12;
constexpr int kVersionNeeded = 14;
constexpr int kDiskNumber = 16;
constexpr int kCentralDirDisk = 20;
constexpr int kEntriesThisDisk = 24;  // 64 bits, as are the three that follow
constexpr int kEntriesTotal = 32;
constexpr int kCentralDirSize = 40;
constexpr int kCentralDirOffset = 48;
}  // namespace zip64_eocd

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

// Data descriptor, after the data of an entry with flag bit 3: an optional
// signature (most writers add it), the CRC-32, then both sizes in 32 bits,
// or in 64 bits after a local header with a ZIP64 field.
namespace descriptor {
constexpr uint32_t kSignature = 0x08074B50;  // "PK\7\8"
constexpr uint32_t kSize32 = 12;             // without the signature
constexpr uint32_t kSize64 = 20;
constexpr uint32_t kLongest = 4 + kSize64;
}  // namespace descriptor

// ---------------------------------------------------------------------------
// The fixed records.

// Encoding an entry: a size or offset of 0xFFFFFFFF and more is stored as
// the mark (0xFFFFFFFF itself would send readers to the ZIP64 field), its
// value in the ZIP64 field; zip64_present gives the values that field then
// holds, as encode_zip64_extra's `present` bits (below).
constexpr uint32_t field32(uint64_t value) {
    return value < kZip64Mark32 ? static_cast<uint32_t>(value) : kZip64Mark32;
}
constexpr unsigned zip64_present(uint64_t uncompressed, uint64_t compressed, uint64_t offset) {
    return (uncompressed >= kZip64Mark32 ? 1u : 0u) | (compressed >= kZip64Mark32 ? 2u : 0u) |
           (offset >= kZip64Mark32 ? 4u : 0u);
}

struct LocalHeader {
    uint16_t version_needed = 0;
    uint16_t flags = 0;
    uint16_t method = 0;
    uint32_t dos_time = 0;  // time in the low 16 bits, date in the high 16 bits
    uint32_t crc32 = 0;
    uint32_t compressed_size = 0;  // as stored: kZip64Mark32 leaves it to the ZIP64 field
    uint32_t uncompressed_size = 0;
    uint16_t name_length = 0;
    uint16_t extra_length = 0;

    // Name and extra field, which follow the fixed part.
    uint32_t variable_length() const { return static_cast<uint32_t>(name_length) + extra_length; }

    static std::optional<LocalHeader> decode(const unsigned char* p, size_t size) {
        if (size < lfh::kSize || load_u32(p) != lfh::kSignature) return std::nullopt;
        LocalHeader h;
        h.version_needed = load_u16(p + lfh::kVersionNeeded);
        h.flags = load_u16(p + lfh::kFlags);
        h.method = load_u16(p + lfh::kMethod);
        h.dos_time = load_u32(p + lfh::kDosTime);
        h.crc32 = load_u32(p + lfh::kCrc32);
        h.compressed_size = load_u32(p + lfh::kCompressedSize);
        h.uncompressed_size = load_u32(p + lfh::kUncompressedSize);
        h.name_length = load_u16(p + lfh::kNameLength);
        h.extra_length = load_u16(p + lfh::kExtraLength);
        return h;
    }
    // The header's fields into `out` (an Entry, or any struct with members
    // of these names), as they are stored: a saturated size keeps its mark
    // for the caller to settle from the ZIP64 field.
    template <class Fields>
    void load_fields(Fields& out) const {
        out.version_needed = version_needed;
        out.flags = flags;
        out.method = method;
        out.dos_time = dos_time;
        out.crc32 = crc32;
        out.compressed_size = compressed_size;
        out.uncompressed_size = uncompressed_size;
        out.name_length = name_length;
        out.extra_length = extra_length;
    }
    // The local header of an entry whose fields `in` holds (an Entry, sizes
    // in 64 bits), with `extra_length` bytes of extra field behind the name.
    // With `zip64_field` that field starts with a ZIP64 record holding both
    // sizes, and both size fields hold the mark whatever the sizes are (the
    // record is written before the data, when they are not known yet);
    // without it the sizes are below the mark.
    template <class Fields>
    static LocalHeader store_fields(const Fields& in, uint32_t extra_length, bool zip64_field) {
        LocalHeader h;
        h.version_needed = in.version_needed;
        h.flags = in.flags;
        h.method = in.method;
        h.dos_time = in.dos_time;
        h.crc32 = in.crc32;
        h.compressed_size = zip64_field ? kZip64Mark32 : static_cast<uint32_t>(in.compressed_size);
        h.uncompressed_size = zip64_field ? kZip64Mark32 : static_cast<uint32_t>(in.uncompressed_size);
        h.name_length = in.name_length;
        h.extra_length = static_cast<uint16_t>(extra_length);
        return h;
    }
    void encode(unsigned char* out) const {
        store_u32(out, lfh::kSignature);
        store_u16(out + lfh::kVersionNeeded, version_needed);
        store_u16(out + lfh::kFlags, flags);
        store_u16(out + lfh::kMethod, method);
        store_u32(out + lfh::kDosTime, dos_time);
        store_u32(out + lfh::kCrc32, crc32);
        store_u32(out + lfh::kCompressedSize, compressed_size);
        store_u32(out + lfh::kUncompressedSize, uncompressed_size);
        store_u16(out + lfh::kNameLength, name_length);
        store_u16(out + lfh::kExtraLength, extra_length);
    }
};

struct CentralHeader {
    uint16_t version_made_by = 0;
    uint16_t version_needed = 0;
    uint16_t flags = 0;
    uint16_t method = 0;
    uint32_t dos_time = 0;  // time in the low 16 bits, date in the high 16 bits
    uint32_t crc32 = 0;
    uint32_t compressed_size = 0;  // as stored, as are the offset and the disk
    uint32_t uncompressed_size = 0;
    uint16_t name_length = 0;
    uint16_t extra_length = 0;
    uint16_t comment_length = 0;
    uint16_t disk_start = 0;
    uint16_t internal_attributes = 0;
    uint32_t external_attributes = 0;  // MS-DOS attributes in the low byte
    uint32_t local_header_offset = 0;

    // The whole header: fixed part, name, extra field and comment.
    uint32_t length() const {
        return cdh::kSize + static_cast<uint32_t>(name_length) + extra_length + comment_length;
    }

    static bool signature_at(const unsigned char* p) { return load_u32(p) == cdh::kSignature; }
    // The lengths of the name and of the extra field that follows it: what
    // a reader needs to fetch the extra field before the rest is decoded.
    static uint32_t name_length_at(const unsigned char* p) { return load_u16(p + cdh::kNameLength); }
    static uint32_t extra_length_at(const unsigned char* p) { return load_u16(p + cdh::kExtraLength); }
    static uint32_t comment_length_at(const unsigned char* p) { return load_u16(p + cdh::kCommentLength); }
    // Loads the fields of the header at `p` (its signature already checked)
    // into `out`: this struct, or any other with members of these names at
    // least as wide, which the directory reader fills straight from the
    // bytes, once per header of a directory that may hold millions.
    template <class Fields>
    static void load_fields(const unsigned char* p, Fields& out) {
        out.version_made_by = load_u16(p + cdh::kVersionMadeBy);
        out.version_needed = load_u16(p + cdh::kVersionNeeded);
        out.flags = load_u16(p + cdh::kFlags);
        out.method = load_u16(p + cdh::kMethod);
        out.dos_time = load_u32(p + cdh::kDosTime);
        out.crc32 = load_u32(p + cdh::kCrc32);
        out.compressed_size = load_u32(p + cdh::kCompressedSize);
        out.uncompressed_size = load_u32(p + cdh::kUncompressedSize);
        out.name_length = load_u16(p + cdh::kNameLength);
        out.extra_length = load_u16(p + cdh::kExtraLength);
        out.comment_length = load_u16(p + cdh::kCommentLength);
        out.disk_start = load_u16(p + cdh::kDiskStart);
        out.internal_attributes = load_u16(p + cdh::kInternalAttributes);
        out.external_attributes = load_u32(p + cdh::kExternalAttributes);
        out.local_header_offset = load_u32(p + cdh::kLocalHeaderOffset);
    }
    // The mirror of load_fields: the central header of an entry whose
    // fields `in` holds (an Entry: sizes and offset in 64 bits), each size
    // and the offset of 0xFFFFFFFF and more as its mark (zip64_present: the
    // values its ZIP64 field holds), the disk of 0xFFFF and more too, with
    // `extra_length` bytes of extra field as written.
    template <class Fields>
    static CentralHeader store_fields(const Fields& in, uint32_t extra_length) {
        CentralHeader h;
        h.version_made_by = in.version_made_by;
        h.version_needed = in.version_needed;
        h.flags = in.flags;
        h.method = in.method;
        h.dos_time = in.dos_time;
        h.crc32 = in.crc32;
        h.compressed_size = field32(in.compressed_size);
        h.uncompressed_size = field32(in.uncompressed_size);
        h.name_length = in.name_length;
        h.extra_length = static_cast<uint16_t>(extra_length);
        h.comment_length = in.comment_length;
        h.disk_start = static_cast<uint16_t>(in.disk_start < kZip64Mark16 ? in.disk_start : kZip64Mark16);
        h.internal_attributes = in.internal_attributes;
        h.external_attributes = in.external_attributes;
        h.local_header_offset = field32(in.local_header_offset);
        return h;
    }
    static std::optional<CentralHeader> decode(const unsigned char* p, size_t size) {
        if (size < cdh::kSize || !signature_at(p)) return std::nullopt;
        CentralHeader h;
        load_fields(p, h);
        return h;
    }
    void encode(unsigned char* out) const {
        store_u32(out, cdh::kSignature);
        store_u16(out + cdh::kVersionMadeBy, version_made_by);
        store_u16(out + cdh::kVersionNeeded, version_needed);
        store_u16(out + cdh::kFlags, flags);
        store_u16(out + cdh::kMethod, method);
        store_u32(out + cdh::kDosTime, dos_time);
        store_u32(out + cdh::kCrc32, crc32);
        store_u32(out + cdh::kCompressedSize, compressed_size);
        store_u32(out + cdh::kUncompressedSize, uncompressed_size);
        store_u16(out + cdh::kNameLength, name_length);
        store_u16(out + cdh::kExtraLength, extra_length);
        store_u16(out + cdh::kCommentLength, comment_length);
        store_u16(out + cdh::kDiskStart, disk_start);
        store_u16(out + cdh::kInternalAttributes, internal_attributes);
        store_u32(out + cdh::kExternalAttributes, external_attributes);
        store_u32(out + cdh::kLocalHeaderOffset, local_header_offset);
    }
};

// The CRC and sizes a data descriptor gives, in either width, with or
// without its signature.
struct DataDescriptor {
    uint32_t crc32 = 0;
    uint64_t compressed_size = 0;
    uint64_t uncompressed_size = 0;

    // The descriptor's length in each form.
    static constexpr uint32_t length(bool signed_form, bool wide) {
        return (signed_form ? 4 : 0) + (wide ? descriptor::kSize64 : descriptor::kSize32);
    }
    // Whether the four bytes at `p` are the signature, and the CRC of the
    // descriptor at `p` in the form given (4 or 8 bytes read): what tells
    // the forms apart before the sizes are looked at.
    static bool signature_at(const unsigned char* p) { return load_u32(p) == descriptor::kSignature; }
    static uint32_t crc32_at(const unsigned char* p, bool signed_form) { return load_u32(p + (signed_form ? 4 : 0)); }
    // The descriptor in the form given; nothing when fewer bytes are given
    // or the signed form lacks its signature.
    static std::optional<DataDescriptor> decode(const unsigned char* p, size_t size, bool signed_form, bool wide) {
        if (size < length(signed_form, wide)) return std::nullopt;
        if (signed_form) {
            if (load_u32(p) != descriptor::kSignature) return std::nullopt;
            p += 4;
        }
        DataDescriptor d;
        d.crc32 = load_u32(p);
        d.compressed_size = wide ? load_u64(p + 4) : load_u32(p + 4);
        d.uncompressed_size = wide ? load_u64(p + 12) : load_u32(p + 8);
        return d;
    }
};

struct Zip64EndRecord;

struct EndRecord {
    uint16_t disk_number = 0;
    uint16_t central_dir_disk = 0;
    uint16_t entries_this_disk = 0;
    uint16_t entries_total = 0;
    uint32_t central_dir_size = 0;
    uint32_t central_dir_offset = 0;
    uint16_t comment_length = 0;

    // The fields of a record known to be there (its signature unchecked).
    static EndRecord decode(const unsigned char* p) {
        EndRecord r;
        r.disk_number = load_u16(p + eocd::kDiskNumber);
        r.central_dir_disk = load_u16(p + eocd::kCentralDirDisk);
        r.entries_this_disk = load_u16(p + eocd::kEntriesThisDisk);
        r.entries_total = load_u16(p + eocd::kEntriesTotal);
        r.central_dir_size = load_u32(p + eocd::kCentralDirSize);
        r.central_dir_offset = load_u32(p + eocd::kCentralDirOffset);
        r.comment_length = load_u16(p + eocd::kCommentLength);
        return r;
    }
    static std::optional<EndRecord> decode(const unsigned char* p, size_t size) {
        if (size < eocd::kSize || load_u32(p) != eocd::kSignature) return std::nullopt;
        return decode(p);
    }
    // The values in the ZIP64 end record's fields, so that whoever places
    // the directory reads one set of fields whichever record gave them.
    inline Zip64EndRecord widened() const;
    void encode(unsigned char* out) const {
        store_u32(out, eocd::kSignature);
        store_u16(out + eocd::kDiskNumber, disk_number);
        store_u16(out + eocd::kCentralDirDisk, central_dir_disk);
        store_u16(out + eocd::kEntriesThisDisk, entries_this_disk);
        store_u16(out + eocd::kEntriesTotal, entries_total);
        store_u32(out + eocd::kCentralDirSize, central_dir_size);
        store_u32(out + eocd::kCentralDirOffset, central_dir_offset);
        store_u16(out + eocd::kCommentLength, comment_length);
    }
};

struct Zip64Locator {
    uint32_t record_disk = 0;
    uint64_t record_offset = 0;  // of the ZIP64 end record, relative to the archive proper
    uint32_t disk_count = 1;

    static std::optional<Zip64Locator> decode(const unsigned char* p, size_t size) {
        if (size < zip64_locator::kSize || load_u32(p) != zip64_locator::kSignature) return std::nullopt;
        Zip64Locator l;
        l.record_disk = load_u32(p + zip64_locator::kRecordDisk);
        l.record_offset = load_u64(p + zip64_locator::kRecordOffset);
        l.disk_count = load_u32(p + zip64_locator::kDiskCount);
        return l;
    }
    void encode(unsigned char* out) const {
        store_u32(out, zip64_locator::kSignature);
        store_u32(out + zip64_locator::kRecordDisk, record_disk);
        store_u64(out + zip64_locator::kRecordOffset, record_offset);
        store_u32(out + zip64_locator::kDiskCount, disk_count);
    }
};

// The fixed part of the ZIP64 end record; extensible data, when its size
// field counts any, follows it and is the caller's to copy.
struct Zip64EndRecord {
    uint64_t record_size = zip64_eocd::kSize - zip64_eocd::kLeadSize;
    uint16_t version_made_by = 0;
    uint16_t version_needed = 0;
    uint32_t disk_number = 0;
    uint32_t central_dir_disk = 0;
    uint64_t entries_this_disk = 0;
    uint64_t entries_total = 0;
    uint64_t central_dir_size = 0;
    uint64_t central_dir_offset = 0;

    static std::optional<Zip64EndRecord> decode(const unsigned char* p, size_t size) {
        if (size < zip64_eocd::kSize || load_u32(p) != zip64_eocd::kSignature) return std::nullopt;
        Zip64EndRecord r;
        r.record_size = load_u64(p + zip64_eocd::kRecordSize);
        r.version_made_by = load_u16(p + zip64_eocd::kVersionMadeBy);
        r.version_needed = load_u16(p + zip64_eocd::kVersionNeeded);
        r.disk_number = load_u32(p + zip64_eocd::kDiskNumber);
        r.central_dir_disk = load_u32(p + zip64_eocd::kCentralDirDisk);
        r.entries_this_disk = load_u64(p + zip64_eocd::kEntriesThisDisk);
        r.entries_total = load_u64(p + zip64_eocd::kEntriesTotal);
        r.central_dir_size = load_u64(p + zip64_eocd::kCentralDirSize);
        r.central_dir_offset = load_u64(p + zip64_eocd::kCentralDirOffset);
        return r;
    }
    void encode(unsigned char* out) const {
        store_u32(out, zip64_eocd::kSignature);
        store_u64(out + zip64_eocd::kRecordSize, record_size);
        store_u16(out + zip64_eocd::kVersionMadeBy, version_made_by);
        store_u16(out + zip64_eocd::kVersionNeeded, version_needed);
        store_u32(out + zip64_eocd::kDiskNumber, disk_number);
        store_u32(out + zip64_eocd::kCentralDirDisk, central_dir_disk);
        store_u64(out + zip64_eocd::kEntriesThisDisk, entries_this_disk);
        store_u64(out + zip64_eocd::kEntriesTotal, entries_total);
        store_u64(out + zip64_eocd::kCentralDirSize, central_dir_size);
        store_u64(out + zip64_eocd::kCentralDirOffset, central_dir_offset);
    }
};

inline Zip64EndRecord EndRecord::widened() const {
    Zip64EndRecord r;
    r.disk_number = disk_number;
    r.central_dir_disk = central_dir_disk;
    r.entries_this_disk = entries_this_disk;
    r.entries_total = entries_total;
    r.central_dir_size = central_dir_size;
    r.central_dir_offset = central_dir_offset;
    return r;
}

// Whether the four bytes at `p` are a local header's signature, or a local
// or a central header's: what a search for the next record looks for.
inline bool local_signature_at(const unsigned char* p) { return load_u32(p) == lfh::kSignature; }
inline bool header_signature_at(const unsigned char* p) {
    const uint32_t signature = load_u32(p);
    return signature == lfh::kSignature || signature == cdh::kSignature;
}

// ---------------------------------------------------------------------------
// The extra field: a run of (ID, size, value) records.

constexpr uint16_t kZip64ExtraId = 0x0001;
// Info-ZIP Unicode Path extra field: version 1, the CRC-32 of the name field
// as stored, then the name in UTF-8.
constexpr uint16_t kUnicodePathExtraId = 0x7075;
// WinZip AES extra field: version, vendor "AE", strength, the actual method.
constexpr uint16_t kAesExtraId = 0x9901;
constexpr uint32_t kExtraRecordHead = 4;  // ID and size

// Calls `visit(id, value, size)` for each whole record of the block, in
// order, until it returns false; returns where the walk stopped: the
// block's length, or the start of a record whose size runs past the block
// (a damaged block holds nothing to trust after it) or of the bytes too
// few for a record's head.
template <class Visit>
uint32_t walk_extra_records(const unsigned char* extra, uint32_t length, Visit&& visit) {
    uint32_t at = 0;
    while (at + kExtraRecordHead <= length) {
        const uint32_t size = load_u16(extra + at + 2);
        if (size > length - at - kExtraRecordHead) break;
        if (!visit(load_u16(extra + at), extra + at + kExtraRecordHead, size)) break;
        at += kExtraRecordHead + size;
    }
    return at;
}

// The records this code reads, each the first of its ID whose size fits
// the block, found in one pass.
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
    if (length < kExtraRecordHead) return fields;  // most headers have none
    walk_extra_records(extra, length, [&fields](uint16_t id, const unsigned char* value, uint32_t size) {
        ExtraRecord* slot = nullptr;
        switch (id) {
            case kZip64ExtraId: slot = &fields.zip64; break;
            case kUnicodePathExtraId: slot = &fields.unicode_path; break;
            case kAesExtraId: slot = &fields.aes; break;
            default: break;
        }
        if (slot != nullptr && slot->value == nullptr) *slot = ExtraRecord{value, size};
        return true;
    });
    return fields;
}

// ZIP64 extended information: a 64-bit value for each of the header's
// fields that holds its mark, in this order (the disk in 32 bits), the
// fields that do not skipped. A local header's field holds the two sizes.
struct Zip64Values {
    uint64_t uncompressed_size = 0;
    uint64_t compressed_size = 0;
    uint64_t local_header_offset = 0;
    uint32_t disk_start = 0;
};

// Fills the fields of `values` that hold their marks (0xFFFFFFFF, 0xFFFF
// for the disk) from a ZIP64 field's value. False when the value is too
// short for them.
inline bool apply_zip64_extra(const unsigned char* value, uint32_t size, Zip64Values& values) {
    const unsigned char* const end = value + size;
    for (uint64_t* field : {&values.uncompressed_size, &values.compressed_size, &values.local_header_offset}) {
        if (*field != kZip64Mark32) continue;
        if (end - value < 8) return false;
        *field = load_u64(value);
        value += 8;
    }
    if (values.disk_start == kZip64Mark16) {
        if (end - value < 4) return false;
        values.disk_start = load_u32(value);
    }
    return true;
}

// Where the local header offset lies in a ZIP64 field's value: after the
// 8-byte sizes the header leaves to the field.
constexpr uint32_t zip64_offset_value_at(bool uncompressed_saturated, bool compressed_saturated) {
    return 8u * ((uncompressed_saturated ? 1u : 0u) + (compressed_saturated ? 1u : 0u));
}

// A ZIP64 field holding the 64-bit values of `values` flagged in `present`
// (bit 0 the uncompressed size, bit 1 the compressed size, bit 2 the
// offset), in that order, with its ID and size. Returns its length.
inline uint32_t encode_zip64_extra(unsigned char* out, const Zip64Values& values, unsigned present) {
    uint32_t length = kExtraRecordHead;
    const uint64_t fields[3] = {values.uncompressed_size, values.compressed_size, values.local_header_offset};
    for (unsigned i = 0; i < 3; ++i) {
        if ((present & (1u << i)) == 0) continue;
        store_u64(out + length, fields[i]);
        length += 8;
    }
    store_u16(out, kZip64ExtraId);
    store_u16(out + 2, length - kExtraRecordHead);
    return length;
}

// The Unicode Path field's value: its version, the CRC-32 of the name field
// it stands for, and the name in UTF-8 (not checked here).
struct UnicodePathField {
    static constexpr uint32_t kVersion = 1;
    static constexpr uint32_t kHead = 5;  // version and CRC-32
    uint32_t version = 0;
    uint32_t name_crc = 0;
    const unsigned char* utf8 = nullptr;
    uint32_t utf8_size = 0;

    // Nothing when the record is absent or holds no name after its head.
    static std::optional<UnicodePathField> decode(const ExtraRecord& record) {
        if (record.value == nullptr || record.size <= kHead) return std::nullopt;
        UnicodePathField f;
        f.version = record.value[0];
        f.name_crc = load_u32(record.value + 1);
        f.utf8 = record.value + kHead;
        f.utf8_size = record.size - kHead;
        return f;
    }
};

// The head of one record: its ID and the size of its value.
struct ExtraRecordHead {
    uint16_t id = 0;
    uint16_t size = 0;
    static ExtraRecordHead decode(const unsigned char* p) { return {load_u16(p), load_u16(p + 2)}; }
    void encode(unsigned char* out) const {
        store_u16(out, id);
        store_u16(out + 2, size);
    }
};

// The AES field's value (7 bytes).
constexpr uint32_t kAesFieldSize = 7;
constexpr uint16_t kAesVendor = 0x4541;  // "AE", little-endian
constexpr uint32_t kAesVersion1 = 1;
constexpr uint32_t kAesVersion2 = 2;
struct AesField {
    uint32_t version = 0;   // 1 or 2
    uint32_t strength = 0;  // 1, 2 or 3: AES-128, -192, -256
    uint32_t method = 0;    // the compression method inside
};

// Finds and checks the AES field in an extra field block: vendor "AE",
// version 1 or 2, strength 1-3. False when there is none or it is not one
// of these.
inline bool decode_aes_field(const ExtraRecord& record, AesField& out) {
    if (record.value == nullptr || record.size < kAesFieldSize) return false;
    const unsigned char* v = record.value;
    AesField field;
    field.version = load_u16(v);
    field.strength = v[4];
    field.method = load_u16(v + 5);
    if (load_u16(v + 2) != kAesVendor || (field.version != kAesVersion1 && field.version != kAesVersion2) ||
        field.strength < 1 || field.strength > 3)
        return false;
    out = field;
    return true;
}
inline bool find_aes_field(const unsigned char* extra, uint32_t length, AesField& out) {
    return decode_aes_field(parse_extra_fields(extra, length).aes, out);
}

// The AES field with its ID and size: 11 bytes.
constexpr uint32_t kAesExtraRecordSize = kExtraRecordHead + kAesFieldSize;
inline void store_aes_extra(const AesField& field, unsigned char out[kAesExtraRecordSize]) {
    store_u16(out, kAesExtraId);
    store_u16(out + 2, kAesFieldSize);
    store_u16(out + 4, field.version);
    store_u16(out + 6, kAesVendor);
    out[8] = static_cast<unsigned char>(field.strength);
    store_u16(out + 9, field.method);
}

}  // namespace oxv::zip
