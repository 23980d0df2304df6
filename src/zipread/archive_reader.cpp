/*
 * Opens an archive as a reader over a shared, unchanging model and moves a cursor over that
 * model's entries. Opening by path ends in open_file, which reads the model from the directory,
 * turns to recovery where allowed, and judges what the file is. open_like makes further readers
 * that share the model and hand one spare file handle around under a lock. Moving the cursor
 * touches only the model; check_local_header goes back to the file.
 */
#include "zipread/archive_reader.h"
#include "zipread/decoders.h"

#include <algorithm>
#include <new>

#include "zipread/format.h"
#include "zipread/recovery.h"

namespace oxv::zip {

// The date sits in the high 16 bits, the time in the low 16, with seconds in steps of two. For
// example 0x282163C5 gives year 20 + 1980 = 2000, month 1 - 1 = 0, day 1, and 12:30:10. Nothing is
// range checked: a month field of 0 comes out as -1.
DecodedDate decode_dos_date(uint32_t t) {
    DecodedDate d;
    d.seconds = static_cast<int32_t>(2 * (t & 0x1F));
    d.minutes = static_cast<int32_t>((t >> 5) & 0x3F);
    d.hours = static_cast<int32_t>((t >> 11) & 0x1F);
    d.day = static_cast<int32_t>((t >> 16) & 0x1F);
    d.month = static_cast<int32_t>((t >> 21) & 0x0F) - 1;
    d.year = static_cast<int32_t>(t >> 25) + 1980;
    return d;
}

bool is_empty_archive_file(const char* path) {
    BufferedFile file;
    return file.attach(platform::File::open_read(path, true)) && empty_archive_comment(file).has_value();
}

ArchiveReader::~ArchiveReader() {
    if (spare_) {
        // The copies still open keep their handles; the spare goes now, so
        // that no handle outlives the model unused (an update renames over
        // the file once the model is gone).
        std::lock_guard<std::mutex> guard(spare_->lock);
        spare_->model_alive = false;
        spare_->file = platform::File();
    }
    // A copy returns its handle only while the model's reader lives and the slot is empty;
    // otherwise the handle stays in file_ and goes with this reader. The shared_ptr keeps the lock
    // and the flag readable after that reader is gone.
    if (give_back_to_) {
        std::lock_guard<std::mutex> guard(give_back_to_->lock);
        if (give_back_to_->model_alive && !give_back_to_->file.valid()) give_back_to_->file = file_.detach();
    }
}

std::unique_ptr<ArchiveReader> ArchiveReader::open(const char* path) { return open_file(path, false); }

std::unique_ptr<ArchiveReader> ArchiveReader::open_recovering(const char* path) { return open_file(path, true); }

std::unique_ptr<ArchiveReader> ArchiveReader::open_judged(const char* path, FileKind& kind) {
    return open_file(path, true, &kind);
}

std::unique_ptr<ArchiveReader> ArchiveReader::open_file(const char* path, bool recover, FileKind* kind) {
    FileKind unasked;
    FileKind& judged = kind != nullptr ? *kind : unasked;
    // Set before anything can fail, so that a return which names no kind, such as a failed
    // allocation, reports kNone.
    judged = FileKind::kNone;
    std::unique_ptr<ArchiveReader> reader(new (std::nothrow) ArchiveReader());
    if (!reader) return nullptr;
    if (!reader->file_.attach(platform::File::open_read(path))) {
        judged = FileKind::kUnopened;
        return nullptr;
    }
    reader->model_ = ArchiveModel::read(reader->file_);
    // An empty archive has no end record the model takes; it is no damaged
    // archive to recover either.
    if (!reader->model_ && empty_archive_comment(reader->file_)) {
        judged = FileKind::kEmpty;
        return nullptr;
    }
    if (recover && (!reader->model_ || !reader->model_->directory_usable())) {
        // The walk reads headers one by one, far apart: small blocks.
        constexpr uint32_t kWalkBlock = 4096;
        BufferedFile walk_file;
        if (!walk_file.attach(reader->file_.handle().duplicate(), reader->file_.size(), kWalkBlock)) return nullptr;
        // The old model, null or partly read, stays alive during the call: model_ is replaced only
        // once recover_model has returned.
        reader->model_ = recover_model(walk_file, reader->model_.get());
    }
    if (!reader->model_) return nullptr;
    judged = reader->model_->recovered ? FileKind::kRecovered : FileKind::kArchive;
    // A first header that cannot be read leaves no current entry; the reader
    // is still returned.
    reader->go_to_first_entry();
    return reader;
}

std::unique_ptr<ArchiveReader> ArchiveReader::with_model(platform::File file, std::shared_ptr<const ArchiveModel> model) {
    std::unique_ptr<ArchiveReader> reader(new (std::nothrow) ArchiveReader());
    // A null model is refused here because the accessors dereference model_ unchecked.
    if (!reader || !model || !reader->file_.attach(std::move(file))) return nullptr;
    reader->model_ = std::move(model);
    reader->go_to_first_entry();
    return reader;
}

// The copy starts without a current entry: until one is selected, go_to_next_entry reports the end
// of the list and check_local_header a bad argument.
std::unique_ptr<ArchiveReader> ArchiveReader::open_like(const ArchiveReader& model, uint32_t block_size) {
    std::unique_ptr<ArchiveReader> reader(new (std::nothrow) ArchiveReader());
    if (!reader) return nullptr;
    if (!model.spare_) {
        try {
            model.spare_ = std::make_shared<SpareFileHandle>();
        } catch (const std::bad_alloc&) {
            // Without one, every copy duplicates the handle.
        }
    }
    platform::File copy;
    if (model.spare_) {
        std::lock_guard<std::mutex> guard(model.spare_->lock);
        copy = std::move(model.spare_->file);
    }
    // The slot is empty at first and while another copy holds the spare. With two copies open at
    // once the second duplicates; the first to close refills the slot.
    if (!copy.valid()) copy = model.file_.handle().duplicate();
    if (!reader->file_.attach(std::move(copy), model.file_.size(), block_size)) return nullptr;
    reader->give_back_to_ = model.spare_;
    reader->model_ = model.model_;
    return reader;
}

int32_t ArchiveReader::select(uint32_t index) {
    current_index_ = index;
    const ArchiveModel& m = *model_;
    current_valid_ = index < m.entries.size();
    // With 10 entries counted and the fifth header unreadable, entries holds 4, and select(4)
    // returns the status that stopped the reading.
    if (!current_valid_) return m.stop_status != kReaderOk ? m.stop_status : kReaderBadArchive;
    return kReaderOk;
}

int32_t ArchiveReader::go_to_first_entry() { return select(0); }

int32_t ArchiveReader::go_to_next_entry() {
    if (!current_valid_) return kReaderEndOfList;
    // Bounded by entry_count, not by the headers read, so that a walk reaching an unreadable
    // header gets its error instead of a normal end of list.
    if (current_index_ + 1 >= model_->entry_count) return kReaderEndOfList;
    return select(current_index_ + 1);
}

int32_t ArchiveReader::go_to_entry(uint32_t index, uint64_t central_offset) {
    if (index >= model_->entry_count) return kReaderEndOfList;
    const int32_t status = select(index);
    // The offset ties the index to the header seen earlier; on a mismatch the entry is dropped as
    // current, though current_index_ keeps the new value.
    if (status == kReaderOk && current_entry().central_offset != central_offset) {
        current_valid_ = false;
        return kReaderBadArchive;
    }
    return status;
}

int32_t ArchiveReader::check_local_header(LocalHeaderLayout& out) {
    out = LocalHeaderLayout{};
    if (!current_valid_) return kReaderBadArgument;
    return model_->check_local_header(file_, current_entry(), out);
}

}  // namespace oxv::zip
