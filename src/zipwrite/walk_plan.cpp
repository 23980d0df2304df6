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
    // its offset says.
    PlanResult directory() {
        const zip::EndRecords& end = model_->end;
        plan_.directory_start = end.directory_start();
        plan_.directory_end = plan_.directory_start + end.cd_size;
        plan_.entries.reserve(model_->entries.size());
        std::string variable;
        for (const zip::Entry& e : model_->entries) {
            const uint64_t at = base_ + e.central_offset;
            PlannedEntry entry{at, e.central_length(), std::string(e.name_length, '\0'), {}, 0, 0, 0, {}};
            // A local header, with its fixed part at least, before the directory.
            const uint64_t local = e.local_header_offset + base_;
            if (local + zip::lfh::kSize > plan_.directory_start) return kRefused;
            entry.local_position = local;
            entry.zip64 = planned_zip64(e);
            const bool listed = zip::name_may_be_utf8(e.version_made_by, e.flags, e.extra_length);
            variable.resize(e.name_length + (listed ? e.extra_length : 0));
            if (!in_.read_at(at + zip::cdh::kSize, variable.data(), static_cast<uint32_t>(variable.size())))
                return kReadFailed;
            entry.central_name.assign(variable, 0, e.name_length);
            if (listed && (e.extra_length != 0 || zip::has_non_ascii(variable.data(), e.name_length))) {
                const auto* name = reinterpret_cast<const unsigned char*>(variable.data());
                entry.listed_name = zip::listed_name(
                    zip::NameFields{e.version_made_by, e.flags, name, e.name_length, name + e.name_length, e.extra_length});
            }
            plan_.entries.push_back(std::move(entry));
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
            // To its first NUL, as the name is listed.
            const std::string_view name = plan_.entries[i].match_name().c_str();
            return zip::ListedEntryName{name, zip::lists_as_folder(name, e.external_attributes, e.uncompressed_size)};
        };
        size_t first = 0;
        for (; first < plan_.entries.size(); ++first)
            if (const zip::ListedEntryName e = listed(first); !zip::name_placeable(e.name, e.folder)) break;
        if (first == plan_.entries.size()) return;
        std::vector<zip::ListedEntryName> names(plan_.entries.size());
        for (size_t i = 0; i < names.size(); ++i) names[i] = listed(i);
        for (auto& [i, stand_in] : zip::stand_in_names(names, record_limit_)) plan_.entries[i].listed_name = std::move(stand_in);
    }

    // Where the central header leaves its local header offset to its ZIP64
    // field, when a field of the header is saturated and it has one.
    static PlannedZip64 planned_zip64(const zip::Entry& e) {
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
            unsigned char bytes[zip::lfh::kSize];
            if (!in_.read_at(entry.local_position, bytes, sizeof bytes)) return kReadFailed;
            const std::optional<zip::LocalHeader> header = zip::LocalHeader::decode(bytes, sizeof bytes);
            if (!header) return kRefused;
            entry.local_name_length = header->name_length;
            const uint32_t extra_length = header->extra_length;
            const uint64_t data = entry.local_position + zip::lfh::kSize + entry.local_name_length + extra_length;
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

PlanResult make_walk_plan(zip::BufferedFile& in, WalkPlan& plan, uint32_t record_limit) {
    return Planner(in, plan, record_limit).run();
}

}  // namespace oxv::zipwrite
