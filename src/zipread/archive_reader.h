// The archive container reader: finds the end of central directory record,
// walks the central directory one entry at a time and checks an entry's local
// header against its central directory header. Single-disk archives of any
// size: sizes, offsets and counts are 64-bit, from the ZIP64 end record and
// the ZIP64 extra fields where an archive has them, and leading data may be
// of any size.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "zipread/buffered_file.h"
#include "zipread/recovery.h"

namespace oxv::zip {

// One duplicate of a reader's file handle kept for the readers open_like
// makes from it: each takes the spare instead of duplicating the handle anew
// and gives its own back when it goes, as long as the model lives. Under wine
// a fresh duplicate costs three server round trips (duplicating, the first
// read's file descriptor, the close), far more than extracting a small entry.
struct SpareFileHandle {
    std::mutex lock;
    platform::File file;
    bool model_alive = true;
};

class EntryStream;
struct EntryStreamDeleter {
    void operator()(EntryStream* stream) const;
};

// Result of every reader operation that does not return an object.
enum ReaderStatus : int32_t {
    kReaderOk = 0,
    kReaderIoError = -1,        // a seek failed or a field could not be read
    kReaderEndOfList = -100,    // no further or no current entry
    kReaderBadArgument = -102,  // no reader, no current entry, no open entry
    kReaderBadArchive = -103,   // a signature, count or header check failed
    kReaderNoMemory = -104,
    kReaderCrcMismatch = -105,
};

// The DOS date and time fields, decoded.
struct DecodedDate {
    int32_t seconds;
    int32_t minutes;
    int32_t hours;
    int32_t day;    // of month, 1-31 in a valid date
    int32_t month;  // 0-11 in a valid date
    int32_t year;   // full, e.g. 1998
};

DecodedDate decode_dos_date(uint32_t dos_time_and_date);

// The fields of a central directory header, each widened to 32 bits, the
// sizes to 64: a saturated (0xFFFFFFFF) size holds the value of the entry's
// ZIP64 extra field.
struct EntryInfo {
    uint32_t version_made_by;
    uint32_t version_needed;
    uint32_t flags;
    uint32_t method;
    uint32_t dos_time;  // time in the low 16 bits, date in the high 16 bits
    uint32_t crc32;
    uint64_t compressed_size;
    uint64_t uncompressed_size;
    uint32_t name_length;
    uint32_t extra_length;
    uint32_t comment_length;
    uint32_t disk_start;
    uint32_t internal_attributes;
    uint32_t external_attributes;
    DecodedDate date;
};

// What the local header check reports; all zero when the header cannot be
// reached.
struct LocalHeaderLayout {
    uint32_t variable_size;       // local name length + local extra length
    uint64_t extra_offset;        // relative to the archive proper
    uint32_t extra_size;
};

// Position of the end of central directory record's signature, 0 when none
// was found. The signature nearest the end of the file within the last
// 22 + 65535 bytes (a record and the longest comment) wins; one at position
// 0 is never taken.
uint64_t search_end_record(BufferedFile& file);

// True for a file that stands for an archive without entries: 0 bytes long,
// exactly 22 bytes holding an end of central directory record, or an end
// record at the start that says 0 entries followed by its comment.
bool is_empty_archive_file(const char* path);

// Where every entry's local header lies, and the central directory: the
// places no entry's data may reach into. Entries whose data covers other
// entries' headers (or shares a header with another entry) make an archive
// expand to far more than its size: each byte of data counted many times.
class EntryExtents {
public:
    // Collects the local header offsets of the whole directory with a walk
    // of `reader`'s archive through a reader of its own. False when memory
    // ran out; a directory that cannot be walked to its end gives the
    // offsets up to there.
    bool build(const class ArchiveReader& reader);

