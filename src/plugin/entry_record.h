// Building the host's entry records from central directory entries.
#pragma once

#include <cstdint>

#include "plugin/records.h"
#include "zipread/archive_reader.h"

namespace oxv {

// Rewrites a name in place: every '/' or '\' becomes `separator`, runs of
// separators collapse to one, and the second byte of a double-byte character
// is never taken for a separator.
void convert_entry_name(char* name, char separator);

// The Windows file time (100 ns units since 1601, UTC) of the instant that a
// DOS date and time name in local time.
uint64_t dos_date_to_file_time(const zip::DecodedDate& date);

// The method text of a listing: "Defl:N", "Defl:X" or "Defl:F" by the
// deflate option bits, "???" for every other method.
const char* method_text(uint32_t method, uint32_t flags);

// Fills one entry record. `name` holds the name as read (at most 255 bytes).
void fill_entry_record(EntryRecord& record, uint32_t index, const zip::EntryInfo& info,
                       char* name);

}  // namespace oxv
