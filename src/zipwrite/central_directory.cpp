#include "zipwrite/central_directory.h"

#include "zipwrite/zip64_records.h"

namespace oxv::zipwrite {

namespace {

bool write_all(platform::File& file, const void* bytes, uint32_t size) {
    return size == 0 || file.write(bytes, size) == size;
}

// The central header of a new entry, encoded from it with its ZIP64 field
// (into `zip64`, its length returned in `zip64_length`) in front of the
// extra fields its local header holds: at least version 4.5 for an entry
// that has a ZIP64 field in either header.
zip::CentralHeader new_central_header(const zip::Entry& e, unsigned char zip64[kMaxCentralZip64Length],
                                      uint32_t& zip64_length) {
    zip64_length = encode_central_zip64(zip64, e);
    zip::CentralHeader h = zip::CentralHeader::store_fields(e, zip64_length + e.extra_length);
    if ((zip64_length != 0 || local_zip64(e)) && h.version_needed < kVersion45) {
        h.version_needed = kVersion45;
        h.version_made_by = static_cast<uint16_t>((h.version_made_by & 0xFF00) | kVersion45);
    }
    return h;
}

// One new entry: its local header again, with final values (in its ZIP64
// field too, when it has one), then its central header, name and ZIP64
// field at the directory's end, and the other extra fields, kept from when
// the local header was written.
bool write_new_entry(UpdateContext& context, uint32_t index, uint64_t leading_size) {
    // The table holds the new entries only, from index 0.
    const zip::Entry& e = context.new_entry(index);
    const zip::EntryBytes& bytes = context.new_bytes();

    platform::File& out = context.output;
    uint64_t here = 0;
    if (!out.position(here)) return false;
    bool ok = true;
    unsigned char header[zip::cdh::kSize];
    zip::LocalHeader::store_fields(e, local_extra_length(e), local_zip64(e)).encode(header);
    const uint64_t local_position = e.local_header_offset + leading_size;
    ok &= out.seek_to(local_position) && write_all(out, header, zip::lfh::kSize);
    if (local_zip64(e)) {
        unsigned char zip64[kLocalZip64Length];
        encode_local_zip64(zip64, e.uncompressed_size, e.compressed_size);
        ok &= out.seek_to(local_position + zip::lfh::kSize + e.name_length) && write_all(out, zip64, sizeof zip64);
    }
    // The name field as the local header holds it (rewritten, with a
    // directory's slash, in UTF-8 where the entry has bit 11), then the
    // local header's extra fields but its ZIP64 one.
    if (!out.seek_to(here)) return false;
    unsigned char zip64[kMaxCentralZip64Length];
    uint32_t zip64_length = 0;
    new_central_header(e, zip64, zip64_length).encode(header);
    ok &= write_all(out, header, zip::cdh::kSize);
    ok &= write_all(out, bytes.name(e).data(), e.name_length);
    ok &= write_all(out, zip64, zip64_length);
    ok &= write_all(out, bytes.extra(e), e.extra_length);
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
        unsigned char zip64[kMaxCentralZip64Length];
        uint32_t zip64_length = 0;
        directory_size += new_central_header(context.new_entry(index), zip64, zip64_length).length();
    }
    const uint64_t directory_offset = directory_position - leading_size;
    const bool zip64_end = end_needs_zip64(context.entry_count, directory_size, directory_offset);
    if (!context.output_fits(directory_position + directory_size + (zip64_end ? kZip64EndLength : 0) +
                             zip::eocd::kSize + comment.size()))
        return;
    end.central_dir_offset = zip::field32(directory_offset);
    end.central_dir_size = zip::field32(directory_size);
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