    // True when the entry whose local header starts at `local_offset` and
    // whose data ends before `data_end` (offsets relative to the archive
    // proper) reaches another entry's local header or the directory.
    bool overlaps(uint64_t local_offset, uint64_t data_end) const;

private:
    std::vector<uint64_t> offsets_;  // sorted
    uint64_t directory_start_ = 0;
    uint64_t directory_end_ = 0;
};

// Where the central directory of an archive lies, as its end records say.
// The reader opens archives by it, and updates follow the same, so that
// what they rewrite is what the host was shown.
struct DirectoryLocation {
    uint64_t end_position = 0;   // the end of central directory record
    uint64_t records_start = 0;  // where the directory ends: the ZIP64 end record, when there is one, else the end record
    uint64_t leading_size = 0;   // bytes in front of the archive that its offsets do not count
    uint64_t entries = 0;
    uint64_t cd_size = 0;
    uint64_t cd_offset = 0;  // from the start of the archive proper
    uint32_t comment_length = 0;
    // True when a ZIP64 end record supplied the values.
    bool zip64() const { return records_start != end_position; }
    uint64_t directory_start() const { return leading_size + cd_offset; }
};

// Finds the end record (search_end_record) and a ZIP64 end record in front
// of it, and places the directory right before them: bytes in front of an
// archive that its offsets do not count (a self-extractor, say) are the
// difference. False when there is no end record, or it names other disks,
// counts differently for this disk and in all, or places the directory
// before the start of the file.
bool locate_directory(BufferedFile& file, DirectoryLocation& out);

// The 64-bit values of a header, before and after its ZIP64 extra field
// has filled in the saturated ones.
struct Zip64Values {
    uint64_t uncompressed_size = 0;
    uint64_t compressed_size = 0;
    uint64_t local_header_offset = 0;
    uint32_t disk_start = 0;
};

// Fills the fields of `values` that hold their saturated marks (0xFFFFFFFF,
// 0xFFFF for the disk) from a ZIP64 extra field's value, 8 bytes each (4 for
// the disk) in the order above, which skips the fields that are not
// saturated. False when the value is too short for them. Also used by the
// update engine, which must read the same values.
bool apply_zip64_extra(const unsigned char* value, uint32_t size, Zip64Values& values);

class ArchiveReader {
public:
    // Opens the archive and makes the first central directory entry current;
    // null when the file cannot be opened or has no usable end record.
    static std::unique_ptr<ArchiveReader> open(const char* path);

    // Opens an archive whose directory cannot be used whole, with entries
    // recovered from their local headers (recovery.h): the directory's
    // first `directory_entries` entries as open finds them (none when it
    // finds no end record, or fewer when fewer can be read), then every
    // recovered entry whose local header none of them has, in file order.
    // Null when the file cannot be read or memory ran out, and, without
    // directory entries, when no local header passes the check.
    static std::unique_ptr<ArchiveReader> open_recovered(const char* path, uint32_t directory_entries);

    // A second reader of the archive that `model` has open: a duplicate of
    // its file handle (the spare one when there is one), its end record as
    // already read, no search. Made for reading single entries, with small
    // header blocks by default. Null on failure.
    static constexpr uint32_t kEntryHeaderBlock = 4096;
    static std::unique_ptr<ArchiveReader> open_like(const ArchiveReader& model,
                                                    uint32_t block_size = kEntryHeaderBlock);

    ~ArchiveReader();
    ArchiveReader(const ArchiveReader&) = delete;
    ArchiveReader& operator=(const ArchiveReader&) = delete;

    // Every entry the directory holds: the ZIP64 end record's count, or,
    // without one, the classic record's, unless that count wrapped past
    // 65535 (see open).
    uint64_t entry_count() const { return entry_count_; }
    uint32_t comment_length() const { return comment_length_; }
    uint64_t leading_data_size() const { return leading_size_; }
    uint32_t current_index() const { return current_index_; }
    bool current_valid() const { return current_valid_; }
    uint64_t current_local_header_offset() const { return current_local_offset_; }
    const EntryInfo& current_info() const { return current_info_; }
    // True for a reader made by open_recovered, and how many bytes at the
    // end of the file held no whole entry for it.
    bool recovered() const { return recovered_ != nullptr; }
    uint64_t unused_tail() const { return unused_tail_; }
    // Where the current entry's name and extra field lie in the file: in
    // its central header, or, for a recovered entry, in its local header.
    uint64_t current_name_position() const;
    uint64_t current_extra_position() const { return current_name_position() + current_info_.name_length; }

