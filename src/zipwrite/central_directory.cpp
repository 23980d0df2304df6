#include "zipwrite/central_directory.h"

#include <string>

namespace oxv::zipwrite {

namespace {

// The central header of a new entry repeats its local header's fields;
// the attributes and the offset were set when the entry was written.
void fill_from_local(CentralHeaderRecord& central, const LocalHeaderRecord& local) {
    central.version_made_by = local.version_needed;  // high byte 0: MS-DOS
    central.version_needed = local.version_needed;
    central.flags = local.flags;
    central.method = local.method;
    central.dos_time = local.dos_time;
    central.dos_date = local.dos_date;
    central.crc32 = local.crc32;
    central.compressed_size = local.compressed_size;
    central.uncompressed_size = local.uncompressed_size;
    central.name_length = local.name_length;
    central.extra_length = local.extra_length;
    central.comment_length = 0;
    central.disk_start = 0;
}

bool write_all(platform::File& file, const void* bytes, uint32_t size) {
    return size == 0 || file.write(bytes, size) == size;
}

// One new entry: its local header again, with final values, then its
// central header and name at the directory's end. The output lies within
// the archive size limit, so every position here is a 32-bit one.
bool write_new_entry(UpdateContext& context, uint32_t index, uint32_t leading_size) {
    const LocalHeaderRecord& local = context.local_header(index);
    const CentralHeaderRecord& central = context.central_header(index);

    platform::File& out = context.output;
    uint64_t here = 0;
    if (!out.position(here)) return false;
    const uint32_t directory_position = static_cast<uint32_t>(here);
    bool ok = true;
    unsigned char header[zip::cdh::kSize];
    local.encode(header);
    const uint32_t local_position = central.local_header_offset + leading_size;
    ok &= out.seek_to(local_position) && write_all(out, header, zip::lfh::kSize);
    // The name as stored, after its rewriting and with a directory's slash.
    std::string name(local.name_length, '\0');
    uint32_t got = 0;
    ok &= out.seek_to(local_position + zip::lfh::kSize) &&
          out.read_part(name.data(), local.name_length, got) && got == local.name_length;
    // The extra field (an AES entry's) as the local header holds it.
    std::string extra(local.extra_length, '\0');
    if (local.extra_length > 0)
        ok &= out.read_part(extra.data(), local.extra_length, got) && got == local.extra_length;
    if (!out.seek_to(directory_position)) return false;
    central.encode(header);
    ok &= write_all(out, header, zip::cdh::kSize);
    ok &= write_entry_name(name.data(), local.name_length, out) == local.name_length;
    ok &= write_all(out, extra.data(), local.extra_length);
    return ok;
}

}  // namespace

void write_central_directory(UpdateContext& context, std::span<const unsigned char> old_central_directory,
                             uint16_t old_entry_count, std::span<const unsigned char> comment,
                             uint32_t leading_size) {
    platform::File& out = context.output;
    EndRecord& end = context.end_record;
    uint64_t directory_position = 0;
    if (!out.position(directory_position) || directory_position < leading_size) {
        context.raise_severity(kSeverityWriteFailed);
        return;
    }
    // Every header's length is known now: the whole rest of the archive is
    // checked against the size limit before a byte of it is written, which
    // also keeps the directory's offset and size within 32 bits.
    uint64_t directory_size = old_central_directory.size();
    for (uint32_t index = old_entry_count; index < context.entry_count; ++index) {
        CentralHeaderRecord& central = context.central_header(index);
        fill_from_local(central, context.local_header(index));
        directory_size += central.encoded_length();
    }
    if (!context.output_fits(directory_position + directory_size + zip::eocd::kSize + comment.size())) return;
    end.central_dir_offset = static_cast<uint32_t>(directory_position - leading_size);
    end.central_dir_size = static_cast<uint32_t>(directory_size);
    if (!write_all(out, old_central_directory.data(), static_cast<uint32_t>(old_central_directory.size())))
        context.raise_severity(kSeverityWriteFailed);

    for (uint32_t index = old_entry_count; index < context.entry_count; ++index)
        if (!write_new_entry(context, index, leading_size)) context.raise_severity(kSeverityWriteFailed);

    end.entries_this_disk = context.entry_count;
    end.entries_total = context.entry_count;
    end.comment_length = static_cast<uint16_t>(comment.size());
    unsigned char record[zip::eocd::kSize];
    end.encode(record);
    // Set outright rather than raised: an archive without its end record is
    // a failed write even when the host had asked to stop.
    if (!write_all(out, record, sizeof record)) context.severity = kSeverityWriteFailed;
    if (!write_all(out, comment.data(), static_cast<uint32_t>(comment.size()))) context.severity = kSeverityWriteFailed;
    if (!out.truncate_here()) context.raise_severity(kSeverityWriteFailed);
}

}  // namespace oxv::zipwrite
