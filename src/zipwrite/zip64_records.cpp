#include "zipwrite/zip64_records.h"

#include <initializer_list>

#include "zipwrite/records.h"

namespace oxv::zipwrite {

bool local_zip64_needed(uint64_t source_size, bool deflating, uint32_t encryption_overhead) {
    // zlib's bound on raw Deflate output for any input of this size.
    const uint64_t deflated = source_size + (source_size >> 12) + (source_size >> 14) + (source_size >> 25) + 13;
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

bool classic_record_agrees(const unsigned char record[zip::eocd::kSize], const zip::DirectoryLocation& where) {
    const uint32_t here = zip::load_u16(record + zip::eocd::kEntriesThisDisk);
    const uint32_t total = zip::load_u16(record + zip::eocd::kEntriesTotal);
    const uint32_t size = zip::load_u32(record + zip::eocd::kCentralDirSize);
    const uint32_t offset = zip::load_u32(record + zip::eocd::kCentralDirOffset);
    if (!where.zip64()) return size == where.cd_size && offset == where.cd_offset;
    // The ZIP64 record said disk 0 (the reader takes no other).
    for (int field : {zip::eocd::kDiskNumber, zip::eocd::kCentralDirDisk}) {
        const uint32_t disk = zip::load_u16(record + field);
        if (disk != 0 && disk != kZip64Mark16) return false;
    }
    const bool counts = here == kZip64Mark16 || total == kZip64Mark16 ||
                        (here == total && total == (where.entries & kZip64Mark16));
    return counts && (size == kZip64Mark32 || size == where.cd_size) &&
           (offset == kZip64Mark32 || offset == where.cd_offset);
}

std::optional<zip::Zip64Values> central_values(const unsigned char* header, uint32_t length) {
    zip::Zip64Values values;
    values.uncompressed_size = zip::load_u32(header + zip::cdh::kUncompressedSize);
    values.compressed_size = zip::load_u32(header + zip::cdh::kCompressedSize);
    values.local_header_offset = zip::load_u32(header + zip::cdh::kLocalHeaderOffset);
    values.disk_start = zip::load_u16(header + zip::cdh::kDiskStart);
    if (values.uncompressed_size != kZip64Mark32 && values.compressed_size != kZip64Mark32 &&
        values.local_header_offset != kZip64Mark32 && values.disk_start != kZip64Mark16)
        return values;
    const uint32_t name_length = zip::load_u16(header + zip::cdh::kNameLength);
    const uint32_t extra_length = zip::load_u16(header + zip::cdh::kExtraLength);
    if (zip::cdh::kSize + name_length + extra_length > length) return std::nullopt;
    zip::ExtraRecord record;
    if (zip::find_extra(header + zip::cdh::kSize + name_length, extra_length, zip::kZip64ExtraId, record) &&
        !zip::apply_zip64_extra(record.value, record.size, values))
        return std::nullopt;
    for (uint64_t value : {values.uncompressed_size, values.compressed_size, values.local_header_offset})
        if (value > zip::BufferedFile::kMaxPosition) return std::nullopt;
    return values;
}

}  // namespace oxv::zipwrite
