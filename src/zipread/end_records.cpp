#include "zipread/end_records.h"

#include <memory>
#include <new>

namespace oxv::zip {

namespace {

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
Zip64Search find_zip64_values(BufferedFile& file, uint64_t end, Zip64EndRecord& out, uint64_t& record_position) {
    if (end < zip64_locator::kSize + zip64_eocd::kSize) return Zip64Search::kNone;
    const uint64_t locator_position = end - zip64_locator::kSize;
    unsigned char bytes[zip64_locator::kSize];
    // Every place read lies inside the file: a read that fails is a failure,
    // never a sign that there is no ZIP64 record (which would put the
    // directory 76 bytes off).
    if (!file.read_at(locator_position, bytes, sizeof bytes)) return Zip64Search::kRefused;
    const std::optional<Zip64Locator> locator = Zip64Locator::decode(bytes, sizeof bytes);
    if (!locator) return Zip64Search::kNone;
    std::optional<Zip64EndRecord> record;
    for (const uint64_t candidate : {locator_position - zip64_eocd::kSize, locator->record_offset}) {
        if (candidate >= locator_position || locator_position - candidate < zip64_eocd::kSize) continue;
        unsigned char at[zip64_eocd::kSize];
        if (!file.read_at(candidate, at, sizeof at)) return Zip64Search::kRefused;
        record = Zip64EndRecord::decode(at, sizeof at);
        if (!record || record->record_size != locator_position - candidate - zip64_eocd::kLeadSize) {
            record.reset();
            continue;
        }
        record_position = candidate;
        break;
    }
    if (!record) return Zip64Search::kNone;
    // One disk: the record on disk 0 of at most one.
    if (locator->record_disk != 0 || locator->disk_count > 1) return Zip64Search::kRefused;
    out = *record;
    // Each counted entry needs a header of its own in the directory: a
    // count beyond that is no archive's (and would have the listing
    // allocate records for entries that cannot be there).
    if (out.entries_total > out.central_dir_size / cdh::kSize) return Zip64Search::kRefused;
    return Zip64Search::kFound;
}

}  // namespace

int64_t search_end_record(BufferedFile& file) {
    // The record is searched for backwards: the highest position in the
    // window that holds the signature. Most archives have no comment, so
    // the tail is scanned first and the rest of the window is read only
    // when needed.
    const uint64_t file_size = file.size();
    constexpr uint32_t kWindow = eocd::kSize + eocd::kSearchWindow;
    const uint32_t window = file_size < kWindow ? static_cast<uint32_t>(file_size) : kWindow;
    if (window < 4) return -1;
    std::unique_ptr<unsigned char[]> buffer(new (std::nothrow) unsigned char[window]);
    if (!buffer) return -1;
    for (uint32_t span : {window < 4096u ? window : 4096u, window}) {
        const uint64_t start = file_size - span;
        if (!file.read_at(start, buffer.get(), span)) return -1;
        const int64_t found = eocd::last_signature(buffer.get(), span);
        if (found >= 0) return static_cast<int64_t>(start) + found;
        if (span == window) break;
    }
    return -1;
}

std::optional<uint32_t> empty_archive_comment(BufferedFile& file) {
    const uint64_t size = file.size();
    if (size == 0) return 0u;
    if (size < eocd::kSize || size > eocd::kSize + eocd::kSearchWindow) return std::nullopt;
    // The record the file ends with, as every reader finds it, must be the
    // one at its start.
    unsigned char bytes[eocd::kSize];
    if (search_end_record(file) != 0 || !file.read_at(0, bytes, eocd::kSize)) return std::nullopt;
    if (size == eocd::kSize) return 0u;
    const EndRecord record = EndRecord::decode(bytes);
    if (record.disk_number != 0 || record.central_dir_disk != 0 || record.entries_this_disk != 0 ||
        record.entries_total != 0 || record.central_dir_size != 0 || record.central_dir_offset != 0 ||
        eocd::kSize + record.comment_length != size)
        return std::nullopt;
    return record.comment_length;
}

bool EndRecords::classic_agrees() const {
    const uint32_t here = classic.entries_this_disk;
    const uint32_t total = classic.entries_total;
    const uint32_t size = classic.central_dir_size;
    const uint32_t offset = classic.central_dir_offset;
    if (!zip64()) return size == cd_size && offset == stated_cd_offset;
    const bool counts =
        here == kZip64Mark16 || total == kZip64Mark16 || (here == total && total == (entries & kZip64Mark16));
    return counts && (size == kZip64Mark32 || size == cd_size) &&
           (offset == kZip64Mark32 || offset == stated_cd_offset);
}

bool read_end_records(BufferedFile& f, EndRecords& out) {
    const int64_t found = search_end_record(f);
    // An end record at position 0 is not taken: such a file holds an empty
    // archive at most, which empty_archive_comment recognises.
    if (found <= 0) return false;
    const uint64_t position = static_cast<uint64_t>(found);
    unsigned char bytes[eocd::kSize];
    if (!f.read_at(position, bytes, eocd::kSize)) return false;
    const EndRecord record = EndRecord::decode(bytes);
    Zip64EndRecord v = record.widened();
    // The directory ends where the end records start.
    uint64_t records_start = position;
    if (find_zip64_values(f, position, v, records_start) == Zip64Search::kRefused) return false;
    if (v.disk_number != 0 || v.central_dir_disk != 0 || v.entries_this_disk != v.entries_total) return false;
    // The directory lies right in front of the records; what its stated
    // offset falls short of that place is leading data for now. An offset
    // beyond it places no directory (recovery may still find the entries).
    if (records_start < v.central_dir_size || records_start - v.central_dir_size < v.central_dir_offset) return false;
    out.end_position = position;
    out.records_start = records_start;
    out.leading_size = records_start - v.central_dir_size - v.central_dir_offset;
    out.entries = v.entries_total;
    out.cd_size = v.central_dir_size;
    out.cd_offset = v.central_dir_offset;
    out.stated_cd_offset = v.central_dir_offset;
    out.comment_length = record.comment_length;
    out.classic = record;
    return true;
}

}  // namespace oxv::zip
