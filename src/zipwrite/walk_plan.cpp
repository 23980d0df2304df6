#include "zipwrite/walk_plan.h"

#include <algorithm>

#include "zipread/archive_reader.h"
#include "zipread/buffered_file.h"
#include "zipread/entry_name.h"
#include "zipread/format.h"

namespace oxv::zipwrite {

namespace {

using zip::load_u16;
using zip::load_u32;


// The data descriptor after the data of an entry with flag bit 3: CRC,
// compressed size and uncompressed size, 32 bits each (64 for the sizes
// after a local header with a ZIP64 extra field), optionally preceded by
// this signature (which most writers add).
constexpr uint32_t kDescriptorSignature = 0x08074B50;
constexpr uint32_t kDescriptorSize = 12;
constexpr uint32_t kZip64SizesExtra = 8;

// True when an extra field holds a ZIP64 extended information block.
bool has_zip64_extra(const unsigned char* extra, uint32_t length) {
    zip::ExtraRecord record;
    return zip::find_extra(extra, length, zip::kZip64ExtraId, record);
}

class Planner {
public:
    Planner(SourceReader& in, WalkPlan& plan) : in_(in), plan_(plan) {}

    PlanResult run() {
        plan_ = WalkPlan{};
        plan_.source_size = in_.size();
        if (in_.size() == 0) return PlanResult::kPlanned;
        PlanResult r = end_record();
        if (r == PlanResult::kPlanned) r = locate();
        if (r == PlanResult::kPlanned) r = directory();
        if (r == PlanResult::kPlanned) r = local_headers();
        return r;
    }

private:
    static constexpr PlanResult kOk = PlanResult::kPlanned;
    static constexpr PlanResult kRefused = PlanResult::kRefused;
    static constexpr PlanResult kReadFailed = PlanResult::kReadFailed;

    // The last end record signature in the window that the longest comment
    // leaves, whose record and comment then fit the file (as the reader
    // takes it: a signature in the last 21 bytes makes the file no archive).
    PlanResult end_record() {
        const uint64_t size = in_.size();
        if (size < zip::eocd::kSize) return kRefused;
        const uint64_t tail_start = size > kEndRecordWindow ? size - kEndRecordWindow : 0;
        std::vector<unsigned char> tail(size - tail_start);
        if (!in_.read_at(tail_start, tail.data(), static_cast<uint32_t>(tail.size()))) return kReadFailed;
        const int64_t found = zip::eocd::last_signature(tail.data(), static_cast<uint32_t>(tail.size()));
        if (found < 0 || tail.size() - static_cast<size_t>(found) < zip::eocd::kSize) return kRefused;
        const unsigned char* record = &tail[static_cast<size_t>(found)];
        plan_.end_position = tail_start + static_cast<uint64_t>(found);
        plan_.end_comment_length = load_u16(record + zip::eocd::kCommentLength);
        if (plan_.end_position + zip::eocd::kSize + plan_.end_comment_length > size) return kRefused;
        entries_this_disk_ = load_u16(record + zip::eocd::kEntriesThisDisk);
        entries_total_ = load_u16(record + zip::eocd::kEntriesTotal);
        cd_size_ = load_u32(record + zip::eocd::kCentralDirSize);
        cd_offset_ = load_u32(record + zip::eocd::kCentralDirOffset);
        return kOk;
    }

    // Where the directory lies and what is in front of it, as the reader
    // finds them when it opens the archive: the walk must rewrite the
    // entries the host was shown. (Trusting a central header at the stated
    // offset instead took the directory of an archive put in front of this
    // one, and rewrote that.) The ZIP64 end record the reader found, when
    // there is one, lies between the directory and its locator, which is
    // right before the end record.
    PlanResult locate() {
        constexpr uint32_t kBlock = 4096;
        zip::BufferedFile file;
        if (!file.attach(in_.file().duplicate(), in_.size(), kBlock)) return kReadFailed;
        zip::DirectoryLocation where;
        const bool found = zip::locate_directory(file, where);
        in_.forget_position();
        if (!found || where.end_position != plan_.end_position) return kRefused;
        base_ = where.leading_size;
        // With a ZIP64 record, each field of the classic record either
        // holds the saturated mark or agrees with it (the count in its low
        // 16 bits); without one, a count of 0xFFFF is one as it stands.
        if (where.zip64()) {
            plan_.count_saturated = entries_this_disk_ == zip::kZip64Mark16 || entries_total_ == zip::kZip64Mark16;
            plan_.size_saturated = cd_size_ == zip::kZip64Mark32;
            plan_.offset_saturated = cd_offset_ == zip::kZip64Mark32;
            if (!plan_.count_saturated && (entries_this_disk_ != entries_total_ || entries_total_ != (where.entries & 0xFFFF)))
                return kRefused;
            if ((!plan_.size_saturated && cd_size_ != where.cd_size) ||
                (!plan_.offset_saturated && cd_offset_ != where.cd_offset))
                return kRefused;
            plan_.zip64_end = where.records_start;
            plan_.locator_position = plan_.end_position - zip::zip64_locator::kSize;
            plan_.zip64_end_length = plan_.locator_position - *plan_.zip64_end;
            zip64_entries_ = where.entries;
        } else if (where.cd_offset != cd_offset_ || where.cd_size != cd_size_) {
            return kRefused;
        }
        cd_offset64_ = where.cd_offset;
        cd_size64_ = where.cd_size;
        return kOk;
    }

