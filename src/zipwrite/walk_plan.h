// What the central directory says an archive is made of, checked against
// the local headers, before a delete or rename copies any of it.
//
// The structure comes from the end record and the directory it points at,
// never from signatures met on the way: leading data (a self-extractor, or
// a whole other archive in front) may hold any bytes, and entry data holds
// what looks like records as often as not. The file is cut into pieces that
// are copied whole:
//
//   leading data      from the start of the file to the first local header
//                     the directory points at
//   entry spans       each entry's local header, data and data descriptor,
//                     up to the next local header or the directory; bytes
//                     after the descriptor that belong to no entry go with
//                     the entry before them, so that what follows keeps its
//                     distance from it
//   the directory     its central headers, in their own order
//   the tail          bytes between the directory and the end record, with
//                     the ZIP64 end record and locator that streaming
//                     zippers put there
//   the end record    with its comment and any bytes after it
//
// An archive whose records disagree in a way that such a copy would not
// keep (entries that overlap each other or the directory, a local header
// missing where the directory says, a directory that is not what the end
// record says) gives no plan: rewriting it would lose entries that can be
// read today.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zipread/archive_model.h"
#include "zipread/buffered_file.h"
#include "zipread/entry.h"
#include "zipread/format.h"

namespace oxv::zipwrite {

// Where an entry's central header leaves its local header offset to its
// ZIP64 extra field, and what that field holds: an update that moves the
// entry writes the new offset there (or puts it there, when it no longer
// fits 32 bits). Derived from the model's entry where it is needed
// (planned_zip64).
struct PlannedZip64 {
    uint16_t record = kNoZip64Record;  // start of the ZIP64 record in the extra field
    uint16_t offset_value = 0;         // where the offset lies in the record's value; valid with offset_saturated
    bool offset_saturated = false;
    bool sizes_before_offset[2] = {};  // uncompressed, compressed saturated (their values come first)
    bool disk_saturated = false;
    uint16_t extra_length = 0;         // of the central header
    static constexpr uint16_t kNoZip64Record = 0xFFFF;
};
PlannedZip64 planned_zip64(const zip::Entry& e);

// What the layout adds to an entry of the model (the entry of the same
// index in plan.model->entries, which holds everything else: the central
// header's place and length, the stored name, the ZIP64 places).
struct PlannedEntry {
    // The name as the host is shown it, when it differs from the name
    // field (a UTF-8 name, or the stand-in of a name that cannot be placed:
    // zip::stand_in_names); empty otherwise.
    std::string listed_name;
    uint64_t span_end = 0;           // where the entry's span ends
    uint32_t local_name_length = 0;  // of its local header
};

// The walk reads and keeps what ZIP64 adds: the ZIP64 end record and its
// locator before the end record, also those that zippers writing to a pipe
// add to small archives; ZIP64 extra fields in local and central headers,
// and then 8-byte sizes in the data descriptor; counts and fields left to
// ZIP64 (0xFFFF, 0xFFFFFFFF). Their layouts are in zipread/records.h.
struct WalkPlan {
    // The model the plan was made from.
    std::shared_ptr<const zip::ArchiveModel> model;
    uint64_t source_size = 0;
    // Everything before this is leading data.
    uint64_t leading_end = 0;
    // Every record sits this many bytes later than its offset says: the
    // leading data's size.
    uint64_t base = 0;
    std::vector<PlannedEntry> entries;  // in directory order, parallel to model->entries
    std::vector<uint32_t> by_local;     // indices into entries, by local header position
    uint64_t directory_start = 0, directory_end = 0;
    // The ZIP64 end record, when there is one (its locator is the 20 bytes
    // before the end record); bytes from the directory's end to it, or to
    // the locator or end record, are copied as they are.
    std::optional<uint64_t> zip64_end;
    uint64_t zip64_end_length = 0;
    uint64_t locator_position = 0;  // valid with zip64_end
    uint64_t end_position = 0;      // the end record
    uint32_t end_comment_length = 0;
    // Which of the end record's fields the source left to the ZIP64 record
    // (0xFFFF, 0xFFFFFFFF): they stay so.
    bool count_saturated = false, size_saturated = false, offset_saturated = false;

    const zip::Entry& entry(size_t i) const { return model->entries[i]; }
    uint64_t central_position(size_t i) const { return base + entry(i).central_offset; }
    uint64_t local_position(size_t i) const { return base + entry(i).local_header_offset; }
    // The name field as stored, from the model's bytes.
    std::string_view stored_name(size_t i) const { return model->bytes.name(entry(i)); }
    // What the host's names are matched against: the listed name, cut at
    // its first NUL as the listing cuts it.
    std::string_view match_name(size_t i) const {
        const std::string_view name = entries[i].listed_name.empty() ? stored_name(i) : entries[i].listed_name;
        return name.substr(0, name.find('\0'));
    }
};

enum class PlanResult { kPlanned, kRefused, kReadFailed };

// Reads the archive's model (zipread/archive_model.h: end records and
// directory, as the reader reads them) and every local header it points
// at. A source without an end record is refused (it is not an archive the
// reader opens either), except an empty file, which gives an empty plan.
// Adding, deleting and renaming all go by this plan, so that each refuses
// what the others refuse. `record_limit`, the longest name the host's
// records hold, bounds the stand-ins as the listing bounds them.
PlanResult make_walk_plan(zip::BufferedFile& in, WalkPlan& plan, uint32_t record_limit);

}  // namespace oxv::zipwrite
