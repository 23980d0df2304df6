// Adding and replacing entries: the old archive is carried into the output
// (copied whole, or rewritten without the entries that the new files
// replace), the new entries are appended after its last entry, and a central
// directory that lists the kept entries and then the new ones ends the
// output. One line of text per file and progress reports go to the host
// through the progress callback, whose answer 0 stops the work.
//
// The old archive is planned as a delete would rewrite it (walk_plan.h)
// before a byte is written, and refused with result 2 when a delete would
// refuse it: records that disagree, entries that overlap, no end record.
// Offsets, sizes and the entry count that a classic field cannot hold go
// into ZIP64 records. Requests beyond that are refused with result 2 before
// a byte is written too: more entries in the result (old ones kept plus new
// ones) than a listing can count (kMaxEntries), an entry name longer than
// the caller's records hold (`record_limit`), a source larger than the archive size limit, or a result that is
// bound to pass that limit. An archive that only turns out to pass it while
// it is written fails with 2 too: every write that lengthens the output is
// checked against the limit first. The new names are hashed once and every
// old entry looked up among them, so that adding N files to M entries costs
// O(M + N).
#pragma once

#include <cstdint>
#include <vector>

#include "platform/platform.h"
#include "zipwrite/update_context.h"

namespace oxv::zipwrite {

// Builds in `output` (open for reading and writing, empty) the old archive's
// kept entries followed by one new entry per source path, stored under the
// entry name at the same position (the lists are null-terminated and
// parallel). A directory source becomes an entry whose name ends in "/"; a
// source that cannot be opened is reported with the "cannot open file"
// line and skipped. With a password every file is enciphered, with the
// traditional cipher or, with `aes`, WinZip AES-256; level 0 stores, 1 to 9
// deflate. A null callback lets the work run to its end.
//
// `added` receives one entry per entry added, in order, and empty ones up
// to one slot per source path. `record_limit` is the longest name the
// caller's records hold: a longer entry name refuses the add (result 2),
// and the old entries' stand-ins are made as the listing makes them. Returns the engine result: 0 success, 2 a
// write or read failed, a limit above was met or another fault occurred, 3
// the host stopped the work. The old archive is only read; both files stay
// open.
int32_t add_entries(platform::File& old_archive, platform::File& output, std::vector<AddedEntry>& added,
                    uint32_t record_limit, const char* const* source_paths, const char* const* entry_names, const char* password,
                    int32_t level, HostProgressCallback callback, void* user_value, bool aes = false);

}  // namespace oxv::zipwrite
