// Deleting and renaming entries by rewriting the archive record by record:
// every local header with its data, every central header and the end record
// is read from the source and written to the output, leaving out or renaming
// the entries named in a list. Entry data is copied as it is, never
// decompressed; headers are parsed through a buffer.
//
// Entries move when others before them are left out or change the length of
// their names, so the walk keeps an offset table: where each local header
// came from in the source and where it went in the output. Central headers
// take their new local header offsets from it.
//
// Both operations read the central directory first. It supplies what a
// local header alone cannot: the compressed size of an entry written with a
// data descriptor (general-purpose bit 3), whose local header often says 0,
// and the positions of the records, so that bytes outside any record
// (leading data of any length, say) are copied without losing the records
// after them. An entry's fate is decided by its central directory name and
// applied to both of its headers. The ZIP64 end record and locator that
// streaming zippers add are kept and brought up to date; values left to
// ZIP64 (sizes of 0xFFFFFFFF) do not fit and end in a refusal.
//
// Limits the format or the offset table cannot hold are refused with result
// 2 before anything is written: more than 65536 local headers to write, a
// record cut short by the end of the file, a source or a result of 4 GiB or
// more, a new name of 260 bytes or more. A read of the source that fails
// also gives 2.
#pragma once

#include <cstdint>

#include "platform/platform.h"
#include "zipwrite/update_context.h"

namespace oxv::zipwrite {

// Slots of the offset table: local headers one operation can write.
constexpr uint32_t kMaxLocalHeaders = 65536;

// Rewrites `source` into `output` (from the output's current position) without
// the entries whose names are in `names_to_delete` (matched as
// compare_entry_names does). The end record's entry counts drop by the
// number of central headers left out. The callback, when given, is called
// once per local header met with (user value, source position after the
// header's signature, source size, 1, null); an answer of 0 stops the work.
// Returns 0, 2 (a write came up short, a read failed, or a limit above) or
// 3 (stopped). On success both files are positioned at 0.
int32_t delete_entries(platform::File& source, platform::File& output, const char* const* names_to_delete,
                       HostProgressCallback callback, void* user_value);

// Rewrites `source` into `output`, giving each entry whose name is the k-th
// of `old_names` the k-th of `new_names`. Every name, renamed or not, is
// written through rewrite_entry_name (backslashes after the first character
// become '/', a leading drive "C:" becomes "/C"). Callback and results as for
// delete_entries; the file positions are left where the work ended.
int32_t rename_entries(platform::File& source, platform::File& output, const char* const* old_names,
                       const char* const* new_names, HostProgressCallback callback, void* user_value);

}  // namespace oxv::zipwrite
