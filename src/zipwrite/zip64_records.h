// The ZIP64 records the update engine writes: the extended information
// extra field of new entries' headers and the ZIP64 end of central
// directory record with its locator. An archive gets them exactly when a
// value does not fit its classic field: sizes and offsets of 0xFFFFFFFF and
// more (the value 0xFFFFFFFF itself is the mark that sends readers to the
// ZIP64 field), more than 65,535 entries; every other archive is written as
// it always was.
#pragma once

#include <cstdint>
#include <optional>

#include "zipread/entry.h"
#include "zipread/format.h"

namespace oxv::zipwrite {

using zip::kZip64Mark16;
using zip::kZip64Mark32;

// True when a size or offset needs ZIP64.
constexpr bool beyond_32_bits(uint64_t value) { return value >= kZip64Mark32; }

// A local header's ZIP64 field holds both sizes, whatever they turn out to
// be: it must be there before the data, when they are not known yet. It is
// reserved for a source whose size, as it stands before reading, could give
// a size field of 0xFFFFFFFF or more (Deflate may add a little to data that
// does not compress; encryption adds its header and, for AES, the
// authentication code: `encryption_overhead`). A source that
// grows past that while it is read cannot be written: its local header has
// no room for the sizes.
bool local_zip64_needed(uint64_t source_size, bool deflating, uint32_t encryption_overhead);
constexpr uint32_t kLocalZip64Length = 4 + 16;
// The field, sizes in their order: uncompressed, compressed.
void encode_local_zip64(unsigned char out[kLocalZip64Length], uint64_t uncompressed, uint64_t compressed);

// Whether a new entry's local header has that field: its `saturated` marks
// both sizes (update_context.h). Its local header's extra field is then
// that field followed by the fields both headers hold.
inline bool local_zip64(const zip::Entry& e) {
    constexpr uint8_t kSizes = zip::Entry::kSaturatedUncompressed | zip::Entry::kSaturatedCompressed;
    return (e.saturated & kSizes) == kSizes;
}
inline uint32_t local_extra_length(const zip::Entry& e) {
    return (local_zip64(e) ? kLocalZip64Length : 0) + e.extra_length;
}

// The central header's ZIP64 field of an entry, holding exactly the values
// that do not fit (zip::zip64_present: uncompressed size, compressed size,
// local header offset, in that order). Returns its length, 0 when every
// value fits.
constexpr uint32_t kMaxCentralZip64Length = 4 + 24;
uint32_t encode_central_zip64(unsigned char out[kMaxCentralZip64Length], const zip::Entry& e);

// The ZIP64 end record in its basic form and its locator, one after the
// other. `record_offset` is where the record lies, in the archive's terms.
constexpr uint32_t kZip64EndLength = zip::zip64_eocd::kSize + zip::zip64_locator::kSize;
void encode_zip64_end(unsigned char out[kZip64EndLength], uint64_t entries, uint64_t cd_size, uint64_t cd_offset,
                      uint64_t record_offset);

// True when the end record cannot hold these values without a ZIP64 end
// record: more entries than 65,535, a directory size or offset beyond 32
// bits.
constexpr bool end_needs_zip64(uint64_t entries, uint64_t cd_size, uint64_t cd_offset) {
    return entries > kZip64Mark16 || beyond_32_bits(cd_size) || beyond_32_bits(cd_offset);
}

}  // namespace oxv::zipwrite
