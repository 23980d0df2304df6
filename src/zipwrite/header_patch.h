// The headers delete and rename write again: each decoded through the
// records' codec, the fields that change set, and encoded back over the
// bytes read, so that everything the engine does not change (fields,
// extensible data, other extra field records) goes out as it came in.
#pragma once

#include <cstdint>

#include "zipread/records.h"
#include "zipwrite/name_fields.h"
#include "zipwrite/walk_plan.h"

namespace oxv::zipwrite {

// Bytes a central header gains when its entry's offset no longer fits 32
// bits and its ZIP64 field has no room for it: 8 for the value, 4 more for
// a record of its own. None when the offset fits or has its place already.
uint32_t zip64_growth(const zip::Entry& e, uint64_t new_offset);

// True when the ZIP64 record of an entry cannot take an offset: a disk
// number left to ZIP64 without a record to hold it would be read in its
// place.
bool offset_unplaceable(const zip::Entry& e);

// Writes the local header offset into the central header in `header` (its
// whole length, with room for zip64_growth more): the 32-bit field, or the
// ZIP64 field's value where the header leaves the offset to it, or, for an
// offset that no longer fits 32 bits, a place made for it in the ZIP64
// field (in its fixed order, after the sizes and before the disk).
// `e` is the model's entry of the header. `central` is the header's fixed part as decoded and stays in step with
// `header`. Returns the header's new length.
uint32_t place_local_offset(const zip::Entry& e, zip::CentralHeader& central, unsigned char* header,
                            uint64_t offset);

// The name, extra field lengths and flags of a renamed entry's headers.
void rename_local_header(zip::LocalHeader& local, const RenamedHeaders& renamed);
void rename_central_header(zip::CentralHeader& central, const RenamedHeaders& renamed, uint32_t extra_length);

// The ZIP64 end record's counts, size and offset, and its locator's
// pointer, for the directory written. False when the bytes are not the
// record.
bool patch_zip64_end(unsigned char record[zip::zip64_eocd::kSize], uint64_t entries, uint64_t cd_size,
                     uint64_t cd_offset);
bool patch_zip64_locator(unsigned char locator[zip::zip64_locator::kSize], uint64_t record_offset);

// The end record's fields for the directory written. With a ZIP64 end
// record (`zip64`), a field whose flag is set takes its mark; without one
// every field holds its value, the disks too (one disk). False when the
// bytes are not the record.
struct EndRecordValues {
    bool zip64 = false;
    bool count64 = false, size64 = false, offset64 = false;
    uint64_t entries = 0;
    uint64_t cd_size = 0;
    uint64_t cd_offset = 0;
};
bool patch_end_record(unsigned char record[zip::eocd::kSize], const EndRecordValues& values);

}  // namespace oxv::zipwrite
