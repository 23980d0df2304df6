// The end of an add: the central directory (the old archive's, unchanged,
// then one header per new entry), every new local header rewritten with its
// final CRC and sizes, and the end of central directory record with the old
// archive's comment.
#pragma once

#include <cstdint>
#include <span>

#include "zipwrite/update_context.h"

namespace oxv::zipwrite {

// Writes at the output's current position. New entries are those after the
// first `old_entry_count` of the context's entry count, at indices from 0
// among the context's new entries, which hold their final values,
// attributes and local header offsets; both their headers are encoded from
// them. The context's end record is
// the old archive's (or zero) and receives the new counts, size and offset.
// Sizes and offsets beyond 32 bits go into ZIP64 fields of the new
// headers, and more than 65,535 entries or a directory beyond 4 GiB get a
// ZIP64 end record and locator before the end record.
// Write failures do not stop the pass; they leave the severity at 2. A
// directory and end record that would take the output past the archive
// size limit are not written at all (severity 2). Ends the output file
// after the comment.
//
// `leading_size` is the number of bytes in front of the archive proper that
// its offsets do not count (an archive appended to other data without its
// offsets being adjusted): the new entries hold offsets in the
// archive's own terms, and the directory offset is written in them too, so
// that old and new entries agree.
void write_central_directory(UpdateContext& context, std::span<const unsigned char> old_central_directory,
                             uint32_t old_entry_count, std::span<const unsigned char> comment,
                             uint64_t leading_size = 0);

}  // namespace oxv::zipwrite
