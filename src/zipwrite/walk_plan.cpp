#include "zipwrite/walk_plan.h"

#include <algorithm>

#include "zipread/archive_model.h"
#include "zipread/buffered_file.h"
#include "zipread/entry_name.h"
#include "zipread/format.h"
#include "zipread/records.h"

namespace oxv::zipwrite {

namespace {

class Planner {
public:
    Planner(zip::BufferedFile& in, WalkPlan& plan, uint32_t record_limit)
        : in_(in), plan_(plan), record_limit_(record_limit) {}

    PlanResult run() {
        plan_ = WalkPlan{};
        plan_.source_size = in_.size();
        if (in_.size() == 0) return PlanResult::kPlanned;
        PlanResult r = read_model();
        if (r == PlanResult::kPlanned) r = directory();
        if (r == PlanResult::kPlanned) r = local_headers();
        return r;
    }

private:
    static constexpr PlanResult kOk = PlanResult::kPlanned;
    static constexpr PlanResult kRefused = PlanResult::kRefused;
    static constexpr PlanResult kReadFailed = PlanResult::kReadFailed;

    // The archive's model, read as the reader reads it when it opens the
    // archive: the walk must rewrite the entries the host was shown.
    // (Trusting a central header at the stated offset instead took the
    // directory of an archive put in front of this one, and rewrote that.)
    // Its end record and comment must fit the file, every header it counts
    // must have been read, and they must fill the directory exactly.
    PlanResult read_model() {
        model_ = zip::ArchiveModel::read(in_);
        if (!model_) return kRefused;
        plan_.model = model_;
        const zip::EndRecords& end = model_->end;
        plan_.end_position = end.end_position;
        plan_.end_comment_length = end.comment_length;
        if (end.end_position + zip::eocd::kSize + end.comment_length > in_.size()) return kRefused;
        // With a ZIP64 record, each field of the classic record either
        // holds the saturated mark or agrees with it (the count in its low
        // 16 bits); without one, a count of 0xFFFF is one as it stands.
        if (!end.classic_agrees()) return kRefused;
        if (end.zip64()) {
            const zip::EndRecord& record = end.classic;
            plan_.count_saturated =
                record.entries_this_disk == zip::kZip64Mark16 || record.entries_total == zip::kZip64Mark16;
            plan_.size_saturated = record.central_dir_size == zip::kZip64Mark32;
            plan_.offset_saturated = record.central_dir_offset == zip::kZip64Mark32;
            plan_.zip64_end = end.records_start;
            plan_.locator_position = end.locator_position();
            plan_.zip64_end_length = plan_.locator_position - *plan_.zip64_end;
        }
        base_ = end.leading_size;
        if (!model_->complete() || !model_->headers_fill_directory()) return kRefused;
        return kOk;
    }

    // The directory's entries, from the model. Its offset counts from the
    // start of the archive proper: every record sits `base` bytes later than
    // its offset says. Names come from the model's bytes; only those that
    // can list otherwise than they are stored keep a listed name.
    PlanResult directory() {
        const zip::EndRecords& end = model_->end;
        plan_.base = base_;
        plan_.directory_start = end.directory_start();
        plan_.directory_end = plan_.directory_start + end.cd_size;
        plan_.entries.resize(model_->entries.size());
        for (size_t i = 0; i < model_->entries.size(); ++i) {
            const zip::Entry& e = model_->entries[i];
            // A local header, with its fixed part at least, before the directory.
            if (plan_.local_position(i) + zip::lfh::kSize > plan_.directory_start) return kRefused;
            if (!zip::name_may_be_utf8(e.version_made_by, e.flags, e.extra_length)) continue;
            const std::string_view stored = plan_.stored_name(i);
            if (e.extra_length == 0 && !zip::has_non_ascii(stored.data(), stored.size())) continue;
            std::string listed = zip::listed_name(model_->bytes, e);
            if (listed != stored) plan_.entries[i].listed_name = std::move(listed);
        }
        stand_ins();
        return kOk;
    }

    // Entries whose names cannot be placed are matched under the stand-ins
    // the listing shows for them (their stored names are copied as they
    // are), so that the host's records select them.
    void stand_ins() {
        const auto listed = [this](size_t i) {
            const zip::Entry& e = model_->entries[i];
            const std::string_view name = plan_.match_name(i);
            return zip::ListedEntryName{name, zip::lists_as_folder(name, e.external_attributes, e.uncompressed_size)};
        };
        size_t first = 0;
        for (; first < plan_.entries.size(); ++first)
            if (const zip::ListedEntryName e = listed(first); !zip::name_placeable(e.name, e.folder)) break;
        if (first == plan_.entries.size()) return;
        std::vector<zip::ListedEntryName> names(plan_.entries.size());
        for (size_t i = 0; i < names.size(); ++i) names[i] = listed(i);
        // Every stand-in is chosen before one is stored: `names` views the
        // listed names they replace.
        auto chosen = zip::stand_in_names(names, record_limit_);
        for (auto& [i, stand_in] : chosen) plan_.entries[i].listed_name = std::move(stand_in);
    }

