// Recovery of an archive's entries from their local headers, for files whose
// central directory is missing or cannot be used: a download cut short, a
// directory overwritten. The walk starts at the first local header that
// passes the header check and goes from header to header; each entry's data
// ends where its local header's sizes say, or, for an entry with a data
// descriptor, where decoding its data ends (for methods that mark their own
// end: Deflate, Deflate64, bzip2, LZMA with its end marker, xz, Zstandard)
// or, for stored data, at the descriptor whose CRC-32 and sizes match the stored bytes in
// front of it. The first entry whose end cannot be found, or that the end of
// the file cuts, ends the walk: an enciphered entry with a descriptor (its
// data shows neither its end nor its CRC without the password), and an
// Implode or LZMA entry without an end marker whose sizes follow its data.
//
// The walk reads the file forwards only, each byte of entry data at most
// once (decoded, or scanned for the descriptor), so its cost is linear in
// the file's size whatever the file holds; memory is one small record per
// entry found.
#pragma once

#include <cstdint>
#include <vector>

#include <memory>

#include "zipread/archive_model.h"
#include "zipread/buffered_file.h"

namespace oxv::zip {

// What a central header would say of an entry, as far as the local header
// and its descriptor tell it. Name and extra field stay in the file, right
// behind the local header.
struct RecoveredEntry {
    uint32_t version_needed = 0;
    uint32_t flags = 0;
    uint32_t method = 0;
    uint32_t dos_time = 0;
    uint32_t crc32 = 0;
    uint64_t compressed_size = 0;
    uint64_t uncompressed_size = 0;
    uint32_t name_length = 0;
    uint32_t extra_length = 0;
    uint64_t local_header = 0;  // file position of the local header
    uint64_t data_end = 0;      // first byte after the data and its descriptor
    // Where the local extra field's records start, as in CentralEntry.
    uint16_t zip64_at = CentralEntry::kNoRecord;
    uint16_t unicode_path_at = CentralEntry::kNoRecord;
    uint16_t aes_at = CentralEntry::kNoRecord;
    bool name_ends_in_slash = false;

    uint64_t name_position() const;
    uint64_t extra_position() const { return name_position() + name_length; }
};

struct RecoveredEntries {
    std::vector<RecoveredEntry> entries;  // in file order
    bool header_found = false;            // a local header passed the check
    // Bytes at the end of the file that held no whole entry: from the end
    // of the last entry found (from the first local header when none was,
    // the whole file when there is none).
    uint64_t unused_tail = 0;
};

// The first local header is looked for in this many bytes at the start of
// the file (self-extractor stubs are far smaller), so that a large file that
// is no archive costs one short read rather than a scan of the whole file.
constexpr uint64_t kFirstHeaderSearch = 16u << 20;
// At most this many entries are recovered; the walk stops there.
constexpr uint32_t kMaxRecoveredEntries = 1u << 24;

// Walks `file` from its start. False when memory ran out; a read that fails
// ends the walk like the end of the file.
bool recover_entries(BufferedFile& file, RecoveredEntries& out);

// The model of an archive whose directory cannot be used: `damaged` is the
// model its end records gave (null when there was no usable end record).
// Its entries are the directory's readable first entries, as it gives them
// (names, comments, attributes), then every entry the walk finds whose
// local header none of those has, in file order; an entry of the walk with
// no size whose name ends in a slash is a folder, as zippers mark one. The
// directory then counts only the headers read, so that no record is left
// blank. Null when memory ran out, and when the directory gives no entry
// and no local header passes the check (the file is no archive).
std::shared_ptr<const ArchiveModel> recover_model(BufferedFile& file, const ArchiveModel* damaged);

}  // namespace oxv::zip
