/*
 * Edits ZIP headers in memory for a directory that is written again: local header offsets, renamed
 * entries and the records at the archive's end. The functions share no state and touch no file;
 * each works on the bytes or the decoded header its caller passes. offset_unplaceable and
 * zip64_growth belong before place_local_offset, which checks neither the disk case nor the room
 * in the buffer. The rename functions change decoded headers only, so encoding them is left to the
 * caller, while the end record functions decode, set and encode in place.
 */
#include "zipwrite/header_patch.h"

#include <cstring>
#include <optional>

namespace oxv::zipwrite {

// An offset equal to the 32-bit mark already counts as too large, since that value in the field
// sends readers to the ZIP64 field.
uint32_t zip64_growth(const zip::Entry& e, uint64_t new_offset) {
    if (new_offset < zip::kZip64Mark32 || (e.saturated & zip::Entry::kSaturatedOffset) != 0) return 0;
    return planned_zip64(e).record == PlannedZip64::kNoZip64Record ? 12 : 8;
}

bool offset_unplaceable(const zip::Entry& e) {
    const PlannedZip64 zip64 = planned_zip64(e);
    return zip64.record == PlannedZip64::kNoZip64Record && zip64.disk_saturated;
}

uint32_t place_local_offset(const zip::Entry& entry, zip::CentralHeader& central, unsigned char* header,
                            uint64_t offset) {
    const PlannedZip64 zip64 = planned_zip64(entry);
    const uint32_t length = entry.central_length();
    unsigned char* extra = header + zip::cdh::kSize + central.name_length;
    // Even an offset that would fit 32 bits goes here: the fixed part keeps its mark, so readers
    // still take the value from the record.
    if (zip64.offset_saturated && zip64.record != PlannedZip64::kNoZip64Record) {
        zip::store_u64(extra + zip64.record + zip::kExtraRecordHead + zip64.offset_value, offset);
        return length;
    }
    if (offset < zip::kZip64Mark32) {
        central.local_header_offset = static_cast<uint32_t>(offset);
        central.encode(header);
        return length;
    }
    const uint32_t growth = zip64_growth(entry, offset);
    unsigned char* const end = header + length;
    uint32_t at;  // where in the extra field the 8 bytes go
    if (zip64.record == PlannedZip64::kNoZip64Record) {
        // A record of its own at the extra field's end.
        at = zip64.extra_length + zip::kExtraRecordHead;
        // The tail moves first, as the new record overwrites its old place. With an extra field of
        // 20 bytes it moves from 20 to 32, the head takes 20 to 23 and the value 24 to 31.
        std::memmove(extra + at + 8, extra + zip64.extra_length, end - (extra + zip64.extra_length));
        zip::ExtraRecordHead{zip::kZip64ExtraId, 8}.encode(extra + zip64.extra_length);
    } else {
        at = zip64.record + zip::kExtraRecordHead +
             zip::zip64_offset_value_at(zip64.sizes_before_offset[0], zip64.sizes_before_offset[1]);
        std::memmove(extra + at + 8, extra + at, end - (extra + at));
        zip::ExtraRecordHead head = zip::ExtraRecordHead::decode(extra + zip64.record);
        // The size counts the data without the head: a record holding two sizes goes from 16 to
        // 24.
        head.size = static_cast<uint16_t>(head.size + 8);
        head.encode(extra + zip64.record);
    }
    zip::store_u64(extra + at, offset);
    central.extra_length = static_cast<uint16_t>(zip64.extra_length + growth);
    central.local_header_offset = zip::kZip64Mark32;
    central.encode(header);
    return length + growth;
}

void rename_local_header(zip::LocalHeader& local, const RenamedHeaders& renamed) {
    local.name_length = static_cast<uint16_t>(renamed.name.size());
    local.extra_length = static_cast<uint16_t>(renamed.local_extra.size());
    // The flag is only ever set here, so an entry that already has it keeps it.
    if (renamed.utf8_name) local.flags |= zip::kFlagUtf8;
}

void rename_central_header(zip::CentralHeader& central, const RenamedHeaders& renamed, uint32_t extra_length) {
    if (renamed.utf8_name) {
        central.flags |= zip::kFlagUtf8;
        // For example, 0x0014 becomes 0x0B14.
        central.version_made_by = static_cast<uint16_t>(utf8_name_made_by(central.version_made_by));
    }
    central.name_length = static_cast<uint16_t>(renamed.name.size());
    central.extra_length = static_cast<uint16_t>(extra_length);
}

bool patch_zip64_end(unsigned char record[zip::zip64_eocd::kSize], uint64_t entries, uint64_t cd_size,
                     uint64_t cd_offset) {
    std::optional<zip::Zip64EndRecord> fields = zip::Zip64EndRecord::decode(record, zip::zip64_eocd::kSize);
    if (!fields) return false;
    fields->entries_this_disk = fields->entries_total = entries;
    fields->central_dir_size = cd_size;
    fields->central_dir_offset = cd_offset;
    fields->encode(record);
    return true;
}

bool patch_zip64_locator(unsigned char locator[zip::zip64_locator::kSize], uint64_t record_offset) {
    std::optional<zip::Zip64Locator> pointer = zip::Zip64Locator::decode(locator, zip::zip64_locator::kSize);
    if (!pointer) return false;
    pointer->record_offset = record_offset;
    pointer->encode(locator);
    return true;
}

bool patch_end_record(unsigned char record[zip::eocd::kSize], const EndRecordValues& v) {
    std::optional<zip::EndRecord> end = zip::EndRecord::decode(record, zip::eocd::kSize);
    if (!end) return false;
    if (!v.zip64) end->disk_number = end->central_dir_disk = 0;
    // The casts cut silently, so the caller must set the flag of a value that does not fit: 70000
    // entries without count64 would be stored as 4464.
    end->entries_this_disk = end->entries_total = static_cast<uint16_t>(v.count64 ? zip::kZip64Mark16 : v.entries);
    end->central_dir_size = v.size64 ? zip::kZip64Mark32 : static_cast<uint32_t>(v.cd_size);
    end->central_dir_offset = v.offset64 ? zip::kZip64Mark32 : static_cast<uint32_t>(v.cd_offset);
    end->encode(record);
    return true;
}

}  // namespace oxv::zipwrite
