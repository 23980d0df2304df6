#include "zipread/archive_model.h"

#include <algorithm>
#include <new>

#include "zipread/reader_status.h"
#include "zipread/methods.h"

namespace oxv::zip {

ExtraFields locate_extra_records(const unsigned char* extra, Entry& e) {
    const ExtraFields fields = parse_extra_fields(extra, e.extra_length);
    const auto at = [extra](const ExtraRecord& r) {
        return r.value == nullptr ? Entry::kNoRecord : static_cast<uint16_t>(r.value - kExtraRecordHead - extra);
    };
    e.zip64_at = at(fields.zip64);
    e.unicode_path_at = at(fields.unicode_path);
    e.aes_at = at(fields.aes);
    return fields;
}

namespace {

// Sizes and offsets far beyond any file are damage; refusing them keeps
// every sum of positions and sizes far from wrapping.
bool within_any_file(const Zip64Values& v) {
    return v.compressed_size <= BufferedFile::kMaxPosition && v.uncompressed_size <= BufferedFile::kMaxPosition &&
           v.local_header_offset <= BufferedFile::kMaxPosition;
}

}  // namespace

int32_t parse_central_header(const unsigned char h[cdh::kSize], const unsigned char* extra, uint64_t offset,
                             Entry& e) {
    if (!CentralHeader::signature_at(h)) return kReaderBadArchive;
    e.central_offset = offset;
    CentralHeader::load_fields(h, e);
    // The values ZIP64 may widen, held apart until they are settled.
    Zip64Values v{e.uncompressed_size, e.compressed_size, e.local_header_offset, e.disk_start};
    e.saturated = static_cast<uint8_t>((v.uncompressed_size == kZip64Mark32 ? Entry::kSaturatedUncompressed : 0) |
                                       (v.compressed_size == kZip64Mark32 ? Entry::kSaturatedCompressed : 0) |
                                       (v.local_header_offset == kZip64Mark32 ? Entry::kSaturatedOffset : 0) |
                                       (v.disk_start == kZip64Mark16 ? Entry::kSaturatedDisk : 0));
    const ExtraFields fields = locate_extra_records(extra, e);
    // A saturated field without a ZIP64 field to fill it holds its value
    // as it stands (writers before ZIP64 stored 0xFFFFFFFF so); one with a
    // field too short for it is damaged.
    if (e.saturated != 0 && fields.zip64.value != nullptr) [[unlikely]] {
        if (!apply_zip64_extra(fields.zip64.value, fields.zip64.size, v) || !within_any_file(v))
            return kReaderBadArchive;
    }
    e.compressed_size = v.compressed_size;
    e.uncompressed_size = v.uncompressed_size;
    e.local_header_offset = v.local_header_offset;
    e.disk_start = v.disk_start;
    e.origin = Entry::Origin::kDirectory;
    return kReaderOk;
}

bool parse_local_header(const LocalHeader& h, const unsigned char* extra, uint64_t offset, Entry& e) {
    e = Entry{};
    e.origin = Entry::Origin::kLocalHeader;
    e.central_offset = e.local_header_offset = offset;
    h.load_fields(e);
    e.saturated = static_cast<uint8_t>((h.uncompressed_size == kZip64Mark32 ? Entry::kSaturatedUncompressed : 0) |
                                       (h.compressed_size == kZip64Mark32 ? Entry::kSaturatedCompressed : 0));
    const ExtraFields fields = locate_extra_records(extra, e);
    // With a data descriptor the sizes follow the data, and the walk finds
    // them there.
    if ((e.flags & kFlagDataDescriptor) != 0) return true;
    Zip64Values v{e.uncompressed_size, e.compressed_size, 0, 0};
    if (fields.zip64.value != nullptr) {
        // A local header's field holds the two sizes only.
        if (!apply_zip64_extra(fields.zip64.value, fields.zip64.size, v)) return false;
    } else if (v.compressed_size == kZip64Mark32) {
        return false;
    }
    if (!within_any_file(v)) return false;
    e.compressed_size = v.compressed_size;
    e.uncompressed_size = v.uncompressed_size;
    return true;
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
    entries.reserve(static_cast<size_t>(std::min<uint64_t>(end.entries, end.cd_size / cdh::kSize + 1)));
    // The names, extra fields and comments fill the directory but for the
    // headers' fixed parts; the directory lies inside the file.
    const uint64_t fixed_parts = cdh::kSize * std::min<uint64_t>(end.entries, end.cd_size / cdh::kSize);
    bytes.reserve(static_cast<size_t>(std::min<uint64_t>(end.cd_size - fixed_parts, file.size())));
    uint64_t at = end.cd_offset;
    for (;;) {
        if (to_directory_end ? at >= directory_end : entries.size() >= end.entries) {
            if (!to_directory_end || entries.size() >= end.entries) break;
            to_directory_end = false;  // the headers ran out before the count: read on as counted
            continue;
        }
        unsigned char h[cdh::kSize];
        const uint64_t position = end.leading_size + at;
        if (!file.read_at(position, h, cdh::kSize)) {
            stop_status = kReaderIoError;
            break;
        }
        if (!CentralHeader::signature_at(h)) {
            stop_status = kReaderBadArchive;
            break;
        }
        // Name, extra field and comment, straight into the arena.
        const uint32_t variable = static_cast<uint32_t>(CentralHeader::name_length_at(h)) +
                                  CentralHeader::extra_length_at(h) + CentralHeader::comment_length_at(h);
        const uint64_t bytes_at = bytes.append(variable);
        if (!file.read_at(position + cdh::kSize, bytes.at(bytes_at), variable)) {
            bytes.truncate(bytes_at);
            stop_status = kReaderIoError;
            break;
        }
        Entry e;
        stop_status = parse_central_header(h, bytes.at(bytes_at + CentralHeader::name_length_at(h)), at, e);
        if (stop_status != kReaderOk) {
            bytes.truncate(bytes_at);
            break;
        }
        e.bytes_at = bytes_at;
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
        bytes.truncate(entries.empty() ? 0 : entries.back().bytes_at + entries.back().central_length() - cdh::kSize);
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
    const Entry& first = *std::min_element(
        entries.begin(), entries.end(),
        [](const Entry& a, const Entry& b) { return a.local_header_offset < b.local_header_offset; });
    // A local header whose name has the length the central header gives.
    const auto local_header_at = [&](uint64_t base) {
        unsigned char h[lfh::kSize];
        if (!file.read_at(base + first.local_header_offset, h, lfh::kSize)) return false;
        const std::optional<LocalHeader> header = LocalHeader::decode(h, sizeof h);
        return header && header->name_length == first.name_length;
    };
    if (local_header_at(shift) || !local_header_at(0)) return true;
    // The stated directory offset alone is off: the positions the model
    // holds relative to the archive proper move to the file's own.
    end.leading_size = 0;
    end.cd_offset += shift;
    headers_end += shift;
    for (Entry& e : entries) e.central_offset += shift;
    return extents.build(entries, end);
}

bool EntryExtents::build(const std::vector<Entry>& entries, const EndRecords& end) {
    directory_start_ = end.cd_offset;
    directory_end_ = directory_start_ + end.cd_size;
    entries_ = &entries;
    order_.clear();
    const auto by_offset = [&entries](uint32_t a, uint32_t b) {
        return entries[a].local_header_offset < entries[b].local_header_offset;
    };
    // Writers put the headers in directory order, so this is mostly a check.
    if (std::is_sorted(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
            return a.local_header_offset < b.local_header_offset;
        }))
        return true;
    try {
        order_.resize(entries.size());
    } catch (const std::bad_alloc&) {
        return false;
    }
    for (uint32_t i = 0; i < order_.size(); ++i) order_[i] = i;
    std::sort(order_.begin(), order_.end(), by_offset);
    return true;
}

bool EntryExtents::overlaps(uint64_t local_offset, uint64_t data_end) const {
    // The entry spans its own local header and its data.
    if (local_offset < directory_end_ && data_end > directory_start_) return true;
    const size_t count = entries_ != nullptr ? entries_->size() : 0;
    // The first header at or after local_offset.
    size_t own = 0;
    for (size_t n = count; n > 0;) {
        const size_t half = n / 2;
        if (offset(own + half) < local_offset) {
            own += half + 1;
            n -= half + 1;
        } else {
            n = half;
        }
    }
    size_t next = own;
    while (next < count && offset(next) == local_offset) ++next;
    // A header shared with another entry, or the next header inside the data.
    if (next - own > 1) return true;
    return next < count && offset(next) < data_end;
}

int32_t ArchiveModel::check_local_header(BufferedFile& file, const Entry& cd, LocalHeaderLayout& out) const {
    out = LocalHeaderLayout{};
    const uint64_t position = end.leading_size + cd.local_header_offset;
    unsigned char h[lfh::kSize];
    if (!file.read_at(position, h, lfh::kSize)) return kReaderIoError;

    const std::optional<LocalHeader> header = LocalHeader::decode(h, sizeof h);
    const LocalHeader local = header.value_or(LocalHeader{});
    const uint32_t name_length = local.name_length;
    const uint32_t extra_length = local.extra_length;
    bool ok = header.has_value();
    ok = ok && local.method == cd.method && method_known(local.method);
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
            ok = extra && file.read_at(position + lfh::kSize + name_length, extra.get(), extra_length);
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
