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

// What ZIP64 leaves in a field too small for its value.
constexpr uint32_t kZip64Size = 0xFFFFFFFFu;
constexpr uint32_t kZip64Count = 0xFFFF;

// True when an extra field holds a ZIP64 extended information block.
bool has_zip64_extra(const unsigned char* extra, uint32_t length) {
    for (uint32_t at = 0; at + 4 <= length; at += 4 + load_u16(extra + at + 2))
        if (load_u16(extra + at) == zip::kZip64ExtraId) return true;
    return false;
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
        const uint32_t size = in_.size();
        if (size < zip::eocd::kSize) return kRefused;
        const uint32_t tail_start = size > kEndRecordWindow ? size - kEndRecordWindow : 0;
        std::vector<unsigned char> tail(size - tail_start);
        if (!in_.read_at(tail_start, tail.data(), static_cast<uint32_t>(tail.size()))) return kReadFailed;
        const int64_t found = zip::eocd::last_signature(tail.data(), static_cast<uint32_t>(tail.size()));
        if (found < 0 || tail.size() - static_cast<size_t>(found) < zip::eocd::kSize) return kRefused;
        const unsigned char* record = &tail[static_cast<size_t>(found)];
        plan_.end_position = tail_start + static_cast<uint32_t>(found);
        plan_.end_comment_length = load_u16(record + zip::eocd::kCommentLength);
        if (static_cast<uint64_t>(plan_.end_position) + zip::eocd::kSize + plan_.end_comment_length > size)
            return kRefused;
        entries_this_disk_ = load_u16(record + zip::eocd::kEntriesThisDisk);
        entries_total_ = load_u16(record + zip::eocd::kEntriesTotal);
        cd_size_ = load_u32(record + zip::eocd::kCentralDirSize);
        cd_offset_ = load_u32(record + zip::eocd::kCentralDirOffset);
        if (cd_size_ == kZip64Size || cd_offset_ == kZip64Size) return kRefused;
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
        if (!found || where.end_position != plan_.end_position || where.cd_offset != cd_offset_ ||
            where.cd_size != cd_size_)
            return kRefused;
        base_ = static_cast<uint32_t>(where.leading_size);
        // A count of 0xFFFF is one as it stands, but left to the ZIP64
        // record when there is one.
        const bool zip64 = where.records_start != where.end_position;
        if (zip64 && (entries_this_disk_ == kZip64Count || entries_total_ == kZip64Count)) return kRefused;
        if (zip64) {
            plan_.zip64_end = static_cast<uint32_t>(where.records_start);
            plan_.locator_position = plan_.end_position - zip::zip64_locator::kSize;
            plan_.zip64_end_length = plan_.locator_position - *plan_.zip64_end;
        }
        return kOk;
    }

    // The directory ends where the tail's records begin. Its offset counts
    // from the start of the archive proper: every record sits `base` bytes
    // later than its offset says.
    PlanResult directory() {
        const uint32_t records = plan_.zip64_end ? *plan_.zip64_end : plan_.end_position;
        if (static_cast<uint64_t>(cd_offset_) + cd_size_ + base_ != records) return kRefused;
        plan_.directory_start = cd_offset_ + base_;
        plan_.directory_end = plan_.directory_start + cd_size_;

        // The headers must fill the directory exactly and be as many as the
        // end record counts (in 16 bits: some zippers count on past 65535
        // without ZIP64).
        in_.go_to(plan_.directory_start);
        unsigned char header[zip::cdh::kSize];
        while (in_.position() < plan_.directory_end) {
            const uint32_t at = in_.position();
            if (plan_.directory_end - at < zip::cdh::kSize) return kRefused;
            if (!in_.read(header, sizeof header)) return kReadFailed;
            if (load_u32(header) != zip::cdh::kSignature) return kRefused;
            const uint32_t name_length = load_u16(header + zip::cdh::kNameLength);
            const uint32_t length = zip::cdh::kSize + name_length + load_u16(header + zip::cdh::kExtraLength) +
                                    load_u16(header + zip::cdh::kCommentLength);
            if (length > plan_.directory_end - at) return kRefused;
            const uint32_t compressed_size = load_u32(header + zip::cdh::kCompressedSize);
            const uint32_t stored_offset = load_u32(header + zip::cdh::kLocalHeaderOffset);
            if (compressed_size == kZip64Size || load_u32(header + zip::cdh::kUncompressedSize) == kZip64Size ||
                stored_offset == kZip64Size)
                return kRefused;
            // A local header, with its fixed part at least, before the directory.
            const uint64_t local = static_cast<uint64_t>(stored_offset) + base_;
            if (local + zip::lfh::kSize > plan_.directory_start) return kRefused;
            PlannedEntry entry{at, length, std::string(name_length, '\0'), {}, static_cast<uint32_t>(local), 0, 0};
            if (!in_.read(entry.central_name.data(), name_length)) return kReadFailed;
            if (zip::name_may_be_utf8(load_u16(header + zip::cdh::kVersionMadeBy), load_u16(header + zip::cdh::kFlags),
                                      load_u16(header + zip::cdh::kExtraLength)) &&
                (load_u16(header + zip::cdh::kExtraLength) != 0 ||
                 zip::has_non_ascii(entry.central_name.data(), name_length))) {
                std::string variable = entry.central_name;
                variable.resize(name_length + load_u16(header + zip::cdh::kExtraLength));
                if (!in_.read(variable.data() + name_length, static_cast<uint32_t>(variable.size() - name_length)))
                    return kReadFailed;
                entry.listed_name = zip::listed_name(
                    zip::central_name_fields(header, reinterpret_cast<const unsigned char*>(variable.data())));
            }
            in_.go_to(at + length);
            plan_.entries.push_back(std::move(entry));
            sizes_.push_back(compressed_size);
            crcs_.push_back(load_u32(header + zip::cdh::kCrc32));
        }
        const uint32_t count = static_cast<uint32_t>(plan_.entries.size() & 0xFFFF);
        if (entries_this_disk_ != count || entries_total_ != count) return kRefused;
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
            const uint32_t next =
                k + 1 < order.size() ? plan_.entries[order[k + 1]].local_position : plan_.directory_start;
            if (next == entry.local_position) return kRefused;  // two entries, one local header
            unsigned char header[zip::lfh::kSize];
            if (!in_.read_at(entry.local_position, header, sizeof header)) return kReadFailed;
            if (load_u32(header) != zip::lfh::kSignature) return kRefused;
            entry.local_name_length = load_u16(header + zip::lfh::kNameLength);
            const uint32_t extra_length = load_u16(header + zip::lfh::kExtraLength);
            const uint64_t data = static_cast<uint64_t>(entry.local_position) + zip::lfh::kSize +
                                  entry.local_name_length + extra_length;
            uint64_t end = data + sizes_[order[k]];
            if (end > next) return kRefused;
            if ((load_u16(header + zip::lfh::kFlags) & zip::kFlagDataDescriptor) != 0) {
                std::vector<unsigned char> extra(extra_length);
                if (!in_.read_at(static_cast<uint32_t>(data - extra_length), extra.data(), extra_length))
                    return kReadFailed;
                uint32_t length = 0;
                const PlanResult r = descriptor_length(static_cast<uint32_t>(end), next, crcs_[order[k]],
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
    PlanResult descriptor_length(uint32_t at, uint32_t next, uint32_t crc, bool zip64_sizes, uint32_t& length) {
        if (next - at < kDescriptorSize) return kRefused;
        unsigned char words[8];
        if (!in_.read_at(at, words, sizeof words)) return kReadFailed;
        const bool signature =
            load_u32(words) == kDescriptorSignature && (crc != kDescriptorSignature || load_u32(words + 4) == crc);
        length = kDescriptorSize + (signature ? 4 : 0);
        if (zip64_sizes && at + length != next && at + length + kZip64SizesExtra == next) length += kZip64SizesExtra;
        return static_cast<uint64_t>(at) + length <= next ? kOk : kRefused;
    }

    SourceReader& in_;
    WalkPlan& plan_;
    uint32_t entries_this_disk_ = 0, entries_total_ = 0, cd_size_ = 0, cd_offset_ = 0;
    uint32_t base_ = 0;
    std::vector<uint32_t> sizes_, crcs_;  // compressed size and CRC, parallel to the entries
};

}  // namespace

PlanResult make_walk_plan(SourceReader& in, WalkPlan& plan) { return Planner(in, plan).run(); }

}  // namespace oxv::zipwrite
