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

// Whether the entry's listed name comes from its Unicode Path field; none
// when its central header cannot be read.
std::optional<bool> named_by_unicode_path(zip::BufferedFile& in, const PlannedEntry& e, std::vector<unsigned char>& buffer) {
    buffer.resize(e.central_length);
    if (!in.read_at(e.central_position, buffer.data(), e.central_length)) return std::nullopt;
    return zip::choose_name(zip::central_name_fields(buffer.data(), buffer.data() + zip::cdh::kSize)).source ==
           zip::NameSource::kUnicodePath;
}

// The new headers of an entry to be renamed, from its headers in the
// source. False when a read fails or the new name cannot be stored.
bool plan_rename(zip::BufferedFile& in, const PlannedEntry& e, const char* new_name, std::vector<unsigned char>& buffer,
                 RenamedEntry& out) {
    unsigned char bytes[zip::lfh::kSize];
    if (!in.read_at(e.local_position, bytes, sizeof bytes)) return false;
    // The plan found both headers where they are read again.
    const std::optional<zip::LocalHeader> local = zip::LocalHeader::decode(bytes, sizeof bytes);
    if (!local) return false;
    out.old_local_extra = local->extra_length;
    buffer.resize(static_cast<size_t>(e.central_length) + out.old_local_extra);
    unsigned char* central_bytes = buffer.data();
    unsigned char* local_extra = central_bytes + e.central_length;
    if (!in.read_at(e.central_position, central_bytes, e.central_length) ||
        !in.read_at(e.local_position + zip::lfh::kSize + local->name_length, local_extra, out.old_local_extra))
        return false;
    const std::optional<zip::CentralHeader> central = zip::CentralHeader::decode(central_bytes, e.central_length);
    if (!central) return false;
    out.old_central_extra = central->extra_length;
    std::string stored(new_name);
    rewrite_entry_name(stored.data(), static_cast<uint32_t>(stored.size()));
    return renamed_headers(stored, central->flags, local_extra, out.old_local_extra,
                           central_bytes + zip::cdh::kSize + central->name_length, out.old_central_extra,
                           out.headers);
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
                const std::string& name = plan.entries[i].central_name;
                if (rewrites(reinterpret_cast<const unsigned char*>(name.data()), static_cast<uint32_t>(name.size()))) {
                    const std::optional<bool> kept = named_by_unicode_path(in, plan.entries[i], buffer);
                    if (!kept) return false;
                    layout.name_kept[i] = *kept;
                }
                continue;
            }
            RenamedEntry renamed;
            if (!plan_rename(in, plan.entries[i], matcher.new_names[layout.match[i] - 1], buffer, renamed)) return false;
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
        const PlannedEntry& e = plan.entries[i];
        if (leaves_out(matcher, layout.match[i])) continue;
        ++layout.written;
        if (position >= zip::kZip64Mark32 && offset_unplaceable(e)) return false;
        layout.new_local[i] = position;
        position += e.span_end - e.local_position;
        position += local_growth(i, e.local_name_length);
    }
    uint64_t directory_size = 0;
    for (size_t i = 0; i < plan.entries.size(); ++i) {
        const PlannedEntry& e = plan.entries[i];
        if (leaves_out(matcher, layout.match[i])) continue;
        const uint32_t name_length = static_cast<uint32_t>(e.central_name.size());
        const uint32_t growth = zip64_growth(e, layout.new_local[i]);
        directory_size += e.central_length + central_growth(i, name_length) + growth;
        const size_t extra_length = layout.renamed[i] < 0
                                        ? e.zip64.extra_length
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
