// Where every piece of a delete or rename goes in the output, worked out
// from the plan (walk_plan.h) and the selection before a byte is written:
// each kept entry's new local header offset, the renamed entries' new
// headers, the directory's offset and size and whether the result needs
// ZIP64 end records. Working it out is the rehearsal: every limit is
// checked here, so the copy (walk_copy.h) only carries it out.
#pragma once

#include <cstdint>
#include <vector>

#include "zipread/buffered_file.h"
#include "zipwrite/delete_rename.h"
#include "zipwrite/name_fields.h"
#include "zipwrite/walk_plan.h"

namespace oxv::zipwrite {

// A renamed entry's new name and extra fields, and the lengths of the
// extra fields they replace.
struct RenamedEntry {
    RenamedHeaders headers;
    uint32_t old_local_extra = 0;
    uint32_t old_central_extra = 0;
};

// Where the pieces of the plan go in the output.
struct WalkLayout {
    std::vector<int32_t> match;       // per entry: the selection's value
    std::vector<int32_t> renamed;     // per entry: its place in `renames`, -1 when not renamed
    // Per entry: its name goes out as it is, not rewritten, since a Unicode
    // Path field holds the CRC-32 of the name as it stands.
    std::vector<bool> name_kept;
    std::vector<RenamedEntry> renames;
    std::vector<uint64_t> new_local;  // per entry written: its local header's new offset
    uint64_t written = 0;             // central headers written
    uint64_t directory_offset = 0;    // 0 when none is written, also after leading data
    uint64_t directory_size = 0;
    uint64_t zip64_end_offset = 0;
    // The result has a ZIP64 end record and locator: the source's, or, when
    // it has none, the walk's own.
    bool zip64_end = false;
};

// Whether a delete leaves the entry of this selection value out.
inline bool leaves_out(const Selection& selection, int32_t match) { return !selection.rename && match != 0; }

// True when rewrite_entry_name changes the name: most names have neither a
// backslash nor a drive (a letter and a colon).
bool rewrites(const unsigned char* name, uint32_t length);

// The layout of the plan's entries as `selection` touches them, the output
// starting at `start`. False when a read of the source fails or a limit is
// passed: a new name that cannot be stored, an offset with no place for
// it, an extra field grown past 16 bits.
bool lay_out(zip::BufferedFile& in, const WalkPlan& plan, const Selection& selection, uint64_t start,
             WalkLayout& layout);

}  // namespace oxv::zipwrite
