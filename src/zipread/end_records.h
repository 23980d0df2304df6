// Locating an archive's central directory from its end: the classic end
// record, found by searching the tail of the file, the ZIP64 locator right
// in front of it and the ZIP64 end record it points at, and the one rule
// for a file that holds an empty archive. The archive model (archive_model.h)
// reads the entries from the place these give.
#pragma once

#include <cstdint>
#include <optional>

#include "zipread/buffered_file.h"
#include "zipread/records.h"

namespace oxv::zip {

// Position of the end of central directory record's signature: the
// signature nearest the end of the file within the last 22 + 65535 bytes (a
// record and the longest comment), also when the record it starts is cut
// off by the end of the file (the file is then no archive: an earlier
// signature is part of a comment or of data). -1 when there is none or the
// tail cannot be read.
int64_t search_end_record(BufferedFile& file);

// The comment length of a file that holds an archive without entries and
// nothing else, or none: a file of 0 bytes; one of exactly 22 bytes that
// holds an end record (whatever its fields say, since it can hold nothing
// they might count); or an end record at the start of the file, the last
// in its tail, that counts 0 entries and no directory, with a comment that
// fills the rest of the file exactly (what deleting every entry of a
// commented archive leaves). Anything else is a file an update must not
// write over. The listing and the add both go by this one rule.
std::optional<uint32_t> empty_archive_comment(BufferedFile& file);

// Where the central directory of an archive lies, as its end records say.
struct EndRecords {
    uint64_t end_position = 0;   // the classic end record
    uint64_t records_start = 0;  // where the directory ends: the ZIP64 end record, when there is one, else the end record
    uint64_t leading_size = 0;   // bytes in front of the archive that its offsets do not count
    uint64_t entries = 0;        // as the records count them
    uint64_t cd_size = 0;
    // Where the directory lies, from the start of the archive proper: it
    // ends where the end records start. Mostly the offset the records
    // state; where that is off (by a byte, say) while the entries' own
    // offsets hold, it is where the directory really is.
    uint64_t cd_offset = 0;
    uint64_t stated_cd_offset = 0;  // the offset as the records state it
    uint32_t comment_length = 0;
    EndRecord classic;  // the classic record as it stands
    // True when a ZIP64 end record supplied the values.
    bool zip64() const { return records_start != end_position; }
    uint64_t directory_start() const { return leading_size + cd_offset; }
    uint64_t locator_position() const { return end_position - zip64_locator::kSize; }
    // True when the classic record agrees with the values that place the
    // directory: with a ZIP64 end record, each of its fields holds the
    // mark or the ZIP64 record's value (the count in its low 16 bits).
    // Rewriting an archive whose records disagree would rewrite something
    // else than the host was shown.
    bool classic_agrees() const;
};

// Finds the end record and a ZIP64 end record in front of it, and places
// the directory right before them. What the stated offset falls short of
// that place is taken for bytes in front of the archive that its offsets
// do not count (a self-extractor, say) until the entries' local headers
// say otherwise (ArchiveModel::settle_leading_data). False when there is
// no end record (one at position 0 is never taken: such a file holds an
// empty archive at most), or it names other disks, counts differently for
// this disk and in all, or places the directory before the start of the
// file or beyond the place in front of the records.
bool read_end_records(BufferedFile& file, EndRecords& out);

}  // namespace oxv::zip
