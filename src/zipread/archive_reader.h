// The archive container reader: walks the entries of an archive's model
// (archive_model.h) one at a time, reads their names and checks an entry's
// local header against its central directory header. Single-disk archives of any
// size: sizes, offsets and counts are 64-bit, from the ZIP64 end record and
// the ZIP64 extra fields where an archive has them, and leading data may be
// of any size.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "zipread/archive_model.h"
#include "zipread/buffered_file.h"
#include "zipread/reader_status.h"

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

// True for a file that stands for an archive without entries, by the rule
// of empty_archive_comment (archive_model.h).
bool is_empty_archive_file(const char* path);

// What a file is, decided once when it is opened (open_judged).
enum class FileKind {
    kUnopened,   // it cannot be opened for reading
    kArchive,    // an archive, its model read from its directory
    kEmpty,      // an archive without entries (empty_archive_comment)
    kRecovered,  // an archive whose entries were found from their local headers
    kNone,       // no archive, or memory ran out
};

class ArchiveReader {
public:
    // Opens the archive, reads its model from the end records and the
    // central directory, and makes the first entry current; null when the
    // file cannot be opened or has no usable end record.
    static std::unique_ptr<ArchiveReader> open(const char* path);

    // A reader of `file` by a model built otherwise (from the local
    // headers, say, when the directory cannot be used); null on failure.
    static std::unique_ptr<ArchiveReader> with_model(platform::File file, std::shared_ptr<const ArchiveModel> model);

    // Opens as open does, and when the file has no usable end record or its
    // directory cannot be read whole, with a model recovered from the
    // entries' local headers instead (recover_model in recovery.h). A
    // directory read whole is never walked. Null when the file cannot be
    // opened, or neither way gives an entry or a local header that passes
    // the check.
    static std::unique_ptr<ArchiveReader> open_recovering(const char* path);
    // Opens as open_recovering does, and tells what the file is: a reader
    // comes with kArchive and kRecovered only. The file is opened once and
    // each of its records read once on the way to the answer.
    static std::unique_ptr<ArchiveReader> open_judged(const char* path, FileKind& kind);

    // A second reader of the archive that `model` has open: a duplicate of
    // its file handle (the spare one when there is one), sharing its model:
    // nothing is read again. Made for reading single entries, with small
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
    uint64_t entry_count() const { return model_->entry_count; }
    uint32_t comment_length() const { return model_->end.comment_length; }
    uint64_t leading_data_size() const { return model_->end.leading_size; }
    uint32_t current_index() const { return current_index_; }
    bool current_valid() const { return current_valid_; }
    uint64_t current_local_header_offset() const { return current_entry().local_header_offset; }
    // The model: its entries, and their names, extra fields and comments
    // (model().bytes).
    const ArchiveModel& model() const { return *model_; }
    // The model itself, for whoever keeps what was listed from it.
    const std::shared_ptr<const ArchiveModel>& shared_model() const { return model_; }
    // The current entry as the model holds it; all zero without one.
    const Entry& current_entry() const {
        static const Entry kNone{};
        return current_index_ < model_->entries.size() ? model_->entries[current_index_] : kNone;
    }
    // True for a model recovered from the local headers, and how many
    // bytes at the end of the file held no whole entry for it.
    bool recovered() const { return model_->recovered; }
    uint64_t unused_tail() const { return model_->unused_tail; }
    // The current entry's name field, from the model's arena.
    std::string_view current_name() const { return model_->bytes.name(current_entry()); }

    int32_t go_to_first_entry();
    int32_t go_to_next_entry();
    // Makes entry `index` current directly, given where its header lies in
    // the central directory (as central_offset() reported it during an
    // earlier walk of the same archive; a header elsewhere is refused).
    int32_t go_to_entry(uint32_t index, uint64_t central_offset);
    // Where the current entry's header lies in the central directory.
    uint64_t central_offset() const { return current_entry().central_offset; }

    int32_t check_local_header(LocalHeaderLayout& out);

    // The extents of the archive's entries, from its model.
    const EntryExtents* entry_extents() const { return &model_->extents; }

    BufferedFile& file() { return file_; }

    // The open entry stream (entry_stream.h), at most one; closed with the
    // reader.
    std::unique_ptr<EntryStream, EntryStreamDeleter> stream;

private:
    ArchiveReader() = default;
    // open, open_recovering and open_judged.
    static std::unique_ptr<ArchiveReader> open_file(const char* path, bool recover, FileKind* kind = nullptr);
    // Makes entry `index` current, or records why it cannot be.
    int32_t select(uint32_t index);

    BufferedFile file_;
    // A model's spare handle for its copies (made by the first open_like),
    // and a copy's model's, where its handle goes back.
    mutable std::shared_ptr<SpareFileHandle> spare_;
    std::shared_ptr<SpareFileHandle> give_back_to_;
    std::shared_ptr<const ArchiveModel> model_;
    uint32_t current_index_ = 0;
    bool current_valid_ = false;
};

}  // namespace oxv::zip