    // The directory ends where the tail's records begin. Its offset counts
    // from the start of the archive proper: every record sits `base` bytes
    // later than its offset says.
    PlanResult directory() {
        const uint64_t records = plan_.zip64_end ? *plan_.zip64_end : plan_.end_position;
        if (cd_offset64_ + cd_size64_ + base_ != records) return kRefused;
        plan_.directory_start = cd_offset64_ + base_;
        plan_.directory_end = plan_.directory_start + cd_size64_;

        // The headers must fill the directory exactly and be as many as the
        // end record counts (in 16 bits: some zippers count on past 65535
        // without ZIP64).
        in_.go_to(plan_.directory_start);
        unsigned char header[zip::cdh::kSize];
        while (in_.position() < plan_.directory_end) {
            const uint64_t at = in_.position();
            if (plan_.directory_end - at < zip::cdh::kSize) return kRefused;
            if (!in_.read(header, sizeof header)) return kReadFailed;
            if (load_u32(header) != zip::cdh::kSignature) return kRefused;
            const uint32_t name_length = load_u16(header + zip::cdh::kNameLength);
            const uint32_t extra_length = load_u16(header + zip::cdh::kExtraLength);
            const uint32_t length =
                zip::cdh::kSize + name_length + extra_length + load_u16(header + zip::cdh::kCommentLength);
            if (length > plan_.directory_end - at) return kRefused;
            PlannedEntry entry{at, length, std::string(name_length, '\0'), {}, 0, 0, 0, {}};
            if (!in_.read(entry.central_name.data(), name_length)) return kReadFailed;
            zip::Zip64Values values;
            values.compressed_size = load_u32(header + zip::cdh::kCompressedSize);
            values.uncompressed_size = load_u32(header + zip::cdh::kUncompressedSize);
            values.local_header_offset = load_u32(header + zip::cdh::kLocalHeaderOffset);
            values.disk_start = load_u16(header + zip::cdh::kDiskStart);
            const PlanResult r = central_zip64(extra_length, values, entry.zip64);
            if (r != kOk) return r;
            // A local header, with its fixed part at least, before the directory.
            const uint64_t local = values.local_header_offset + base_;
            if (values.local_header_offset > zip::BufferedFile::kMaxPosition ||
                values.compressed_size > zip::BufferedFile::kMaxPosition ||
                values.uncompressed_size > zip::BufferedFile::kMaxPosition ||
                local + zip::lfh::kSize > plan_.directory_start)
                return kRefused;
            entry.local_position = local;
            if (zip::name_may_be_utf8(load_u16(header + zip::cdh::kVersionMadeBy), load_u16(header + zip::cdh::kFlags),
                                      extra_length) &&
                (extra_length != 0 || zip::has_non_ascii(entry.central_name.data(), name_length))) {
                // The extra field from its start (the ZIP64 check may have read it).
                std::string variable = entry.central_name;
                variable.resize(name_length + extra_length);
                in_.go_to(at + zip::cdh::kSize + name_length);
                if (!in_.read(variable.data() + name_length, extra_length)) return kReadFailed;
                entry.listed_name = zip::listed_name(
                    zip::central_name_fields(header, reinterpret_cast<const unsigned char*>(variable.data())));
            }
            in_.go_to(at + length);
            plan_.entries.push_back(std::move(entry));
            sizes_.push_back(values.compressed_size);
            crcs_.push_back(load_u32(header + zip::cdh::kCrc32));
        }
        // As many headers as the records count: the ZIP64 record in full,
        // the classic record in 16 bits (some zippers count on past 65535
        // without ZIP64, as the reader knows).
        const uint64_t count = plan_.entries.size();
        if (plan_.zip64_end ? count != zip64_entries_
                            : entries_this_disk_ != (count & 0xFFFF) || entries_total_ != (count & 0xFFFF))
            return kRefused;
        return kOk;
    }

