// Recovery of an archive's entries from their local headers, for files whose
// central directory is missing or cannot be used: a download cut short, a
// directory overwritten. The walk starts at the first local header that
// passes the header check and goes from header to header; each entry's data
// ends where its local header's sizes say, or, for an entry with a data
// descriptor, where decoding its data ends (for methods that mark their own
// end: Deflate, Deflate64, bzip2, LZMA with its end marker, xz, Zstandard)
// or, for stored data, at the first descriptor whose CRC-32 and sizes match
// the stored bytes in front of it and behind which the next header starts
// (or the end of the file, or the directory where the end record places
// it). The first entry whose end cannot be found, or that the end of the
// file cuts, ends the walk: an enciphered entry with a descriptor (its data
// shows neither its end nor its CRC without the password), and an Implode
// or LZMA entry without an end marker whose sizes follow its data.
//
// The walk reads the file forwards only, each byte of entry data at most
// once (decoded, or scanned for the descriptor), so its reading is linear in
// the file's size; memory is an entry with its name and extra field per
// entry found. Decoding is not: a few kilobytes of compressed zeros decode
// to gigabytes, and the host cannot stop a listing. So decoding draws on a
// budget (RecoveryLimits), and the entry at which it runs out ends the walk
// as one whose end cannot be found does.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "zipread/archive_model.h"
#include "zipread/buffered_file.h"

namespace oxv::zip {

// What the walk found: the entries (origin kLocalHeader, positions the
// file's own: leading data is not known to the walk), their names and
// extra fields in `bytes`, read once as the walk passes them.
struct RecoveredEntries {
    std::vector<Entry> entries;  // in file order
    EntryBytes bytes;
    bool header_found = false;  // a local header passed the check
    bool budget_spent = false;  // the walk ended where its decoding budget ran out
    // Bytes at the end of the file that held no whole entry: from the end
    // of the last entry found (from the first local header when none was,
    // the whole file when there is none). Each entry's data and descriptor
    // end where the next entry's local header starts, the last one's where
    // these bytes do.
    uint64_t unused_tail = 0;
};

// The first local header is looked for in this many bytes at the start of
// the file (self-extractor stubs are far smaller), so that a large file that
// is no archive costs one short read rather than a scan of the whole file.
constexpr uint64_t kFirstHeaderSearch = 16u << 20;
// At most this many entries are recovered; the walk stops there.
constexpr uint32_t kMaxRecoveredEntries = 1u << 24;

// How much decoding a walk may do: the bytes decoded so far may reach
// free_output plus output_per_input for every byte of the file the walk has
// passed from the first header on, and max_output in all; and no entry is
// decoded further once the walk has run for max_milliseconds (headers and
// stored data, whose cost is their size, are walked whatever the time).
struct RecoveryLimits {
    uint64_t free_output;
    uint64_t output_per_input;
    uint64_t max_output;
    uint32_t max_milliseconds;
};

// The limits of every walk of the plug-in. Real data compresses far less
// than what the budget guards against, measured with gzip -6, bzip2 -9,
// xz -6 and zstd -19: program headers 5.6, 7.5, 12.6 and 12.3 times;
// documentation 6-12; executables 2.7-4; a package log 11-16; XML and JSON
// 7-11; pages of a comic (JPEG, PNG) about 1. Zeros: Deflate 1032 times (a
// 258-byte match in two bits), xz about 7,000, bzip2 above a million, and
// Zstandard about 32,000 (a block of 4 bytes repeats one byte 128 KiB times).
// 64 per byte passed leaves real data four times its highest ratio on
// average over the walk, and the first 256 MiB are free, so that a highly
// compressible entry among real ones (a sparse image, a log of one line
// repeated) still lists; compressed zeros then end the walk after about
// 256 MiB of output, a fraction of a second of decoding. 4 GiB in all and
// 5 seconds bound a large file of data just under the ratio and a decoder
// slow on data made to be slow; at the plug-in's decoding rates under wine
// (0.5-1.5 GB/s for Deflate, 50-500 MB/s for bzip2 and xz) they are reached
// only by an archive of gigabytes.
constexpr RecoveryLimits kRecoveryLimits{256u << 20, 64, uint64_t{4} << 30, 5000};

// Stored data is scanned for its descriptor in chunks of this size (at
// most one in memory); descriptors across a chunk's edge are found alike.
constexpr uint32_t kStoredScanChunk = 1u << 20;

// No directory start known to the walk.
constexpr uint64_t kNoDirectory = UINT64_MAX;

// Walks `file` from its start. `directory_start` is where an intact end
// record places the (damaged) directory: the last entry's data and
// descriptor end there. False when memory ran out; a read that fails ends
// the walk like the end of the file.
bool recover_entries(BufferedFile& file, RecoveredEntries& out, uint64_t directory_start = kNoDirectory,
                     const RecoveryLimits& limits = kRecoveryLimits);

// The model of an archive whose directory cannot be used: `damaged` is the
// model its end records gave (null when there was no usable end record).
// Its entries are the directory's readable first entries, as it gives them
// (names, comments, attributes), then every entry the walk finds whose
// local header none of those has, in file order; an entry of the walk with
// no size whose name ends in a slash is a folder, as zippers mark one. The
// directory then counts only the headers read, so that no record is left
// blank. Null when memory ran out, and when the directory gives no entry
// and no local header passes the check (the file is no archive).
// The walk's directory start is the one the end records give.
std::shared_ptr<const ArchiveModel> recover_model(BufferedFile& file, const ArchiveModel* damaged,
                                                  const RecoveryLimits& limits = kRecoveryLimits);

}  // namespace oxv::zip
