#include "zipread/archive_model.h"

#include <algorithm>
#include <new>

#include "zipread/archive_reader.h"
#include "zipread/decoders.h"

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
    if (!file.seek_to(locator_position) || !file.read(bytes, sizeof bytes)) return Zip64Search::kRefused;
    const std::optional<Zip64Locator> locator = Zip64Locator::decode(bytes, sizeof bytes);
    if (!locator) return Zip64Search::kNone;
    std::optional<Zip64EndRecord> record;
    for (const uint64_t candidate : {locator_position - zip64_eocd::kSize, locator->record_offset}) {
        if (candidate >= locator_position || locator_position - candidate < zip64_eocd::kSize) continue;
        unsigned char at[zip64_eocd::kSize];
        if (!file.seek_to(candidate) || !file.read(at, sizeof at)) return Zip64Search::kRefused;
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

// Room for the longest extra field.
constexpr uint32_t kMaxExtraLength = 65535;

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
        if (!file.seek_to(start) || !file.read(buffer.get(), span)) return -1;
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
    if (search_end_record(file) != 0 || !file.seek_to(0) || !file.read(bytes, eocd::kSize)) return std::nullopt;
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
    if (!f.seek_to(position) || !f.read(bytes, eocd::kSize)) return false;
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

int32_t parse_central_header(const CentralHeader& h, const unsigned char* extra, uint64_t offset, CentralEntry& e) {
    e.central_offset = offset;
    e.version_made_by = h.version_made_by;
    e.version_needed = h.version_needed;
    e.flags = h.flags;
    e.method = h.method;
    e.dos_time = h.dos_time;
    e.crc32 = h.crc32;
    e.name_length = h.name_length;
    e.extra_length = h.extra_length;
    e.comment_length = h.comment_length;
    e.internal_attributes = h.internal_attributes;
    e.external_attributes = h.external_attributes;
    Zip64Values v{h.uncompressed_size, h.compressed_size, h.local_header_offset, h.disk_start};
    e.saturated = static_cast<uint8_t>((v.uncompressed_size == kZip64Mark32 ? CentralEntry::kSaturatedUncompressed : 0) |
                                       (v.compressed_size == kZip64Mark32 ? CentralEntry::kSaturatedCompressed : 0) |
                                       (v.local_header_offset == kZip64Mark32 ? CentralEntry::kSaturatedOffset : 0) |
                                       (v.disk_start == kZip64Mark16 ? CentralEntry::kSaturatedDisk : 0));
    const ExtraFields fields = parse_extra_fields(extra, e.extra_length);
    const auto at = [extra](const ExtraRecord& r) {
        return r.value == nullptr ? CentralEntry::kNoRecord : static_cast<uint16_t>(r.value - 4 - extra);
    };
    e.zip64_at = at(fields.zip64);
    e.unicode_path_at = at(fields.unicode_path);
    e.aes_at = at(fields.aes);
    // A saturated field without a ZIP64 field to fill it holds its value
    // as it stands (writers before ZIP64 stored 0xFFFFFFFF so); one with a
    // field too short for it is damaged.
    if (e.saturated != 0 && fields.zip64.value != nullptr) [[unlikely]] {
        if (!apply_zip64_extra(fields.zip64.value, fields.zip64.size, v)) return kReaderBadArchive;
        // Values far beyond any file are damage; refusing them keeps every
        // sum of positions and sizes far from wrapping.
        if (v.compressed_size > BufferedFile::kMaxPosition || v.uncompressed_size > BufferedFile::kMaxPosition ||
            v.local_header_offset > BufferedFile::kMaxPosition)
            return kReaderBadArchive;
    }
    e.compressed_size = v.compressed_size;
    e.uncompressed_size = v.uncompressed_size;
    e.local_header_offset = v.local_header_offset;
    e.disk_start = v.disk_start;
    e.from_local_header = false;
    return kReaderOk;
}

std::shared_ptr<const ArchiveModel> ArchiveModel::read(BufferedFile& file) {
    try {
        auto model = std::make_shared<ArchiveModel>();
        if (!read_end_records(file, model->end) || !model->read_directory(file) || !model->settle_leading_data(file))
            return nullptr;
        return model;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

bool ArchiveModel::read_directory(BufferedFile& file) {
    entries.clear();
    stop_status = kReaderOk;
    entry_count = end.entries;
    headers_end = end.cd_offset;
    // More entries than the host's signed count can be listed at all are
    // not read.
    if (entry_count > 0x7FFFFFFFu) return true;
    // The classic record counts in 16 bits, and some zippers write more
    // entries than that without ZIP64, leaving the count wrapped (200,000
    // entries counted as 3,392). A directory with room for 65,536 headers
    // more than it counts is read to its end, as its size and offset give,
    // and the headers found there are the count when they fill it exactly
    // and agree with the record in their low 16 bits.
    const uint64_t directory_end = end.cd_offset + end.cd_size;
    bool to_directory_end = !end.zip64() && end.cd_size / cdh::kSize >= end.entries + 0x10000;
    std::unique_ptr<unsigned char[]> extra(new unsigned char[kMaxExtraLength]);
    entries.reserve(static_cast<size_t>(std::min<uint64_t>(end.entries, end.cd_size / cdh::kSize + 1)));
    uint64_t at = end.cd_offset;
    for (;;) {
        if (to_directory_end ? at >= directory_end : entries.size() >= end.entries) {
            if (!to_directory_end || entries.size() >= end.entries) break;
            to_directory_end = false;  // the headers ran out before the count: read on as counted
            continue;
        }
        unsigned char h[cdh::kSize];
        const uint64_t position = end.leading_size + at;
        if (!file.seek_to(position) || !file.read(h, cdh::kSize)) {
            stop_status = kReaderIoError;
            break;
        }
        const std::optional<CentralHeader> header = CentralHeader::decode(h, sizeof h);
        if (!header) {
            stop_status = kReaderBadArchive;
            break;
        }
        if (header->extra_length != 0 && (!file.seek_to(position + cdh::kSize + header->name_length) ||
                                          !file.read(extra.get(), header->extra_length))) {
            stop_status = kReaderIoError;
            break;
        }
        CentralEntry e;
        stop_status = parse_central_header(*header, extra.get(), at, e);
        if (stop_status != kReaderOk) break;
        entries.push_back(e);
        at += e.central_length();
        headers_end = at;
    }
    const bool wrapped = end.entries + 0x10000 <= end.cd_size / cdh::kSize && !end.zip64() &&
                         stop_status == kReaderOk && at == directory_end && entries.size() > end.entries &&
                         (entries.size() & 0xFFFF) == end.entries;
    if (wrapped) {
        entry_count = entries.size();
    } else if (entries.size() > end.entries) {
        // Read past the count in search of a wrapped one: the count holds.
        entries.resize(static_cast<size_t>(end.entries));
        stop_status = kReaderOk;
        headers_end = entries.empty() ? end.cd_offset : entries.back().central_offset + entries.back().central_length();
    } else if (entries.size() == end.entries) {
        stop_status = kReaderOk;
    }
    return extents.build(entries, end);
}

bool ArchiveModel::settle_leading_data(BufferedFile& file) {
    const uint64_t shift = end.leading_size;
    if (shift == 0 || entries.empty()) return true;  // nothing to tell apart
    const CentralEntry& first = *std::min_element(
        entries.begin(), entries.end(),
        [](const CentralEntry& a, const CentralEntry& b) { return a.local_header_offset < b.local_header_offset; });
    // A local header whose name has the length the central header gives.
    const auto local_header_at = [&](uint64_t base) {
        unsigned char h[lfh::kSize];
        if (!file.seek_to(base + first.local_header_offset) || !file.read(h, lfh::kSize)) return false;
        const std::optional<LocalHeader> header = LocalHeader::decode(h, sizeof h);
        return header && header->name_length == first.name_length;
    };
    if (local_header_at(shift) || !local_header_at(0)) return true;
    // The stated directory offset alone is off: the positions the model
    // holds relative to the archive proper move to the file's own.
    end.leading_size = 0;
    end.cd_offset += shift;
    headers_end += shift;
    for (CentralEntry& e : entries) e.central_offset += shift;
    return extents.build(entries, end);
}

bool EntryExtents::build(const std::vector<CentralEntry>& entries, const EndRecords& end) {
    directory_start_ = end.cd_offset;
    directory_end_ = directory_start_ + end.cd_size;
    try {
        offsets_.clear();
        offsets_.reserve(entries.size());
        for (const CentralEntry& e : entries) offsets_.push_back(e.local_header_offset);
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

int32_t ArchiveModel::check_local_header(BufferedFile& file, const CentralEntry& cd, LocalHeaderLayout& out) const {
    out = LocalHeaderLayout{};
    const uint64_t position = end.leading_size + cd.local_header_offset;
    if (!file.seek_to(position)) return kReaderIoError;
    unsigned char h[lfh::kSize];
    if (!file.read(h, lfh::kSize)) return kReaderIoError;

    const std::optional<LocalHeader> header = LocalHeader::decode(h, sizeof h);
    const LocalHeader local = header.value_or(LocalHeader{});
    const uint32_t name_length = local.name_length;
    const uint32_t extra_length = local.extra_length;
    bool ok = header.has_value();
    ok = ok && local.method == cd.method && (method_supported(local.method) || local.method == kMethodAes);
    // With a data descriptor the local CRC and sizes may be zero: the real
    // values follow the data.
    if ((local.flags & kFlagDataDescriptor) == 0) {
        Zip64Values sizes;
        sizes.compressed_size = local.compressed_size;
        sizes.uncompressed_size = local.uncompressed_size;
        ok = ok && local.crc32 == cd.crc32;
        // Saturated sizes stand for those of a ZIP64 extra field, which some
        // writers use even for sizes that fit. A local header's field holds
        // the two sizes only.
        if (ok && (sizes.compressed_size == kZip64Mark32 || sizes.uncompressed_size == kZip64Mark32)) {
            std::unique_ptr<unsigned char[]> extra(new (std::nothrow) unsigned char[extra_length + 1]);
            ok = extra && file.seek_to(position + lfh::kSize + name_length) && file.read(extra.get(), extra_length);
            const ExtraRecord zip64 = ok ? parse_extra_fields(extra.get(), extra_length).zip64 : ExtraRecord{};
            ok = zip64.value != nullptr && apply_zip64_extra(zip64.value, zip64.size, sizes);
        }
        ok = ok && sizes.compressed_size == cd.compressed_size && sizes.uncompressed_size == cd.uncompressed_size;
    }
    ok = ok && name_length == cd.name_length;

    out.variable_size = name_length + extra_length;
    out.extra_offset = cd.local_header_offset + lfh::kSize + name_length;
    out.extra_size = extra_length;
    return ok ? kReaderOk : kReaderBadArchive;
}

}  // namespace oxv::zip
