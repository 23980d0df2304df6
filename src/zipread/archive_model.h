// The container model: what an archive is made of, read once from its end
// records and central directory, and what everything that reads or rewrites
// the archive derives from (the reader and its listing, extraction's overlap
// check, the plan of a delete or rename, the add's view of the old archive
// and the names it replaces).
//
//   end records     the classic end record (found by searching the tail of
//                   the file), the ZIP64 locator right in front of it and
//                   the ZIP64 end record it points at; together they place
//                   the directory, and the bytes in front of the archive
//                   proper that its offsets do not count (leading data);
//                   located by end_records.h
//   central entries one per central header, in directory order, with the
//                   header's extra field parsed once: the values its ZIP64
//                   field supplies, and where its Unicode Path and AES
//                   fields lie
//   extents         the local header offsets in file order and the
//                   directory: the places no entry's data may reach into
//
// The entries are a plain list. Reading the central directory is one way to
// fill it; recover_model (recovery.h) finds entries from their local
// headers when the directory cannot be used and fills the same list, and
// the reader works on whatever model it is given.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "zipread/buffered_file.h"
#include "zipread/end_records.h"
#include "zipread/entry.h"
#include "zipread/format.h"
#include "zipread/records.h"

namespace oxv::zip {

// Parses the fixed part of a central header and its extra field (which
// follows the name at `extra`) into `out`. A reader status: -103 when the
// signature is wrong or the ZIP64 field is too short for the values the
// header leaves to it or gives values beyond any file.
int32_t parse_central_header(const unsigned char header[cdh::kSize], const unsigned char* extra, uint64_t offset,
                             Entry& out);

// Builds `out` from the local header `header` found at `offset` whose extra
// field lies at `extra` (its name and extra field already in `out`'s
// arena, bytes_at for the caller to set): what a central header would
// say of the entry as far as a local header tells it, with origin
// kLocalHeader. Nothing of the system that made it nor of its attributes
// is known. Without a data descriptor its sizes are taken, from its ZIP64
// field where they are saturated (a local field holds the two sizes only);
// false when that field is missing or too short, or the sizes lie beyond
// any file. With a descriptor the sizes stand as the header gives them
// until the data's end shows them.
bool parse_local_header(const LocalHeader& header, const unsigned char* extra, uint64_t offset, Entry& out);

// Finds the records of the extra field at `extra` (out.extra_length bytes)
// that an entry keeps the place of (zip64_at, unicode_path_at, aes_at), and
// returns them: the one parse of an entry's extra field, for central and
// local headers alike.
ExtraFields locate_extra_records(const unsigned char* extra, Entry& out);

// What the local header check reports; all zero when the header cannot be
// reached.
struct LocalHeaderLayout {
    uint32_t variable_size;  // local name length + local extra length
    uint64_t extra_offset;   // relative to the archive proper
    uint32_t extra_size;
};

// Where every entry's local header lies, and the central directory: the
// places no entry's data may reach into.
class EntryExtents {
public:
    EntryExtents() = default;
    // It refers to the entries it was built from: it stays with them.
    EntryExtents(const EntryExtents&) = delete;
    EntryExtents& operator=(const EntryExtents&) = delete;

    // From the entries' local header offsets; false when memory ran out.
    // `entries` must outlive the extents and stay as they are.
    bool build(const std::vector<Entry>& entries, const EndRecords& end);

    // True when the entry whose local header starts at `local_offset` and
    // whose data ends before `data_end` (offsets relative to the archive
    // proper) reaches another entry's local header or the directory, or
    // shares its local header with another entry. Entries whose data covers
    // other entries' headers make an archive expand to far more than its
    // size: each byte of data counted many times.
    bool overlaps(uint64_t local_offset, uint64_t data_end) const;

private:
    // The k-th local header offset in file order.
    uint64_t offset(size_t k) const {
        return (*entries_)[order_.empty() ? k : order_[k]].local_header_offset;
    }

    const std::vector<Entry>* entries_ = nullptr;
    // The entries by local header offset, where the directory does not list
    // them in that order; empty where it does, as nearly every writer's does,
    // and the entries are searched as they stand.
    std::vector<uint32_t> order_;
    uint64_t directory_start_ = 0;
    uint64_t directory_end_ = 0;
};

class ArchiveModel {
public:
    // Reads the end records and the directory of `file`, and decides the
    // leading data by the first local header (settle_leading_data). Null
    // when the file has no usable end record, or memory ran out. A header
    // that cannot be read ends the entries there (stop_status tells why);
    // the model is still made.
    static std::shared_ptr<const ArchiveModel> read(BufferedFile& file);

    EndRecords end;
    // Every entry the directory holds: the ZIP64 end record's count, or,
    // without one, the classic record's, unless that count wrapped past
    // 65535 (then the headers that fill the directory).
    uint64_t entry_count = 0;
    // The headers read, in directory order: all entry_count of them, or
    // those before the first that could not be read.
    std::vector<Entry> entries;
    // The entries' names, extra fields and comments.
    EntryBytes bytes;
    int32_t stop_status = 0;  // reader status of that header; 0 when every header was read
    // Where the last header read ends, relative to the archive proper: the
    // directory's end exactly when its headers fill it.
    uint64_t headers_end = 0;

    bool complete() const { return entries.size() == entry_count && stop_status == 0; }
    // True when the entries can be taken as the directory gives them: it
    // was read whole, or counts more entries than a host can be shown at
    // all (the listing refuses it as it stands).
    bool directory_usable() const { return complete() || entry_count > 0x7FFFFFFFu; }

    // Set for a model built from the entries' local headers
    // (recover_model): updates refuse it, since what the lost directory
    // held cannot be known. unused_tail counts the bytes at the end of the
    // file that held no whole entry.
    bool recovered = false;
    uint64_t unused_tail = 0;
    bool headers_fill_directory() const { return headers_end == end.cd_offset + end.cd_size; }

    EntryExtents extents;

    // Checks the local header of `entry` against its central header:
    // signature, method (one this reader knows), name length and, without a
    // data descriptor, CRC and sizes (from the local ZIP64 field where the
    // header saturates them). A reader status.
    int32_t check_local_header(BufferedFile& file, const Entry& entry, LocalHeaderLayout& out) const;

    // Fills entry_count, entries and the extents from the directory the end
    // records place. False when memory ran out.
    bool read_directory(BufferedFile& file);

    // Decides, once for every reader and writer, from where the entries'
    // local header offsets count. The directory lies where the end records
    // end; when its stated offset differs from that, either the archive has
    // leading data its offsets do not count (a stub in front: every local
    // header is that many bytes later too) or the stated offset alone is
    // off and the local offsets are the file's own. The local header of
    // the entry that comes first in the file tells the two apart: the
    // leading data stands where a local header is found after it, and goes
    // where one is found at the offsets as they stand. Where neither is
    // found it stands as it was. False when memory ran out.
    bool settle_leading_data(BufferedFile& file);
};

}  // namespace oxv::zip
