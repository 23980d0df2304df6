#include "zipwrite/walk_layout.h"

#include <cstring>
#include <optional>
#include <string>

#include "zipread/entry_name.h"
#include "zipread/records.h"
#include "zipwrite/header_patch.h"
#include "zipwrite/names.h"
#include "zipwrite/zip64_records.h"

namespace oxv::zipwrite {

bool rewrites(const unsigned char* name, uint32_t length) {
    const bool drive = length > 2 && name[1] == ':' && ((name[0] | 0x20) >= 'a' && (name[0] | 0x20) <= 'z');
    return std::memchr(name, '\\', length) != nullptr || drive;
}

namespace {

// Whether the entry's listed name comes from its Unicode Path field.
bool named_by_unicode_path(const WalkPlan& plan, size_t i) {
    return zip::choose_name(zip::name_fields(plan.model->bytes, plan.entry(i))).source == zip::NameSource::kUnicodePath;
}

// The new headers of an entry to be renamed, from its central header in
// the model and its local header's extra field, read from the source.
// False when a read fails or the new name cannot be stored.
bool plan_rename(zip::BufferedFile& in, const WalkPlan& plan, size_t i, const char* new_name,
                 std::vector<unsigned char>& buffer, RenamedEntry& out) {
    const uint64_t position = plan.local_position(i);
    unsigned char bytes[zip::lfh::kSize];
    if (!in.read_at(position, bytes, sizeof bytes)) return false;
    // The plan found the local header where it is read again.
    const std::optional<zip::LocalHeader> local = zip::LocalHeader::decode(bytes, sizeof bytes);
    if (!local) return false;
    out.old_local_extra = local->extra_length;
    buffer.resize(out.old_local_extra);
    if (!in.read_at(position + zip::lfh::kSize + local->name_length, buffer.data(), out.old_local_extra)) return false;
    const zip::Entry& e = plan.entry(i);
    out.old_central_extra = e.extra_length;
    std::string stored(new_name);
    rewrite_entry_name(stored.data(), static_cast<uint32_t>(stored.size()));
    return renamed_headers(stored, e.flags, buffer.data(), out.old_local_extra, plan.model->bytes.extra(e),
                           out.old_central_extra, out.headers);
}

}  // namespace

bool lay_out(zip::BufferedFile& in, const WalkPlan& plan, const Selection& matcher, uint64_t start,
             WalkLayout& layout) {
    layout.match = matcher.match;
    layout.match.resize(plan.entries.size());
    layout.new_local.assign(plan.entries.size(), 0);
    layout.renamed.assign(plan.entries.size(), -1);
    layout.name_kept.assign(plan.entries.size(), false);
    if (matcher.rename) {
        std::vector<unsigned char> buffer;
        for (size_t i = 0; i < plan.entries.size(); ++i) {
            if (layout.match[i] == 0) {
                const std::string_view name = plan.stored_name(i);
                if (rewrites(reinterpret_cast<const unsigned char*>(name.data()), static_cast<uint32_t>(name.size())))
                    layout.name_kept[i] = named_by_unicode_path(plan, i);
                continue;
            }
            RenamedEntry renamed;
            if (!plan_rename(in, plan, i, matcher.new_names[layout.match[i] - 1], buffer, renamed)) return false;
            layout.renamed[i] = static_cast<int32_t>(layout.renames.size());
            layout.renames.push_back(std::move(renamed));
        }
    }
    // How much longer (or shorter) a renamed entry's headers become.
    const auto local_growth = [&](size_t i, uint32_t name_length) -> int64_t {
        if (layout.renamed[i] < 0) return 0;
        const RenamedEntry& r = layout.renames[static_cast<size_t>(layout.renamed[i])];
        return static_cast<int64_t>(r.headers.name.size() + r.headers.local_extra.size()) - name_length -
               r.old_local_extra;
    };
    const auto central_growth = [&](size_t i, uint32_t name_length) -> int64_t {
        if (layout.renamed[i] < 0) return 0;
        const RenamedEntry& r = layout.renames[static_cast<size_t>(layout.renamed[i])];
        return static_cast<int64_t>(r.headers.name.size() + r.headers.central_extra.size()) - name_length -
               r.old_central_extra;
    };

    uint64_t position = start + plan.leading_end;
    for (uint32_t i : plan.by_local) {
        if (leaves_out(matcher, layout.match[i])) continue;
        ++layout.written;
        if (position >= zip::kZip64Mark32 && offset_unplaceable(plan.entry(i))) return false;
        layout.new_local[i] = position;
        position += plan.entries[i].span_end - plan.local_position(i);
        position += local_growth(i, plan.entries[i].local_name_length);
    }
    uint64_t directory_size = 0;
    for (size_t i = 0; i < plan.entries.size(); ++i) {
        const zip::Entry& e = plan.entry(i);
        if (leaves_out(matcher, layout.match[i])) continue;
        const uint32_t growth = zip64_growth(e, layout.new_local[i]);
        directory_size += e.central_length() + central_growth(i, e.name_length) + growth;
        const size_t extra_length = layout.renamed[i] < 0
                                        ? e.extra_length
                                        : layout.renames[static_cast<size_t>(layout.renamed[i])].headers.central_extra.size();
        if (extra_length + growth > 0xFFFF) return false;
    }
    layout.directory_offset = layout.written != 0 ? position : 0;
    layout.directory_size = directory_size;
    position += directory_size;
    // Counted in 16 bits, the directory placed in 32: beyond them the end
    // record saturates and a ZIP64 end record holds the values. Only then:
    // the source's goes where the result's values fit (readers refuse an
    // archive of no entries that keeps one, and the classic record says it
    // all).
    layout.zip64_end = end_needs_zip64(layout.written, layout.directory_size, layout.directory_offset);
    layout.zip64_end_offset = position + (plan.zip64_end.value_or(plan.end_position) - plan.directory_end);
    return true;
}

}  // namespace oxv::zipwrite