    // Reads the ZIP64 field of the central header whose extra field is
    // next in the source, when a field of the header is saturated, and
    // notes where it holds the local header offset.
    PlanResult central_zip64(uint32_t extra_length, zip::Zip64Values& values, PlannedZip64& out) {
        const bool sizes[2] = {values.uncompressed_size == zip::kZip64Mark32, values.compressed_size == zip::kZip64Mark32};
        out.extra_length = static_cast<uint16_t>(extra_length);
        out.offset_saturated = values.local_header_offset == zip::kZip64Mark32;
        out.disk_saturated = values.disk_start == zip::kZip64Mark16;
        if (!sizes[0] && !sizes[1] && !out.offset_saturated && !out.disk_saturated) return kOk;
        extra_.resize(extra_length);
        if (!in_.read(extra_.data(), extra_length)) return kReadFailed;
        zip::ExtraRecord record;
        if (!zip::find_extra(extra_.data(), extra_length, zip::kZip64ExtraId, record)) return kOk;
        // The reader refuses an entry whose field is too short: so does this.
        if (!zip::apply_zip64_extra(record.value, record.size, values)) return kRefused;
        out.record = static_cast<uint16_t>(record.value - 4 - extra_.data());
        out.sizes_before_offset[0] = sizes[0];
        out.sizes_before_offset[1] = sizes[1];
        out.offset_value = static_cast<uint16_t>(8 * (sizes[0] + sizes[1]));
        return kOk;
    }

    // Each entry's extent, from its local header's lengths and the
    // directory's size, must end before the next local header (or the
    // directory) begins.
    PlanResult local_headers() {
        std::vector<uint32_t>& order = plan_.by_local;
        order.resize(plan_.entries.size());
        for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
        const auto by_position = [this](uint32_t a, uint32_t b) {
            return plan_.entries[a].local_position < plan_.entries[b].local_position;
        };
        // In order already when the directory lists the entries in the order
        // of their local headers, as nearly every zipper does.
        if (!std::is_sorted(order.begin(), order.end(), by_position))
            std::stable_sort(order.begin(), order.end(), by_position);
        plan_.leading_end = order.empty() ? plan_.directory_start : plan_.entries[order[0]].local_position;

        for (size_t k = 0; k < order.size(); ++k) {
            PlannedEntry& entry = plan_.entries[order[k]];
            const uint64_t next =
                k + 1 < order.size() ? plan_.entries[order[k + 1]].local_position : plan_.directory_start;
            if (next == entry.local_position) return kRefused;  // two entries, one local header
            unsigned char header[zip::lfh::kSize];
            if (!in_.read_at(entry.local_position, header, sizeof header)) return kReadFailed;
            if (load_u32(header) != zip::lfh::kSignature) return kRefused;
            entry.local_name_length = load_u16(header + zip::lfh::kNameLength);
            const uint32_t extra_length = load_u16(header + zip::lfh::kExtraLength);
            const uint64_t data = entry.local_position + zip::lfh::kSize + entry.local_name_length + extra_length;
            uint64_t end = data + sizes_[order[k]];
            if (end > next) return kRefused;
            if ((load_u16(header + zip::lfh::kFlags) & zip::kFlagDataDescriptor) != 0) {
                std::vector<unsigned char> extra(extra_length);
                if (!in_.read_at(data - extra_length, extra.data(), extra_length)) return kReadFailed;
                uint32_t length = 0;
                const PlanResult r = descriptor_length(end, next, crcs_[order[k]],
                                                       has_zip64_extra(extra.data(), extra_length), length);
                if (r != kOk) return r;
                end += length;
            }
            entry.span_end = next;
        }
        return kOk;
    }

    // 12 bytes, or 16 with the signature; 20 or 24 with 8-byte sizes, which
    // belong after a local header with a ZIP64 extra field but not every
    // writer gives: the length that ends at the next record is the one. A
    // descriptor without signature whose CRC happens to equal the signature
    // is told apart by the CRC the directory holds, which then follows.
    PlanResult descriptor_length(uint64_t at, uint64_t next, uint32_t crc, bool zip64_sizes, uint32_t& length) {
        if (next - at < kDescriptorSize) return kRefused;
        unsigned char words[8];
        if (!in_.read_at(at, words, sizeof words)) return kReadFailed;
        const bool signature =
            load_u32(words) == kDescriptorSignature && (crc != kDescriptorSignature || load_u32(words + 4) == crc);
        length = kDescriptorSize + (signature ? 4 : 0);
        if (zip64_sizes && at + length != next && at + length + kZip64SizesExtra == next) length += kZip64SizesExtra;
        return at + length <= next ? kOk : kRefused;
    }

    SourceReader& in_;
    WalkPlan& plan_;
    uint32_t entries_this_disk_ = 0, entries_total_ = 0, cd_size_ = 0, cd_offset_ = 0;
    uint64_t cd_size64_ = 0, cd_offset64_ = 0, zip64_entries_ = 0;
    uint64_t base_ = 0;
    std::vector<uint64_t> sizes_;  // compressed size, parallel to the entries
    std::vector<uint32_t> crcs_;   // CRC, the same
    std::vector<unsigned char> extra_;
};

}  // namespace

PlanResult make_walk_plan(SourceReader& in, WalkPlan& plan) { return Planner(in, plan).run(); }

}  // namespace oxv::zipwrite
