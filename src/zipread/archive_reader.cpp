#include "zipread/archive_reader.h"
#include "zipread/decoders.h"

#include <algorithm>
#include <new>

#include "zipread/format.h"

namespace oxv::zip {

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

namespace {

// The values of an end record that locate the central directory, in 64 bits
// so that the classic and the ZIP64 record fill the same fields.
struct DirectoryValues {
    uint64_t disk = 0;
    uint64_t cd_disk = 0;
    uint64_t entries_here = 0;
    uint64_t entries_total = 0;
    uint64_t cd_size = 0;
    uint64_t cd_offset = 0;
};

DirectoryValues classic_values(const unsigned char* record) {
    DirectoryValues v;
    v.disk = load_u16(record + eocd::kDiskNumber);
    v.cd_disk = load_u16(record + eocd::kCentralDirDisk);
    v.entries_here = load_u16(record + eocd::kEntriesThisDisk);
    v.entries_total = load_u16(record + eocd::kEntriesTotal);
    v.cd_size = load_u32(record + eocd::kCentralDirSize);
    v.cd_offset = load_u32(record + eocd::kCentralDirOffset);
    return v;
}

enum class Zip64Search { kNone, kFound, kRefused };

// Looks for a ZIP64 locator right in front of the end record at `end` and
// for the ZIP64 end record it points at, which ends where the locator
// starts: in its basic form of 56 bytes, or, with extensible data, at the
// locator's offset when the archive has no leading data. When one is found
// its values replace the classic record's (which then often hold only
// 0xFFFF and 0xFFFFFFFF) and `record_position` tells where it lies: the
// central directory ends there rather than at the end record. A locator
// that points at no such record is taken for a chance match: the classic
// record alone counts, as without one.
Zip64Search find_zip64_values(BufferedFile& file, uint64_t end, DirectoryValues& out, uint64_t& record_position) {
    if (end < zip64_locator::kSize + zip64_eocd::kSize) return Zip64Search::kNone;
    const uint64_t locator_position = end - zip64_locator::kSize;
    unsigned char locator[zip64_locator::kSize];
    // Every place read lies inside the file: a read that fails is a failure,
    // never a sign that there is no ZIP64 record (which would put the
    // directory 76 bytes off).
    if (!file.seek_to(locator_position) || !file.read(locator, sizeof locator)) return Zip64Search::kRefused;
    if (load_u32(locator) != zip64_locator::kSignature) return Zip64Search::kNone;
    const uint64_t pointed = load_u64(locator + zip64_locator::kRecordOffset);
    unsigned char record[zip64_eocd::kSize];
    bool found = false;
    for (const uint64_t candidate : {locator_position - zip64_eocd::kSize, pointed}) {
        if (candidate >= locator_position || locator_position - candidate < zip64_eocd::kSize) continue;
        if (!file.seek_to(candidate) || !file.read(record, sizeof record)) return Zip64Search::kRefused;
        if (load_u32(record) != zip64_eocd::kSignature ||
            load_u64(record + zip64_eocd::kRecordSize) != locator_position - candidate - zip64_eocd::kLeadSize)
            continue;
        record_position = candidate;
        found = true;
        break;
    }
    if (!found) return Zip64Search::kNone;
    // One disk: the record on disk 0 of at most one.
    if (load_u32(locator + zip64_locator::kRecordDisk) != 0 || load_u32(locator + zip64_locator::kDiskCount) > 1)
        return Zip64Search::kRefused;
    out.disk = load_u32(record + zip64_eocd::kDiskNumber);
    out.cd_disk = load_u32(record + zip64_eocd::kCentralDirDisk);
    out.entries_here = load_u64(record + zip64_eocd::kEntriesThisDisk);
    out.entries_total = load_u64(record + zip64_eocd::kEntriesTotal);
    out.cd_size = load_u64(record + zip64_eocd::kCentralDirSize);
    out.cd_offset = load_u64(record + zip64_eocd::kCentralDirOffset);
    // Each counted entry needs a header of its own in the directory: a
    // count beyond that is no archive's (and would have the listing
    // allocate records for entries that cannot be there).
    if (out.entries_total > out.cd_size / cdh::kSize) return Zip64Search::kRefused;
    return Zip64Search::kFound;
}

// The number of central headers that lie one after another from the
// directory's start to its end, when they fill it exactly; 0 otherwise.
uint64_t count_central_headers(BufferedFile& file, uint64_t start, uint64_t size) {
    if (!file.seek_to(start)) return 0;
    uint64_t count = 0;
    for (uint64_t at = 0; at < size; ++count) {
        unsigned char h[cdh::kSize];
        if (size - at < cdh::kSize || !file.read(h, cdh::kSize) || load_u32(h) != cdh::kSignature) return 0;
        at += cdh::kSize + static_cast<uint64_t>(load_u16(h + cdh::kNameLength)) + load_u16(h + cdh::kExtraLength) +
              load_u16(h + cdh::kCommentLength);
        if (at > size || !file.seek_to(start + at)) return 0;
    }
    return count;
}

}  // namespace

bool apply_zip64_extra(const unsigned char* value, uint32_t size, Zip64Values& values) {
    const unsigned char* const end = value + size;
    for (uint64_t* field : {&values.uncompressed_size, &values.compressed_size, &values.local_header_offset}) {
        if (*field != kZip64Mark32) continue;
        if (end - value < 8) return false;
        *field = load_u64(value);
        value += 8;
    }
    if (values.disk_start == kZip64Mark16) {
        if (end - value < 4) return false;
        values.disk_start = load_u32(value);
    }
    return true;
}

uint64_t search_end_record(BufferedFile& file) {
    // The record is searched for backwards in 1028-byte chunks that overlap
    // by 4 bytes, the signature nearest the end of each chunk first. That is
    // the same as taking the highest position in the window that holds the
    // signature. Most archives have no comment, so the tail is scanned
    // first and the rest of the window is read only when needed.
    const uint64_t file_size = file.size();
    constexpr uint32_t kWindow = eocd::kSize + eocd::kSearchWindow;
    const uint32_t window = file_size < kWindow ? static_cast<uint32_t>(file_size) : kWindow;
    if (window <= 4) return 0;
    std::unique_ptr<unsigned char[]> buffer(new (std::nothrow) unsigned char[window]);
    if (!buffer) return 0;
    for (uint32_t span : {window < 4096u ? window : 4096u, window}) {
        const uint64_t start = file_size - span;
        if (!file.seek_to(start) || !file.read(buffer.get(), span)) return 0;
        const int64_t found = eocd::last_signature(buffer.get(), span);
        // An end record at position 0 is not taken: such a file holds an
        // empty archive at most, which is_empty_archive_file recognises.
        if (found >= 0) return start + static_cast<uint64_t>(found);
        if (span == window) break;
    }
    return 0;
}

bool is_empty_archive_file(const char* path) {
    platform::File file = platform::File::open_read(path, true);
    uint64_t size = 0;
    if (!file.valid() || !file.size(size)) return false;
    if (size == 0) return true;
    if (size < eocd::kSize || size > eocd::kSize + eocd::kSearchWindow) return false;
    // Only a real end record makes such a file an empty archive; anything
    // else is some other file that an update must not overwrite. A 22-byte
    // file needs only the signature; a longer one is an end record that
    // says 0 entries and no directory, and a comment that fills the rest of
    // the file (what deleting every entry of a commented archive leaves).
    unsigned char record[eocd::kSize];
    if (file.read(record, eocd::kSize) != eocd::kSize || load_u32(record) != eocd::kSignature) return false;
    if (size == eocd::kSize) return true;
    const DirectoryValues v = classic_values(record);
    return v.disk == 0 && v.cd_disk == 0 && v.entries_here == 0 && v.entries_total == 0 && v.cd_size == 0 &&
           v.cd_offset == 0 && eocd::kSize + load_u16(record + eocd::kCommentLength) == size;
}

bool locate_directory(BufferedFile& f, DirectoryLocation& out) {
    const uint64_t position = search_end_record(f);
    if (position == 0 || !f.seek_to(position)) return false;
    unsigned char record[eocd::kSize];
    if (!f.read(record, eocd::kSize)) return false;
    DirectoryValues v = classic_values(record);
    // The directory ends where the end records start.
    uint64_t records_start = position;
    if (find_zip64_values(f, position, v, records_start) == Zip64Search::kRefused) return false;
    if (v.disk != 0 || v.cd_disk != 0 || v.entries_here != v.entries_total) return false;
    // Summed in 64 bits: offset + size must not wrap past the record.
    if (records_start < v.cd_offset + v.cd_size) return false;
    out.end_position = position;
    out.records_start = records_start;
    out.leading_size = records_start - (v.cd_offset + v.cd_size);
    out.entries = v.entries_total;
    out.cd_size = v.cd_size;
    out.cd_offset = v.cd_offset;
    out.comment_length = load_u16(record + eocd::kCommentLength);
    return true;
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
    if (give_back_to_) {
        std::lock_guard<std::mutex> guard(give_back_to_->lock);
        if (give_back_to_->model_alive && !give_back_to_->file.valid()) give_back_to_->file = file_.detach();
    }
}

std::unique_ptr<ArchiveReader> ArchiveReader::open(const char* path) {
    std::unique_ptr<ArchiveReader> reader(new (std::nothrow) ArchiveReader());
    if (!reader) return nullptr;
    if (!reader->file_.attach(platform::File::open_read(path)) || !reader->read_end_records()) return nullptr;
    // A first header that cannot be read leaves no current entry; the reader
    // is still returned.
    reader->go_to_first_entry();
    return reader;
}

bool ArchiveReader::read_end_records() {
    BufferedFile& f = file_;
    DirectoryLocation where;
    if (!locate_directory(f, where)) return false;
    entry_count_ = where.entries;
    // The classic record counts in 16 bits, and some zippers write more
    // entries than that without ZIP64, leaving the count wrapped (200,000
    // entries counted as 3,392). A directory with room for 65,536 headers
    // more than it counts is walked to its end, as its size and offset
    // give, and the headers found there are the count when they fill it
    // exactly and agree with the record in their low 16 bits. A directory
    // without such room costs nothing.
    if (!where.zip64() && where.cd_size / cdh::kSize >= where.entries + 0x10000) {
        const uint64_t headers = count_central_headers(f, where.directory_start(), where.cd_size);
        if (headers > where.entries && (headers & 0xFFFF) == where.entries) entry_count_ = headers;
    }
    comment_length_ = where.comment_length;
    leading_size_ = where.leading_size;
    end_record_position_ = where.end_position;
    central_dir_size_ = where.cd_size;
    central_dir_offset_ = where.cd_offset;
    return true;
}

std::unique_ptr<ArchiveReader> ArchiveReader::open_recovered(const char* path, uint32_t directory_entries) {
    std::unique_ptr<ArchiveReader> reader(new (std::nothrow) ArchiveReader());
    if (!reader || !reader->file_.attach(platform::File::open_read(path))) return nullptr;
    // The local header positions of the directory's readable entries: the
    // walk's entries at those places are the directory's already.
    std::vector<uint64_t> known;
    uint32_t readable = 0;
    if (directory_entries > 0 && reader->read_end_records()) {
        try {
            for (int32_t status = reader->go_to_first_entry(); status == kReaderOk && readable < directory_entries;
                 status = reader->go_to_next_entry(), ++readable)
                known.push_back(reader->leading_size_ + reader->current_local_offset_);
        } catch (const std::bad_alloc&) {
            return nullptr;
        }
        std::sort(known.begin(), known.end());
    }
    if (readable == 0) {
        // Nothing of the directory counts: the walk's positions are the
        // file's own.
        reader->leading_size_ = reader->central_dir_offset_ = reader->central_dir_size_ = 0;
        reader->end_record_position_ = 0;
        reader->comment_length_ = 0;
    }
    // Headers are read one by one, far apart: small blocks.
    BufferedFile walk_file;
    RecoveredEntries found;
    constexpr uint32_t kWalkBlock = 4096;
    if (!walk_file.attach(reader->file_.handle().duplicate(), reader->file_.size(), kWalkBlock) ||
        !recover_entries(walk_file, found))
        return nullptr;
    if (readable == 0 && !found.header_found) return nullptr;
    auto rest = std::make_shared<std::vector<RecoveredEntry>>();
    try {
        for (const RecoveredEntry& e : found.entries)
            if (e.local_header >= reader->leading_size_ && !std::binary_search(known.begin(), known.end(), e.local_header))
                rest->push_back(e);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    reader->recovered_ = std::move(rest);
    reader->directory_entries_ = readable;
    reader->entry_count_ = readable + reader->recovered_->size();
    reader->unused_tail_ = found.unused_tail;
    reader->go_to_first_entry();
    return reader;
}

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
    if (!copy.valid()) copy = model.file_.handle().duplicate();
    if (!reader->file_.attach(std::move(copy), model.file_.size(), block_size)) return nullptr;
    reader->give_back_to_ = model.spare_;
    reader->entry_count_ = model.entry_count_;
    reader->comment_length_ = model.comment_length_;
    reader->leading_size_ = model.leading_size_;
    reader->end_record_position_ = model.end_record_position_;
    reader->central_dir_size_ = model.central_dir_size_;
    reader->central_dir_offset_ = model.central_dir_offset_;
    reader->recovered_ = model.recovered_;
    reader->directory_entries_ = model.directory_entries_;
    reader->unused_tail_ = model.unused_tail_;
    return reader;
}

int32_t ArchiveReader::go_to_first_entry() {
    current_index_ = 0;
    current_central_offset_ = central_dir_offset_;
    int32_t status = read_current_header(&current_info_, nullptr, 0);
    current_valid_ = status == kReaderOk;
    return status;
}

int32_t ArchiveReader::go_to_next_entry() {
    if (!current_valid_) return kReaderEndOfList;
    if (current_index_ + 1 >= entry_count_) return kReaderEndOfList;
    current_index_ += 1;
    current_central_offset_ += cdh::kSize + current_info_.name_length +
                               current_info_.extra_length + current_info_.comment_length;
    int32_t status = read_current_header(&current_info_, nullptr, 0);
    current_valid_ = status == kReaderOk;
    return status;
}

int32_t ArchiveReader::go_to_entry(uint32_t index, uint64_t central_offset) {
    if (index >= entry_count_) return kReaderEndOfList;
    current_index_ = index;
    current_central_offset_ = central_offset;
    int32_t status = read_current_header(&current_info_, nullptr, 0);
    current_valid_ = status == kReaderOk;
    return status;
}

int32_t ArchiveReader::get_entry_info(EntryInfo* out, char* name, uint32_t name_size) {
    // The current header was read and checked when the entry became
    // current, and the file cannot change while the reader holds it open
    // (it denies writers): only the name needs reading.
    if (current_valid_) {
        if (name != nullptr && name_size > 0) {
            const uint32_t n = current_info_.name_length < name_size - 1 ? current_info_.name_length : name_size - 1;
            name[0] = '\0';
            if (!file_.seek_to(current_name_position()) || !file_.read(name, n))
                return kReaderIoError;
            name[n] = '\0';
        }
        if (out != nullptr) *out = current_info_;
        return kReaderOk;
    }
    return read_current_header(out, name, name_size);
}

uint64_t ArchiveReader::current_name_position() const {
    if (current_is_recovered())
        return current_index_ < entry_count_ ? (*recovered_)[current_index_ - directory_entries_].name_position() : 0;
    return leading_size_ + current_central_offset_ + cdh::kSize;
}

int32_t ArchiveReader::read_recovered_header(EntryInfo* out, char* name, uint32_t name_size) {
    // A walk that found no entry leaves none to make current.
    if (current_index_ >= entry_count_) return kReaderEndOfList;
    const RecoveredEntry& r = (*recovered_)[current_index_ - directory_entries_];
    EntryInfo info{};
    // A local header says nothing of the system that made the entry (its
    // name is taken as UTF-8 only by flag or Unicode Path field), nor of
    // its attributes: an empty entry whose name ends in a slash is a
    // folder, as every zipper marks one.
    info.version_needed = r.version_needed;
    info.flags = r.flags;
    info.method = r.method;
    info.dos_time = r.dos_time;
    info.crc32 = r.crc32;
    info.compressed_size = r.compressed_size;
    info.uncompressed_size = r.uncompressed_size;
    info.name_length = r.name_length;
    info.extra_length = r.extra_length;
    info.date = decode_dos_date(info.dos_time);
    unsigned char last = 0;
    if (!file_.seek_to(r.name_position() + r.name_length - 1) || !file_.read(&last, 1)) return kReaderIoError;
    if (last == '/' && r.uncompressed_size == 0) info.external_attributes = kDosAttributeDirectory;
    if (name != nullptr && name_size > 0) {
        const uint32_t n = r.name_length < name_size - 1 ? r.name_length : name_size - 1;
        name[0] = '\0';
        if (!file_.seek_to(r.name_position()) || !file_.read(name, n)) return kReaderIoError;
        name[n] = '\0';
    }
    current_local_offset_ = r.local_header - leading_size_;
    if (out != nullptr) *out = info;
    return kReaderOk;
}

int32_t ArchiveReader::read_current_header(EntryInfo* out, char* name, uint32_t name_size) {
    if (current_is_recovered()) return read_recovered_header(out, name, name_size);
    if (!file_.seek_to(static_cast<uint64_t>(leading_size_) + current_central_offset_))
        return kReaderIoError;
    unsigned char h[cdh::kSize];
    if (!file_.read(h, cdh::kSize)) return kReaderIoError;
    const bool signature_ok = load_u32(h) == cdh::kSignature;

    EntryInfo info;
    info.version_made_by = load_u16(h + cdh::kVersionMadeBy);
    info.version_needed = load_u16(h + cdh::kVersionNeeded);
    info.flags = load_u16(h + cdh::kFlags);
    info.method = load_u16(h + cdh::kMethod);
    info.dos_time = load_u32(h + cdh::kDosTime);
    info.crc32 = load_u32(h + cdh::kCrc32);
    info.compressed_size = load_u32(h + cdh::kCompressedSize);
    info.uncompressed_size = load_u32(h + cdh::kUncompressedSize);
    info.name_length = load_u16(h + cdh::kNameLength);
    info.extra_length = load_u16(h + cdh::kExtraLength);
    info.comment_length = load_u16(h + cdh::kCommentLength);
    info.disk_start = load_u16(h + cdh::kDiskStart);
    info.internal_attributes = load_u16(h + cdh::kInternalAttributes);
    info.external_attributes = load_u32(h + cdh::kExternalAttributes);
    info.date = decode_dos_date(info.dos_time);
    current_local_offset_ = load_u32(h + cdh::kLocalHeaderOffset);

    if (name != nullptr && name_size > 0) {
        uint32_t n = info.name_length < name_size - 1 ? info.name_length : name_size - 1;
        name[0] = '\0';
        if (!file_.read(name, n)) return kReaderIoError;
        name[n] = '\0';
    }
    if (!signature_ok) return kReaderBadArchive;
    // Only a header with a saturated field has its extra field read.
    if (info.compressed_size == kZip64Mark32 || info.uncompressed_size == kZip64Mark32 ||
        current_local_offset_ == kZip64Mark32 || info.disk_start == kZip64Mark16) [[unlikely]] {
        Zip64Values wide{info.uncompressed_size, info.compressed_size, current_local_offset_, info.disk_start};
        if (!read_central_zip64(leading_size_ + current_central_offset_, info, wide)) return kReaderBadArchive;
        // Values far beyond any file are damage; refusing them keeps every
        // sum of positions and sizes far from wrapping.
        if (wide.compressed_size > BufferedFile::kMaxPosition || wide.uncompressed_size > BufferedFile::kMaxPosition ||
            wide.local_header_offset > BufferedFile::kMaxPosition)
            return kReaderBadArchive;
        info.compressed_size = wide.compressed_size;
        info.uncompressed_size = wide.uncompressed_size;
        info.disk_start = wide.disk_start;
        current_local_offset_ = wide.local_header_offset;
    }
    if (out != nullptr) *out = info;
    return kReaderOk;
}

int32_t ArchiveReader::check_local_header(LocalHeaderLayout& out) {
    out = LocalHeaderLayout{};
    if (!file_.seek_to(static_cast<uint64_t>(leading_size_) + current_local_offset_))
        return kReaderIoError;
    unsigned char h[lfh::kSize];
    if (!file_.read(h, lfh::kSize)) return kReaderIoError;

    const EntryInfo& cd = current_info_;
    const uint32_t flags = load_u16(h + lfh::kFlags);
    const uint32_t method = load_u16(h + lfh::kMethod);
    const uint32_t name_length = load_u16(h + lfh::kNameLength);
    const uint32_t extra_length = load_u16(h + lfh::kExtraLength);
    bool ok = load_u32(h) == lfh::kSignature;
    ok = ok && method == cd.method &&
         (method_supported(method) || method == kMethodAes);
    // With a data descriptor the local CRC and sizes may be zero: the real
    // values follow the data.
    if ((flags & kFlagDataDescriptor) == 0) {
        uint64_t compressed = load_u32(h + lfh::kCompressedSize);
        uint64_t uncompressed = load_u32(h + lfh::kUncompressedSize);
        ok = ok && load_u32(h + lfh::kCrc32) == cd.crc32;
        // Saturated sizes stand for those of a ZIP64 extra field, which some
        // writers use even for sizes that fit.
        if (ok && (compressed == 0xFFFFFFFFu || uncompressed == 0xFFFFFFFFu))
            ok = read_zip64_sizes(name_length, extra_length, compressed, uncompressed);
        ok = ok && compressed == cd.compressed_size && uncompressed == cd.uncompressed_size;
    }
    ok = ok && name_length == cd.name_length;

    out.variable_size = name_length + extra_length;
    out.extra_offset = current_local_offset_ + lfh::kSize + name_length;
    out.extra_size = extra_length;
    return ok ? kReaderOk : kReaderBadArchive;
}

bool ArchiveReader::read_zip64_sizes(uint32_t name_length, uint32_t extra_length, uint64_t& compressed,
                                     uint64_t& uncompressed) {
    unsigned char* extra = extra_buffer();
    if (extra == nullptr || !file_.seek_to(leading_size_ + current_local_offset_ + lfh::kSize + name_length) ||
        !file_.read(extra, extra_length))
        return false;
    ExtraRecord zip64;
    if (!find_extra(extra, extra_length, kZip64ExtraId, zip64)) return false;
    // A local header's field holds the two sizes only.
    Zip64Values values;
    values.uncompressed_size = uncompressed;
    values.compressed_size = compressed;
    if (!apply_zip64_extra(zip64.value, zip64.size, values)) return false;
    compressed = values.compressed_size;
    uncompressed = values.uncompressed_size;
    return true;
}

unsigned char* ArchiveReader::extra_buffer() {
    if (!extra_) extra_.reset(new (std::nothrow) unsigned char[kMaxExtraLength]);
    return extra_.get();
}

bool ArchiveReader::read_central_zip64(uint64_t at, const EntryInfo& info, Zip64Values& values) {
    if (info.extra_length == 0) return true;
    unsigned char* extra = extra_buffer();
    if (extra == nullptr || !file_.seek_to(at + cdh::kSize + info.name_length) || !file_.read(extra, info.extra_length)) return false;
    // A saturated field without a ZIP64 field to fill it holds its value
    // as it stands (writers before ZIP64 stored 0xFFFFFFFF so); one with a
    // field too short for it is damaged.
    ExtraRecord zip64;
    if (!find_extra(extra, info.extra_length, kZip64ExtraId, zip64)) return true;
    return apply_zip64_extra(zip64.value, zip64.size, values);
}

const EntryExtents* ArchiveReader::entry_extents() {
    if (!extents_) {
        std::unique_ptr<EntryExtents> extents(new (std::nothrow) EntryExtents());
        if (!extents || !extents->build(*this)) return nullptr;
        extents_ = std::move(extents);
    }
    return extents_.get();
}

bool EntryExtents::build(const ArchiveReader& model) {
    directory_start_ = model.central_dir_offset_;
    directory_end_ = directory_start_ + model.central_dir_size_;
    offsets_.clear();
    std::unique_ptr<ArchiveReader> walker = ArchiveReader::open_like(model, BufferedFile::kBlockSize);
    if (!walker) return false;
    try {
        offsets_.reserve(model.entry_count_);
        for (int32_t status = walker->go_to_first_entry(); status == kReaderOk; status = walker->go_to_next_entry())
            offsets_.push_back(walker->current_local_header_offset());
    } catch (const std::bad_alloc&) {
        return false;
    }
    // Writers put the headers in directory order, so this is mostly a check.
    if (!std::is_sorted(offsets_.begin(), offsets_.end())) std::sort(offsets_.begin(), offsets_.end());
    return true;
}

bool EntryExtents::overlaps(uint64_t local_offset, uint64_t data_end) const {
    // The entry spans its own local header and its data.
    if (local_offset < directory_end_ && data_end > directory_start_) return true;
    const auto own = std::lower_bound(offsets_.begin(), offsets_.end(), local_offset);
    auto next = own;
    while (next != offsets_.end() && *next == local_offset) ++next;
    // A header shared with another entry, or the next header inside the data.
    if (next - own > 1) return true;
    return next != offsets_.end() && *next < data_end;
}

}  // namespace oxv::zip