    int32_t go_to_first_entry();
    int32_t go_to_next_entry();
    // Makes entry `index` current directly, given where its header lies in
    // the central directory (as central_offset() reported it during an
    // earlier walk of the same archive).
    int32_t go_to_entry(uint32_t index, uint64_t central_offset);
    // Where the current entry's header lies in the central directory.
    uint64_t central_offset() const { return current_central_offset_; }

    // Reads the current entry's central directory header again and, with a
    // name buffer, its name (cut to name_size - 1 bytes and terminated).
    // `out` is written only on success.
    int32_t get_entry_info(EntryInfo* out, char* name, uint32_t name_size);

    int32_t check_local_header(LocalHeaderLayout& out);

    // The extents of the archive's entries, built on the first call and
    // kept while the reader lives (the file cannot change under it); null
    // when memory ran out.
    const EntryExtents* entry_extents();

    BufferedFile& file() { return file_; }

    // The open entry stream (entry_stream.h), at most one; closed with the
    // reader.
    std::unique_ptr<EntryStream, EntryStreamDeleter> stream;

private:
    ArchiveReader() = default;
    // Places the end record's values (open's work after the file is
    // attached); false when the file has no usable end record.
    bool read_end_records();
    int32_t read_current_header(EntryInfo* out, char* name, uint32_t name_size);
    // The same for an entry beyond the directory's in a recovered reader.
    int32_t read_recovered_header(EntryInfo* out, char* name, uint32_t name_size);
    bool current_is_recovered() const { return recovered_ && current_index_ >= directory_entries_; }
    // Replaces the saturated (0xFFFFFFFF) sizes by those of the current
    // entry's local ZIP64 extra field; false when there is none to be read.
    bool read_zip64_sizes(uint32_t name_length, uint32_t extra_length, uint64_t& compressed,
                          uint64_t& uncompressed);
    // The same for the central header at `at`: sizes, local header offset
    // and disk. False when the header's field cannot be read or is too
    // short for the saturated values.
    bool read_central_zip64(uint64_t at, const EntryInfo& info, Zip64Values& values);
    // Room for the longest extra field, made on first use; null when
    // memory ran out.
    static constexpr uint32_t kMaxExtraLength = 65535;
    unsigned char* extra_buffer();

    friend class EntryExtents;

    BufferedFile file_;
    // A model's spare handle for its copies (made by the first open_like),
    // and a copy's model's, where its handle goes back.
    mutable std::shared_ptr<SpareFileHandle> spare_;
    std::shared_ptr<SpareFileHandle> give_back_to_;
    uint64_t entry_count_ = 0;
    uint32_t comment_length_ = 0;
    uint64_t leading_size_ = 0;
    uint32_t current_index_ = 0;
    uint64_t current_central_offset_ = 0;  // relative; 64 bits so a walk cannot wrap
    bool current_valid_ = false;
    uint64_t end_record_position_ = 0;
    uint64_t central_dir_size_ = 0;
    uint64_t central_dir_offset_ = 0;
    EntryInfo current_info_{};
    uint64_t current_local_offset_ = 0;
    std::unique_ptr<EntryExtents> extents_;
    std::unique_ptr<unsigned char[]> extra_;
    // In a recovered reader, the entries after the directory's first
    // directory_entries_, shared with the copies open_like makes.
    std::shared_ptr<const std::vector<RecoveredEntry>> recovered_;
    uint32_t directory_entries_ = 0;
    uint64_t unused_tail_ = 0;
};

}  // namespace oxv::zip
