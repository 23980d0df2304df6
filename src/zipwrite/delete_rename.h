// Deleting and renaming entries by rewriting the archive piece by piece:
// leading data, every entry's local header with its data, the central
// directory, the records after it and the end record go from the source to
// the output, leaving out or renaming the entries named in a list. Entry
// data is copied as it is, never decompressed.
//
// What the pieces are comes from the central directory (see walk_plan.h),
// checked against the local headers before anything is written. Entries
// move when others before them are left out or change the length of their
// names; each central header gets the new position of its local header. An
// entry's fate is decided by its central directory name and applied to both
// of its headers. ZIP64 fields and records are kept and brought up to date:
// an offset the central header leaves to its ZIP64 field is rewritten
// there, one that no longer fits 32 bits gets a place in it, and a result
// of more than 65,535 entries or a directory beyond 4 GiB gets a ZIP64 end
// record and locator when the source has none.
//
// Refused with result 2 before anything is written: an archive the plan
// refuses (records that disagree, no end record), a new name longer than
// the host's records hold (`record_limit` below: the caller knows its
// records, the engine does not), an offset beyond 4 GiB for an entry whose central header leaves
// its disk to ZIP64 without a ZIP64 field (no place for it before the
// disk). A read of the source that fails also gives 2.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "zipwrite/kept_directory.h"
#include "zipwrite/update_context.h"

namespace oxv::zipwrite {

// Which of the names asked for are the names of entries in the archive
// (matched as compare_entry_names does), known before anything is written.
// With every_name_required, an operation in which one of them matches no
// entry is refused (result 2) and writes nothing.
struct NameMatches {
    bool every_name_required = false;
    std::vector<bool> matched;  // out: one per name, in the order given
};

// Rewrites `source` into `output` (from the output's current position) without
// the entries whose names are in `names_to_delete` (matched as
// compare_entry_names does). The end record's entry counts become the
// number of central headers written. The callback, when given, is called
// once per entry's local header, in file order and whether the entry stays
// or not, with (user value, source position after the header's signature,
// source size, 1, null), both in bytes, or for a source of 4 GiB or more in
// units of 2^k bytes, k the least shift that brings its size within 32
// bits; an answer of 0 stops the work.
// Returns 0, 2 (a write came up short, a read failed, or a limit above) or
// 3 (stopped). On success both files are positioned at 0. `matches`, when
// given, reports which names matched.
int32_t delete_entries(platform::File& source, platform::File& output, const char* const* names_to_delete,
                       uint32_t record_limit, HostProgressCallback callback, void* user_value,
                       NameMatches* matches = nullptr);

// Which entries of a plan (walk_plan.h) a rewrite touches, one value per
// entry in directory order: for a delete, non-zero leaves the entry out;
// for a rename, k > 0 gives it the k-th of `new_names`; 0 keeps it as it is.
struct WalkPlan;
struct Selection {
    bool rename = false;
    std::vector<int32_t> match;
    const char* const* new_names = nullptr;
};

// delete_entries of the selected entries, on a plan made of `source`
// already: an add that replaces entries plans the old archive once and
// selects what its new names replace. `kept`, when given, receives the
// directory (when smaller than kMaxKeptDirectory) and end record written,
// behind which the add goes on.
constexpr uint64_t kMaxKeptDirectory = 0x80000000u;
int32_t delete_selected(platform::File& source, platform::File& output, const WalkPlan& plan,
                        const Selection& selection, HostProgressCallback callback, void* user_value,
                        KeptDirectory* kept = nullptr);

// One of the host's records of a delete or rename: the entry's index in the
// listing (directory order) and its name as listed there.
struct EntryRecordName {
    uint32_t index;
    const char* name;
};

// Deletes, or renames to the k-th of `new_names`, exactly the entries the
// host's records name: each record its own entry, by its index, when the
// entry there lists as the record's name; otherwise the one entry that
// lists so; where none lists so, the same with names compared as
// compare_entry_names compares them (a record "X.TXT" selects the entry
// "x.txt"). Other entries that merely match a record's name without regard
// to case, or list alike, are left as they are. Refused with result 2,
// nothing written, when a record selects no entry or several, and for a
// rename when two records select one entry, when a new name names no entry
// an extractor can place (names_an_entry; a folder's new name may end in a
// separator, a file's not), or when a renamed entry would take a name
// another entry has (the same key, or listing alike) or put a file and a
// folder on one path (PathClaims). A folder's new name without a trailing
// separator gets one: it stays a folder. The entries inside a renamed
// folder keep their names. `shown_names`, when given, receives on success
// the name each record now shows: as stored and listed, with backslashes
// (C:\x as \C\x, a folder's with its trailing backslash).
// Callback and results as for delete_entries.
int32_t delete_records(platform::File& source, platform::File& output, const std::vector<EntryRecordName>& records,
                       uint32_t record_limit, HostProgressCallback callback, void* user_value);
int32_t rename_records(platform::File& source, platform::File& output, const std::vector<EntryRecordName>& records,
                       const char* const* new_names, uint32_t record_limit, HostProgressCallback callback,
                       void* user_value, std::vector<std::string>* shown_names = nullptr);

// Rewrites `source` into `output`, giving each entry whose name is the k-th
// of `old_names` the k-th of `new_names`. Every name, renamed or not, is
// written through rewrite_entry_name (backslashes after the first character
// become '/', a leading drive "C:" becomes "/C"), but for the name of an
// entry listed by its Unicode Path field, whose CRC-32 covers the name as
// it stands and which is left alone; a renamed entry's name
// field and bit 11 follow name_fields.h, and its Unicode Path field goes. Names are
// matched against the names as listed (UTF-8 names in the host's code
// page). Callback and results as for
// delete_entries; the file positions are left where the work ended.
int32_t rename_entries(platform::File& source, platform::File& output, const char* const* old_names,
                       const char* const* new_names, uint32_t record_limit, HostProgressCallback callback,
                       void* user_value, NameMatches* matches = nullptr);

}  // namespace oxv::zipwrite
