/*
 * Decides whether a new entry's local header must reserve a ZIP64 field, and encodes the local,
 * central and end-of-archive ZIP64 records through the zip:: encoders.
 */
#include "zipwrite/zip64_records.h"

#include "zipwrite/records.h"

namespace oxv::zipwrite {

bool local_zip64_needed(uint64_t source_size, bool deflating, uint32_t encryption_overhead) {
    // zlib's bound on raw Deflate output for any input of this size.
    const uint64_t deflated = source_size + (source_size >> 12) + (source_size >> 14) + (source_size >> 25) + 13;
    // The overhead counts even for stored data: 0xFFFFFFFE bytes plus 12 make 0x10000000A, so the
    // field is reserved although the source alone would fit.
    const uint64_t compressed = (deflating ? deflated : source_size) + encryption_overhead;
    return beyond_32_bits(source_size) || beyond_32_bits(compressed);
}

void encode_local_zip64(unsigned char out[kLocalZip64Length], uint64_t uncompressed, uint64_t compressed) {
    // The mask 3 asks for both sizes whatever their values, so the full 4 + 16 bytes are filled.
    zip::encode_zip64_extra(out, zip::Zip64Values{uncompressed, compressed, 0, 0}, 3);
}

uint32_t encode_central_zip64(unsigned char out[kMaxCentralZip64Length], const zip::Entry& e) {
    const unsigned present = zip::zip64_present(e.uncompressed_size, e.compressed_size, e.local_header_offset);
    if (present == 0) return 0;
    return zip::encode_zip64_extra(
        out, zip::Zip64Values{e.uncompressed_size, e.compressed_size, e.local_header_offset, 0}, present);
}

void encode_zip64_end(unsigned char out[kZip64EndLength], uint64_t entries, uint64_t cd_size, uint64_t cd_offset,
                      uint64_t record_offset) {
    zip::Zip64EndRecord record;
    record.version_made_by = record.version_needed = kVersion45;
    record.entries_this_disk = record.entries_total = entries;
    record.central_dir_size = cd_size;
    record.central_dir_offset = cd_offset;
    record.encode(out);
    zip::Zip64Locator locator;
    locator.record_offset = record_offset;
    // The locator follows the record directly, so `out` must hold both, kZip64EndLength bytes.
    locator.encode(out + zip::zip64_eocd::kSize);
}

}  // namespace oxv::zipwrite