    // Each entry's extent, from its local header's lengths and the
    // directory's size, must end before the next local header (or the
    // directory) begins.
    PlanResult local_headers() {
        std::vector<uint32_t>& order = plan_.by_local;
        order.resize(plan_.entries.size());
        for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
        const auto by_position = [this](uint32_t a, uint32_t b) {
            return plan_.local_position(a) < plan_.local_position(b);
        };
        // In order already when the directory lists the entries in the order
        // of their local headers, as nearly every zipper does.
        if (!std::is_sorted(order.begin(), order.end(), by_position))
            std::stable_sort(order.begin(), order.end(), by_position);
        plan_.leading_end = order.empty() ? plan_.directory_start : plan_.local_position(order[0]);

        for (size_t k = 0; k < order.size(); ++k) {
            PlannedEntry& entry = plan_.entries[order[k]];
            const uint64_t position = plan_.local_position(order[k]);
            const uint64_t next = k + 1 < order.size() ? plan_.local_position(order[k + 1]) : plan_.directory_start;
            if (next == position) return kRefused;  // two entries, one local header
            unsigned char bytes[zip::lfh::kSize];
            if (!in_.read_at(position, bytes, sizeof bytes)) return kReadFailed;
            const std::optional<zip::LocalHeader> header = zip::LocalHeader::decode(bytes, sizeof bytes);
            if (!header) return kRefused;
            entry.local_name_length = header->name_length;
            const uint32_t extra_length = header->extra_length;
            const uint64_t data = position + zip::lfh::kSize + entry.local_name_length + extra_length;
            const zip::Entry& central = model_->entries[order[k]];
            const uint64_t end = data + central.compressed_size;
            if (end > next) return kRefused;
            if ((header->flags & zip::kFlagDataDescriptor) != 0) {
                const PlanResult r = descriptor_fits(end, next, central.crc32);
                if (r != kOk) return r;
            }
            entry.span_end = next;
        }
        return kOk;
    }

    // Whether the entry's data descriptor fits before the next record: 12
    // bytes, or 16 with the signature (20 or 24 with the 8-byte sizes that
    // belong after a local header with a ZIP64 field, but not every writer
    // gives them; the copy takes the span to the next record whole, so the
    // shortest form of each decides). A descriptor without signature whose
    // CRC happens to equal the signature is told apart by the CRC the
    // directory holds, which then follows.
    PlanResult descriptor_fits(uint64_t at, uint64_t next, uint32_t crc) {
        using zip::DataDescriptor;
        if (next - at < DataDescriptor::length(false, false)) return kRefused;
        unsigned char words[8];
        if (!in_.read_at(at, words, sizeof words)) return kReadFailed;
        const bool signature = DataDescriptor::signature_at(words) &&
                               (crc != zip::descriptor::kSignature || DataDescriptor::crc32_at(words, true) == crc);
        return at + DataDescriptor::length(signature, false) <= next ? kOk : kRefused;
    }

    zip::BufferedFile& in_;
    WalkPlan& plan_;
    uint32_t record_limit_;  // the longest name the host's records hold
    std::shared_ptr<const zip::ArchiveModel> model_;
    uint64_t base_ = 0;
};

}  // namespace

// Where the central header leaves its local header offset to its ZIP64
// field, when a field of the header is saturated and it has one.
PlannedZip64 planned_zip64(const zip::Entry& e) {
    using zip::Entry;
    PlannedZip64 out;
    const bool sizes[2] = {(e.saturated & Entry::kSaturatedUncompressed) != 0,
                           (e.saturated & Entry::kSaturatedCompressed) != 0};
    out.extra_length = e.extra_length;
    out.offset_saturated = (e.saturated & Entry::kSaturatedOffset) != 0;
    out.disk_saturated = (e.saturated & Entry::kSaturatedDisk) != 0;
    if (e.saturated == 0 || e.zip64_at == Entry::kNoRecord) return out;
    out.record = e.zip64_at;
    out.sizes_before_offset[0] = sizes[0];
    out.sizes_before_offset[1] = sizes[1];
    out.offset_value = static_cast<uint16_t>(zip::zip64_offset_value_at(sizes[0], sizes[1]));
    return out;
}

PlanResult make_walk_plan(zip::BufferedFile& in, WalkPlan& plan, uint32_t record_limit) {
    return Planner(in, plan, record_limit).run();
}

}  // namespace oxv::zipwrite
