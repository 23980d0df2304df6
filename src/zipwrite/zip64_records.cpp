/*
 * Decides whether an entry's local header must reserve a ZIP64 field, and lays out the ZIP64 bytes
 * for local headers, central headers and the archive's end in buffers the caller owns. The
 * functions share no state and do no I/O. The local decision rests on an upper bound taken before
 * any data is read, while the encoders store the values they are handed.
 */
#include "zipwrite/zip64_records.h"

#include <initializer_list>

#include "zipwrite/records.h"

namespace oxv::zipwrite {

bool local_zip64_needed(uint64_t source_size, bool deflating, uint32_t encryption_overhead) {
    // zlib's bound on raw Deflate output for any input of this size.
    const uint64_t deflated = source_size + (source_size >> 12) + (source_size >> 14) + (source_size >> 25) + 13;
    // A stored source of 0xFFFFFFF0 bytes with an overhead of 12 comes to 0xFFFFFFFC and needs no
    // field; an overhead of 15 reaches 0xFFFFFFFF and does.
    const uint64_t compressed = (deflating ? deflated : source_size) + encryption_overhead;
    return beyond_32_bits(source_size) || beyond_32_bits(compressed);
}

void encode_local_zip64(unsigned char out[kLocalZip64Length], uint64_t uncompressed, uint64_t compressed) {
    store_u16(out, zip::kZip64ExtraId);
    store_u16(out + 2, 16);
    store_u64(out + 4, uncompressed);
    store_u64(out + 12, compressed);
}

uint32_t encode_central_zip64(unsigned char out[kMaxCentralZip64Length], uint64_t uncompressed, uint64_t compressed,
                              uint64_t offset) {
    // Values start after the 4 bytes of ID and length, which are filled in last. With only the
    // offset too large, it lands at byte 4 and 12 is returned.
    uint32_t length = 4;
    for (uint64_t value : {uncompressed, compressed, offset}) {
        if (!beyond_32_bits(value)) continue;
        store_u64(out + length, value);
        length += 8;
    }
    if (length == 4) return 0;
    store_u16(out, zip::kZip64ExtraId);
    store_u16(out + 2, length - 4);
    return length;
}

void encode_zip64_end(unsigned char out[kZip64EndLength], uint64_t entries, uint64_t cd_size, uint64_t cd_offset,
                      uint64_t record_offset) {
    unsigned char* record = out;
    store_u32(record, zip::zip64_eocd::kSignature);
    // The size field leaves out the record's own leading part, hence the subtraction.
    store_u64(record + zip::zip64_eocd::kRecordSize, zip::zip64_eocd::kSize - zip::zip64_eocd::kLeadSize);
    store_u16(record + 12, kVersion45);  // made by
    store_u16(record + 14, kVersion45);  // needed to extract
    store_u32(record + zip::zip64_eocd::kDiskNumber, 0);
    store_u32(record + zip::zip64_eocd::kCentralDirDisk, 0);
    store_u64(record + zip::zip64_eocd::kEntriesThisDisk, entries);
    store_u64(record + zip::zip64_eocd::kEntriesTotal, entries);
    store_u64(record + zip::zip64_eocd::kCentralDirSize, cd_size);
    store_u64(record + zip::zip64_eocd::kCentralDirOffset, cd_offset);
    unsigned char* locator = out + zip::zip64_eocd::kSize;
    store_u32(locator, zip::zip64_locator::kSignature);
    store_u32(locator + zip::zip64_locator::kRecordDisk, 0);
    store_u64(locator + zip::zip64_locator::kRecordOffset, record_offset);
    store_u32(locator + zip::zip64_locator::kDiskCount, 1);
}

}  // namespace oxv::zipwrite
