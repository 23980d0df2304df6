#include "zipwrite/central_directory.h"

#include <string>

#include "zipwrite/name_fields.h"
#include "zipwrite/zip64_records.h"

namespace oxv::zipwrite {

namespace {

// The central header of a new entry repeats its local header's fields;
// the attributes and the offset were set when the entry was written.
void fill_from_local(CentralHeaderRecord& central, const LocalHeaderRecord& local) {
    // High byte 0: MS-DOS; NTFS for a name in UTF-8 (name_fields.h).
    central.version_made_by = local.version_needed;
    if (local.flags & zip::kFlagUtf8) central.version_made_by = utf8_name_made_by(central.version_made_by);
    central.version_needed = local.version_needed;
    central.flags = local.flags;
    central.method = local.method;
    central.dos_time = local.dos_time;
    central.dos_date = local.dos_date;
    central.crc32 = local.crc32;
    central.compressed_size = local.compressed_size;
    central.uncompressed_size = local.uncompressed_size;
    central.name_length = local.name_length;
    central.comment_length = 0;
    central.disk_start = 0;
}

bool write_all(platform::File& file, const void* bytes, uint32_t size) {
    return size == 0 || file.write(bytes, size) == size;
}

// The central header's ZIP64 field of a new entry, when it needs one.
uint32_t central_zip64(const CentralHeaderRecord& central, unsigned char out[kMaxCentralZip64Length]) {
    return encode_central_zip64(out, central.uncompressed_size, central.compressed_size, central.local_header_offset);
}

// One new entry: its local header again, with final values (in its ZIP64
// field too, when it has one), then its central header, name and ZIP64
// field at the directory's end, and the other extra fields, kept from when
// the local header was written.
bool write_new_entry(UpdateContext& context, uint32_t index, uint64_t leading_size) {
    // The tables hold the new entries only, from index 0.
    const LocalHeaderRecord& local = context.local_header(index);
    const CentralHeaderRecord& central = context.central_header(index);

    platform::File& out = context.output;
    uint64_t here = 0;
    if (!out.position(here)) return false;
    bool ok = true;
    unsigned char header[zip::cdh::kSize];
    local.encode(header);
    const uint64_t local_position = central.local_header_offset + leading_size;
    ok &= out.seek_to(local_position) && write_all(out, header, zip::lfh::kSize);
    if (local.zip64) {
        unsigned char zip64[kLocalZip64Length];
        encode_local_zip64(zip64, local.uncompressed_size, local.compressed_size);
        ok &= out.seek_to(local_position + zip::lfh::kSize + local.name_length) && write_all(out, zip64, sizeof zip64);
    }
    // The name field as the local header holds it (rewritten, with a
    // directory's slash, in UTF-8 where the entry has bit 11), then the
    // local header's extra fields but its ZIP64 one.
    const std::string& fields = context.repeated_fields(index);
    if (!out.seek_to(here)) return false;
    central.encode(header);
    ok &= write_all(out, header, zip::cdh::kSize);
    ok &= write_all(out, fields.data(), local.name_length);
    unsigned char zip64[kMaxCentralZip64Length];
    ok &= write_all(out, zip64, central_zip64(central, zip64));
    ok &= write_all(out, fields.data() + local.name_length, static_cast<uint32_t>(fields.size()) - local.name_length);
    return ok;
}

}  // namespace

void write_central_directory(UpdateContext& context, std::span<const unsigned char> old_central_directory,
                             uint32_t old_entry_count, std::span<const unsigned char> comment,
                             uint64_t leading_size) {
    platform::File& out = context.output;
    EndRecord& end = context.end_record;
    uint64_t directory_position = 0;
    if (!out.position(directory_position) || directory_position < leading_size) {
        context.raise_severity(kSeverityWriteFailed);
        return;
    }
    // Every header's length is known now: the whole rest of the archive is
    // checked against the size limit before a byte of it is written.
    uint64_t directory_size = old_central_directory.size();
    for (uint32_t index = 0; index < context.entry_count - old_entry_count; ++index) {
        CentralHeaderRecord& central = context.central_header(index);
        fill_from_local(central, context.local_header(index));
        // The central ZIP64 field, when the entry needs one, and then the
        // local header's other fields.
        const LocalHeaderRecord& local = context.local_header(index);
        unsigned char zip64[kMaxCentralZip64Length];
        const uint32_t zip64_length = central_zip64(central, zip64);
        central.extra_length =
            static_cast<uint16_t>(zip64_length + local.extra_length - (local.zip64 ? kLocalZip64Length : 0));
        // At least version 4.5 for an entry that has ZIP64 fields.
        if ((zip64_length != 0 || local.zip64) && central.version_needed < kVersion45) {
            central.version_needed = kVersion45;
            central.version_made_by = (central.version_made_by & 0xFF00) | kVersion45;
        }
        directory_size += central.encoded_length();
    }
    const uint64_t directory_offset = directory_position - leading_size;
    const bool zip64_end = end_needs_zip64(context.entry_count, directory_size, directory_offset);
    if (!context.output_fits(directory_position + directory_size + (zip64_end ? kZip64EndLength : 0) +
                             zip::eocd::kSize + comment.size()))
        return;
    end.central_dir_offset = CentralHeaderRecord::field32(directory_offset);
    end.central_dir_size = CentralHeaderRecord::field32(directory_size);
    if (!write_all(out, old_central_directory.data(), static_cast<uint32_t>(old_central_directory.size())))
        context.raise_severity(kSeverityWriteFailed);

    for (uint32_t index = 0; index < context.entry_count - old_entry_count; ++index)
        if (!write_new_entry(context, index, leading_size)) context.raise_severity(kSeverityWriteFailed);

    // More entries than the end record counts leave it the mark, and the
    // ZIP64 end record and its locator come before it.
    const uint16_t count = context.entry_count < kZip64Mark16 ? static_cast<uint16_t>(context.entry_count) : kZip64Mark16;
    end.entries_this_disk = count;
    end.entries_total = count;
    end.comment_length = static_cast<uint16_t>(comment.size());
    if (zip64_end) {
        uint64_t here = 0;
        unsigned char records[kZip64EndLength];
        if (!out.position(here)) {
            context.severity = kSeverityWriteFailed;
        } else {
            encode_zip64_end(records, context.entry_count, directory_size, directory_offset, here - leading_size);
            if (!write_all(out, records, sizeof records)) context.severity = kSeverityWriteFailed;
        }
    }
    unsigned char record[zip::eocd::kSize];
    end.encode(record);
    // Set outright rather than raised: an archive without its end record is
    // a failed write even when the host had asked to stop.
    if (!write_all(out, record, sizeof record)) context.severity = kSeverityWriteFailed;
    if (!write_all(out, comment.data(), static_cast<uint32_t>(comment.size()))) context.severity = kSeverityWriteFailed;
    if (!out.truncate_here()) context.raise_severity(kSeverityWriteFailed);
}

}  // namespace oxv::zipwrite
