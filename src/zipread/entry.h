// One entry of an archive, as every reader and writer of the project holds
// it: the values its header gives (widened, those its ZIP64 field holds
// filled in), where its extra field's records lie, and where it came from:
// a central header, or a local header found by recovery when the directory
// could not be used. Its name, extra field and comment are bytes of the
// arena of the archive that holds it (EntryBytes), one after another, as a
// central header stores them; an entry found from its local header has no
// comment.
//
// The directory reader (archive_model.h) and recovery (recovery.h) build
// entries through the records' codec (records.h); the reader, the listing,
// the walk's plan, delete, rename and add take them as they are.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "zipread/format.h"

namespace oxv::zip {

struct Entry {
    static constexpr uint16_t kNoRecord = 0xFFFF;
    // Which of the header's fields held their ZIP64 marks.
    static constexpr uint8_t kSaturatedUncompressed = 1, kSaturatedCompressed = 2, kSaturatedOffset = 4,
                             kSaturatedDisk = 8;

    enum class Origin : uint8_t {
        kDirectory,    // a central header at central_offset
        kLocalHeader,  // a local header found by recovery; no central header holds it
    };

    // Of the central header, relative to the archive proper; for an entry
    // found from its local header, the local header's offset (what tells
    // the entries of one archive apart in either case).
    uint64_t central_offset;
    uint64_t compressed_size;
    uint64_t uncompressed_size;
    uint64_t local_header_offset;  // relative to the archive proper
    // Where the name, the extra field and the comment lie in the arena.
    uint64_t bytes_at;
    uint32_t crc32;
    uint32_t dos_time;  // time in the low 16 bits, date in the high 16 bits
    uint32_t external_attributes;
    uint32_t disk_start;
    uint16_t version_made_by;
    uint16_t version_needed;
    uint16_t flags;
    uint16_t method;
    uint16_t name_length;
    uint16_t extra_length;
    uint16_t comment_length;
    uint16_t internal_attributes;
    // Where the extra field's records start (their ID), kNoRecord when
    // the header has none.
    uint16_t zip64_at;
    uint16_t unicode_path_at;
    uint16_t aes_at;
    uint8_t saturated;
    Origin origin;

    bool from_local_header() const { return origin == Origin::kLocalHeader; }
    uint32_t central_length() const {
        return cdh::kSize + static_cast<uint32_t>(name_length) + extra_length + comment_length;
    }
    // Where the entry's name lies in the file, relative to the archive
    // proper: in its central header, or in its local header; the extra
    // field follows it.
    uint64_t name_offset() const {
        return from_local_header() ? local_header_offset + lfh::kSize : central_offset + cdh::kSize;
    }
    uint64_t extra_offset() const { return name_offset() + name_length; }
};

// The name, extra field and comment bytes of an archive's entries, in one
// block: what the directory holds after the headers' fixed parts, kept so
// that nothing reads them from the file again.
class EntryBytes {
public:
    // Room for `size` bytes more without a move of the block.
    void reserve(size_t size) { bytes_.reserve(bytes_.size() + size); }
    // Appends `size` bytes of room and returns where they start; the caller
    // fills them through at().
    uint64_t append(size_t size) {
        const uint64_t at = bytes_.size();
        bytes_.resize(bytes_.size() + size);
        return at;
    }
    void truncate(uint64_t size) { bytes_.resize(static_cast<size_t>(size)); }
    // Never null, also while the block is empty (an archive whose names
    // are all empty): callers hand the pointer on with a length of 0.
    unsigned char* at(uint64_t offset) { return bytes_.empty() ? &none_ : bytes_.data() + offset; }
    const unsigned char* at(uint64_t offset) const { return bytes_.empty() ? &none_ : bytes_.data() + offset; }
    uint64_t size() const { return bytes_.size(); }

    std::string_view name(const Entry& e) const {
        return {reinterpret_cast<const char*>(at(e.bytes_at)), e.name_length};
    }
    const unsigned char* extra(const Entry& e) const { return at(e.bytes_at + e.name_length); }
    std::string_view comment(const Entry& e) const {
        return {reinterpret_cast<const char*>(at(e.bytes_at + e.name_length + e.extra_length)), e.comment_length};
    }

private:
    std::vector<unsigned char> bytes_;
    mutable unsigned char none_ = 0;
};

}  // namespace oxv::zip
