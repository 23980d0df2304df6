#include "zipwrite/delete_rename.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "zipread/entry_name.h"
#include "zipread/format.h"
#include "zipread/records.h"
#include "zipwrite/header_patch.h"
#include "zipwrite/names.h"
#include "zipwrite/records.h"
#include "zipwrite/name_fields.h"
#include "zipwrite/walk_plan.h"
#include "zipwrite/walk_sink.h"
#include "zipread/buffered_file.h"
#include "zipwrite/zip64_records.h"

namespace oxv::zipwrite {

namespace {

// The longest variable part of a header: name, extra field and comment,
// each with a 16-bit length.
constexpr uint32_t kMaxVariablePart = 3 * 65535;

// Engine results of the walk.
constexpr int32_t kDone = kSeverityNone;
constexpr int32_t kFailed = kSeverityWriteFailed;
constexpr int32_t kStopped = kSeverityStopped;

enum class Operation { kDelete, kRename };

// Which entries the operation touches. For delete, 1 means "leave out";
// for rename, k > 0 means "give it the k-th new name"; 0 leaves an entry as
// it is. The names are looked up in their index, once per entry: the list
// may be long (adding replaces every entry it adds anew through delete).
class NameMatcher {
public:
    NameMatcher(Operation operation, NameIndex& names, const char* const* new_names, int new_count)
        : operation(operation), new_names(new_names), names_(names), new_count_(new_count) {}

    // Also notes that the name was asked for.
    int32_t match(const std::string& name) {
        const size_t position = names_.find(name);
        if (position == 0) return 0;
        if (operation == Operation::kDelete) return 1;
        return static_cast<int>(position) <= new_count_ ? static_cast<int32_t>(position) : 0;
    }

    // The selection of the plan's entries: each looked up by its listed name.
    Selection select(const WalkPlan& plan) {
        Selection out;
        out.rename = operation == Operation::kRename;
        out.new_names = new_names;
        out.match.resize(plan.entries.size());
        for (size_t i = 0; i < plan.entries.size(); ++i) out.match[i] = match(plan.entries[i].match_name());
        return out;
    }

    // After every entry has been matched: each name, whether an entry has it.
    std::vector<bool> matched() const {
        std::vector<bool> out(names_.size());
        for (size_t i = 0; i < out.size(); ++i) out[i] = names_.found(i);
        return out;
    }

    // The name an entry gets: its own, or the new one.
    const char* new_name(int32_t match) const { return new_names[match - 1]; }

    const Operation operation;
    const char* const* const new_names;  // rename only, parallel to the old names

private:
    NameIndex& names_;
    int new_count_;
};

// Where the pieces of the plan go in the output. Working it out is the
// rehearsal: every limit is checked before a byte is written.
// A renamed entry's new name and extra fields, and the lengths of the
// extra fields they replace.
struct Renamed {
    RenamedHeaders headers;
    uint32_t old_local_extra = 0;
    uint32_t old_central_extra = 0;
};

struct Layout {
    std::vector<int32_t> match;       // per entry: the selection's value
    std::vector<int32_t> renamed;     // per entry: its place in `renames`, -1 when not renamed
    // Per entry: its name goes out as it is, not rewritten, since a Unicode
    // Path field holds the CRC-32 of the name as it stands.
    std::vector<bool> name_kept;
    std::vector<Renamed> renames;
    std::vector<uint64_t> new_local;  // per entry written: its local header's new offset
    uint64_t written = 0;             // central headers written
    uint64_t directory_offset = 0;    // 0 when none is written, also after leading data
    uint64_t directory_size = 0;
    uint64_t zip64_end_offset = 0;
    // The result has a ZIP64 end record and locator: the source's, or, when
    // it has none, the walk's own.
    bool zip64_end = false;
};

bool leaves_out(const Selection& selection, int32_t match) { return !selection.rename && match != 0; }

// True when rewrite_entry_name changes the name: most names have neither a
// backslash nor a drive (a letter and a colon).
bool rewrites(const unsigned char* name, uint32_t length) {
    const bool drive = length > 2 && name[1] == ':' && ((name[0] | 0x20) >= 'a' && (name[0] | 0x20) <= 'z');
    return std::memchr(name, '\\', length) != nullptr || drive;
}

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
                 Renamed& out) {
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

bool lay_out(zip::BufferedFile& in, const WalkPlan& plan, const Selection& matcher, uint64_t start, Layout& layout) {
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
            Renamed renamed;
            if (!plan_rename(in, plan.entries[i], matcher.new_names[layout.match[i] - 1], buffer, renamed)) return false;
            layout.renamed[i] = static_cast<int32_t>(layout.renames.size());
            layout.renames.push_back(std::move(renamed));
        }
    }
    // How much longer (or shorter) a renamed entry's headers become.
    const auto local_growth = [&](size_t i, uint32_t name_length) -> int64_t {
        if (layout.renamed[i] < 0) return 0;
        const Renamed& r = layout.renames[static_cast<size_t>(layout.renamed[i])];
        return static_cast<int64_t>(r.headers.name.size() + r.headers.local_extra.size()) - name_length -
               r.old_local_extra;
    };
    const auto central_growth = [&](size_t i, uint32_t name_length) -> int64_t {
        if (layout.renamed[i] < 0) return 0;
        const Renamed& r = layout.renames[static_cast<size_t>(layout.renamed[i])];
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

// The copy, piece by piece in the order of the plan.
class Walk {
public:
    Walk(zip::BufferedFile& in, OutputSink& out, const WalkPlan& plan, const Selection& matcher, const Layout& layout,
         HostProgressCallback callback, void* user_value, KeptDirectory* kept)
        : in_(in),
          out_(out),
          plan_(plan),
          matcher_(matcher),
          layout_(layout),
          callback_(callback),
          user_value_(user_value),
          kept_(kept),
          variable_(zip::cdh::kSize + kMaxVariablePart + 12) {
        // Progress counts in units that bring the source's size within 32
        // bits: bytes below 4 GiB.
        while ((in_.size() >> progress_shift_) > 0xFFFFFFFFu) ++progress_shift_;
    }

    int32_t run() {
        if (plan_.source_size == 0) return kDone;
        in_.seek_to(0);
        if (!out_.copy(in_, plan_.leading_end)) return kFailed;
        for (uint32_t i : plan_.by_local) {
            const int32_t result = entry(i);
            if (result != kDone) return result;
        }
        if (kept_ != nullptr) keep_directory();
        for (size_t i = 0; i < plan_.entries.size(); ++i)
            if (!leaves_out(matcher_, layout_.match[i]) && !central_header(i)) return kFailed;
        out_.keep_into(nullptr);
        return tail() && end_record() && out_.flush() ? kDone : kFailed;
    }

private:
    // Where the written directory starts, and the central headers kept as
    // they are put. The offsets written count from the output's start, so
    // there is no leading data to leave out, but in a result without
    // entries: its stated offset 0 then lies where the end records start,
    // and what comes before them counts as leading data.
    void keep_directory() {
        kept_->entries = static_cast<uint32_t>(layout_.written);
        if (layout_.written != 0) {
            kept_->position = layout_.directory_offset;
            kept_->leading_size = 0;
        } else {
            uint64_t records = 0;
            if (layout_.zip64_end)
                records = plan_.zip64_end ? plan_.zip64_end_length + zip::zip64_locator::kSize : kZip64EndLength;
            kept_->position = kept_->leading_size = layout_.zip64_end_offset + records;
        }
        kept_->directory_size = layout_.directory_size;
        kept_->headers.clear();
        if (layout_.directory_size >= kMaxKeptDirectory) return;
        kept_->headers.reserve(static_cast<size_t>(layout_.directory_size));
        out_.keep_into(&kept_->headers);
    }

    int32_t entry(uint32_t index) {
        const PlannedEntry& e = plan_.entries[index];
        if (callback_ != nullptr &&
            callback_(user_value_, static_cast<uint32_t>((e.local_position + 4) >> progress_shift_),
                      static_cast<uint32_t>(in_.size() >> progress_shift_), kProgressKind, nullptr) == 0)
            return kStopped;
        const int32_t match = layout_.match[index];
        if (leaves_out(matcher_, match)) return kDone;
        unsigned char header[zip::lfh::kSize];
        if (!in_.read_at(e.local_position, header, sizeof header)) return kFailed;
        std::optional<zip::LocalHeader> local = zip::LocalHeader::decode(header, sizeof header);
        if (!local) return kFailed;  // the plan found it there
        const uint32_t name_length = local->name_length;
        const uint32_t extra_length = local->extra_length;
        unsigned char* name = variable_.data();
        if (!in_.read(name, name_length + extra_length)) return kFailed;
        bool ok;
        if (const Renamed* r = renamed(index)) {
            rename_local_header(*local, r->headers);
            local->encode(header);
            ok = out_.put(header, sizeof header) && put_text(r->headers.name) && put_text(r->headers.local_extra);
        } else if (matcher_.rename) {
            ok = out_.put(header, sizeof header) && put_name(index, name, name_length) &&
                 out_.put(name + name_length, extra_length);
        } else {
            ok = out_.put(header, sizeof header) && out_.put(name, name_length + extra_length);
        }
        return ok && out_.copy(in_, e.span_end - in_.tell()) ? kDone : kFailed;
    }

    bool central_header(size_t index) {
        const PlannedEntry& e = plan_.entries[index];
        unsigned char* header = variable_.data();
        if (!in_.read_at(e.central_position, header, e.central_length)) return false;
        std::optional<zip::CentralHeader> central = zip::CentralHeader::decode(header, e.central_length);
        if (!central) return false;  // the model read it there
        const uint32_t length = place_local_offset(e, *central, header, layout_.new_local[index]);
        if (!matcher_.rename) return out_.put(header, length);

        const uint32_t name_length = central->name_length;
        const unsigned char* name = header + zip::cdh::kSize;
        if (const Renamed* r = renamed(index)) {
            // The new name, and the extra field as the offset was placed in
            // it, without a Unicode Path field; the comment follows.
            const uint32_t extra_length = central->extra_length;
            const std::string extra = zip::without_unicode_path(name + name_length, extra_length);
            const uint32_t kept = name_length + extra_length;
            rename_central_header(*central, r->headers, static_cast<uint32_t>(extra.size()));
            central->encode(header);
            return out_.put(header, zip::cdh::kSize) && put_text(r->headers.name) && put_text(extra) &&
                   out_.put(name + kept, length - zip::cdh::kSize - kept);
        }
        return out_.put(header, zip::cdh::kSize) && put_name(index, name, name_length) &&
               out_.put(name + name_length, length - zip::cdh::kSize - name_length);
    }

    // From the directory's end to the end record, as it is, but for the
    // ZIP64 end record, whose counts, size and offset become those of the
    // directory written, and its locator, which points at it wherever it
    // went; both are left out where the result needs no ZIP64 end record.
    bool tail() {
        in_.seek_to(plan_.directory_end);
        if (!out_.copy(in_, plan_.zip64_end.value_or(plan_.end_position) - plan_.directory_end)) return false;
        if (!layout_.zip64_end) return true;
        if (!plan_.zip64_end) return new_zip64_end();
        // Both were found there by the model; every other field and the
        // record's extensible data stay as they are.
        unsigned char record[zip::zip64_eocd::kSize];
        if (!in_.read(record, sizeof record) ||
            !patch_zip64_end(record, layout_.written, layout_.directory_size, layout_.directory_offset))
            return false;
        unsigned char locator[zip::zip64_locator::kSize];
        if (!out_.put(record, sizeof record) || !out_.copy(in_, plan_.zip64_end_length - sizeof record) ||
            !in_.read(locator, sizeof locator) || !patch_zip64_locator(locator, layout_.zip64_end_offset))
            return false;
        return out_.put(locator, sizeof locator);
    }

    // A ZIP64 end record in its basic form and its locator.
    bool new_zip64_end() {
        unsigned char records[kZip64EndLength];
        encode_zip64_end(records, layout_.written, layout_.directory_size, layout_.directory_offset,
                         layout_.zip64_end_offset);
        return out_.put(records, sizeof records);
    }

    // The end record with the directory written, then its comment and
    // whatever follows it, as they are.
    bool end_record() {
        unsigned char record[zip::eocd::kSize];
        if (!in_.read_at(plan_.end_position, record, sizeof record)) return false;
        // With a ZIP64 end record, a field the source left to it stays so,
        // and one whose value does not fit takes the mark now. Without one
        // every field holds its value, the disks too (one disk).
        EndRecordValues v;
        v.zip64 = layout_.zip64_end;
        v.count64 = v.zip64 && (plan_.count_saturated || layout_.written > zip::kZip64Mark16);
        v.size64 = v.zip64 && (plan_.size_saturated || layout_.directory_size >= zip::kZip64Mark32);
        v.offset64 = v.zip64 && (plan_.offset_saturated || layout_.directory_offset >= zip::kZip64Mark32);
        v.entries = layout_.written;
        v.cd_size = layout_.directory_size;
        v.cd_offset = layout_.directory_offset;
        // The model found the record there.
        if (!patch_end_record(record, v) || !out_.put(record, sizeof record)) return false;
        if (kept_ != nullptr) {
            std::memcpy(kept_->end_record, record, sizeof record);
            kept_->comment.clear();
            out_.keep_into(&kept_->comment, zip::EndRecord::decode(record).comment_length);
        }
        const bool copied = out_.copy(in_, in_.remaining());
        out_.keep_into(nullptr);
        return copied;
    }

    const Renamed* renamed(size_t index) const {
        const int32_t slot = layout_.renamed[index];
        return slot < 0 ? nullptr : &layout_.renames[static_cast<size_t>(slot)];
    }

    bool put_text(const std::string& text) {
        return out_.put(reinterpret_cast<const unsigned char*>(text.data()), static_cast<uint32_t>(text.size()));
    }

    bool put_name(size_t index, const unsigned char* name, uint32_t length) {
        if (!rewrites(name, length) || layout_.name_kept[index]) return out_.put(name, length);
        renamed_.assign(name, name + length);
        rewrite_entry_name(reinterpret_cast<char*>(renamed_.data()), length);
        return out_.put(renamed_.data(), length);
    }

    zip::BufferedFile& in_;
    OutputSink& out_;
    const WalkPlan& plan_;
    const Selection& matcher_;
    const Layout& layout_;
    HostProgressCallback callback_;
    void* user_value_;
    KeptDirectory* kept_;
    std::vector<unsigned char> variable_;
    std::vector<unsigned char> renamed_;
    unsigned progress_shift_ = 0;
};

int32_t rewrite_planned(zip::BufferedFile& in, platform::File& output, const WalkPlan& plan, const Selection& selection,
                        HostProgressCallback callback, void* user_value, KeptDirectory* kept = nullptr) {
    uint64_t start = 0;
    if (!output.position(start)) return kFailed;
    Layout layout;
    if (!lay_out(in, plan, selection, start, layout)) return kFailed;
    OutputSink out(output);
    return Walk(in, out, plan, selection, layout, callback, user_value, kept).run();
}

int32_t rewrite(platform::File& source, platform::File& output, NameMatcher& matcher, uint32_t record_limit,
                HostProgressCallback callback, void* user_value, NameMatches* matches) {
    uint64_t size = 0;
    if (!source.size(size)) return kFailed;
    zip::BufferedFile in(source, size);
    WalkPlan plan;
    if (make_walk_plan(in, plan, record_limit) != PlanResult::kPlanned) return kFailed;
    const Selection selection = matcher.select(plan);
    if (matches != nullptr) {
        matches->matched = matcher.matched();
        if (matches->every_name_required)
            for (bool m : matches->matched)
                if (!m) return kFailed;
    }
    return rewrite_planned(in, output, plan, selection, callback, user_value);
}

// The key a record's name and an entry's listed form are compared by when
// neither lists exactly as the other: the update engine's comparison, on
// the names as the host is shown them.
std::string shown_key(const char* name) { return entry_name_key(listed_form(name).c_str()); }

// The entry each of the host's records selects: its own by its index, when
// the entry there lists as the record's name (its listed name in the
// record's form, zip::record_name, as the listing filled it); else the one
// entry that lists so; else, where no entry lists so, the same two steps with names
// compared without regard to case and separator kind (a record "X.TXT" for
// the entry "x.txt"). None when no entry or more than one qualifies at the
// step that decides. Exact names come first, so that of twins ("A.txt" and
// "a.txt") each record keeps selecting its own.
bool select_records(const WalkPlan& plan, const std::vector<EntryRecordName>& records, uint32_t record_limit,
                    std::vector<uint32_t>& chosen, std::vector<std::string>& forms) {
    forms.resize(plan.entries.size());
    // What each entry's record shows, compared as listed_form compares.
    std::vector<std::string> shown(plan.entries.size());
    for (size_t i = 0; i < plan.entries.size(); ++i) {
        const std::string& name = plan.entries[i].match_name();
        forms[i] = listed_form(name.c_str());
        shown[i] = name.size() > record_limit ? listed_form(zip::record_name(name, record_limit).c_str()) : forms[i];
    }
    // Entries by their records' forms and by their keys, made only when a
    // record needs them.
    std::unordered_map<std::string, std::vector<uint32_t>> by_form, by_key;
    for (const EntryRecordName& record : records) {
        const std::string form = listed_form(record.name);
        if (record.index < shown.size() && shown[record.index] == form) {
            chosen.push_back(record.index);
            continue;
        }
        if (by_form.empty())
            for (uint32_t i = 0; i < shown.size(); ++i) by_form[shown[i]].push_back(i);
        std::vector<uint32_t> found;
        const auto exact = by_form.find(form);
        if (exact != by_form.end()) found = exact->second;
        if (found.empty()) {
            const std::string key = shown_key(record.name);
            if (record.index < shown.size() && shown_key(shown[record.index].c_str()) == key) {
                chosen.push_back(record.index);
                continue;
            }
            if (by_key.empty())
                for (uint32_t i = 0; i < shown.size(); ++i) by_key[shown_key(shown[i].c_str())].push_back(i);
            if (const auto alike = by_key.find(key); alike != by_key.end()) found = alike->second;
        }
        if (found.size() != 1) return false;
        chosen.push_back(found[0]);
    }
    return true;
}

// The names the renamed entries get, checked: each names an entry an
// extractor can place, and a folder's stays a folder's ("dir" for "dir/"
// becomes "dir\", stored "dir/"). False when one does not.
bool rename_targets(const WalkPlan& plan, const std::vector<uint32_t>& chosen, const char* const* new_names,
                    uint32_t record_limit, NameList& out) {
    for (size_t k = 0; k < chosen.size(); ++k) {
        const bool folder = ends_in_separator(plan.entries[chosen[k]].match_name().c_str());
        if (!names_an_entry(new_names[k], folder)) return false;
        std::string name = new_names[k];
        if (folder && !ends_in_separator(name.c_str())) name += '\\';
        if (name.size() > record_limit) return false;
        out.add(std::move(name));
    }
    return true;
}

// True when the renamed entries (selection.match, their new names in
// `targets`) take no name another entry has: no two entries with one key
// (entry_name_key: "Y.TXT" is "y.txt"'s name) where a rename makes them, or
// listing alike, and no file and folder on one path ("dir" beside "dir/"
// or "dir/c.txt", "x.txt/sub" beside the file "x.txt"). Names the entries
// kept under their own names already share are left as they are.
bool names_free(const WalkPlan& plan, const Selection& selection, const NameList& targets,
                std::vector<std::string>& forms) {
    std::unordered_map<std::string, uint32_t> kept_keys;
    std::unordered_map<std::string, uint32_t> listed;
    std::vector<std::string> new_keys(targets.size());
    PathClaims claims;
    for (size_t i = 0; i < plan.entries.size(); ++i) {
        const int32_t k = selection.match[i];
        if (k == 0) continue;
        const std::string stored = stored_form(targets[static_cast<size_t>(k - 1)].c_str());
        std::string& key = new_keys[static_cast<size_t>(k - 1)];
        key = entry_name_key(stored.c_str());
        forms[i] = listed_form(stored.c_str());
        if (!claims.offer(static_cast<size_t>(k), key, ends_in_separator(stored.c_str()))) return false;
    }
    for (size_t i = 0; i < plan.entries.size(); ++i) {
        ++listed[forms[i]];
        if (selection.match[i] != 0) continue;
        const std::string& name = plan.entries[i].match_name();
        const std::string key = entry_name_key(name.c_str());
        claims.check_kept(key, name.c_str());
        ++kept_keys[key];
    }
    std::unordered_map<std::string, uint32_t> renamed_keys;
    for (size_t i = 0; i < plan.entries.size(); ++i) {
        const int32_t k = selection.match[i];
        if (k == 0) continue;
        const std::string& key = new_keys[static_cast<size_t>(k - 1)];
        if (claims.conflicts(static_cast<size_t>(k)) || listed[forms[i]] > 1 || kept_keys.count(key) != 0 ||
            ++renamed_keys[key] > 1)
            return false;
    }
    return true;
}

int32_t rewrite_records(platform::File& source, platform::File& output, const std::vector<EntryRecordName>& records,
                        const char* const* new_names, uint32_t record_limit, HostProgressCallback callback,
                        void* user_value,
                        std::vector<std::string>* shown_names) {
    uint64_t size = 0;
    if (!source.size(size)) return kFailed;
    zip::BufferedFile in(source, size);
    WalkPlan plan;
    if (make_walk_plan(in, plan, record_limit) != PlanResult::kPlanned) return kFailed;
    std::vector<uint32_t> chosen;
    std::vector<std::string> forms;
    if (!select_records(plan, records, record_limit, chosen, forms)) return kFailed;
    Selection selection;
    selection.rename = new_names != nullptr;
    selection.match.assign(plan.entries.size(), 0);
    NameList targets;
    if (selection.rename) {
        // An entry is renamed once: two records of one entry would leave
        // the host's records disagreeing with the archive.
        for (size_t k = 0; k < chosen.size(); ++k) {
            if (selection.match[chosen[k]] != 0) return kFailed;
            selection.match[chosen[k]] = static_cast<int32_t>(k + 1);
        }
        if (!rename_targets(plan, chosen, new_names, record_limit, targets) || !names_free(plan, selection, targets, forms))
            return kFailed;
        selection.new_names = targets.get();
    } else {
        for (uint32_t i : chosen) selection.match[i] = 1;
    }
    const int32_t result = rewrite_planned(in, output, plan, selection, callback, user_value);
    // A record shows a name as the listing does: as stored (C:\x as
    // /C/x), with backslashes ('/' is never the trail byte of a
    // double-byte character).
    if (result == kDone && shown_names != nullptr)
        for (size_t k = 0; k < targets.size(); ++k) {
            std::string shown = stored_form(targets[k].c_str());
            std::replace(shown.begin(), shown.end(), '/', '\\');
            shown_names->push_back(std::move(shown));
        }
    return result;
}

}  // namespace

int32_t delete_entries(platform::File& source, platform::File& output, const char* const* names_to_delete,
                       uint32_t record_limit, HostProgressCallback callback, void* user_value, NameMatches* matches) {
    NameIndex names(names_to_delete);
    NameMatcher matcher(Operation::kDelete, names, nullptr, 0);
    const int32_t result = rewrite(source, output, matcher, record_limit, callback, user_value, matches);
    if (result == kDone) {
        source.seek(0, platform::Origin::Begin);
        output.seek(0, platform::Origin::Begin);
    }
    return result;
}

int32_t delete_selected(platform::File& source, platform::File& output, const WalkPlan& plan,
                        const Selection& selection, HostProgressCallback callback, void* user_value,
                        KeptDirectory* kept) {
    zip::BufferedFile in(source, plan.source_size);
    const int32_t result = rewrite_planned(in, output, plan, selection, callback, user_value, kept);
    if (result == kDone) {
        source.seek(0, platform::Origin::Begin);
        output.seek(0, platform::Origin::Begin);
    }
    return result;
}

int32_t delete_records(platform::File& source, platform::File& output, const std::vector<EntryRecordName>& records,
                       uint32_t record_limit, HostProgressCallback callback, void* user_value) {
    return rewrite_records(source, output, records, nullptr, record_limit, callback, user_value, nullptr);
}

int32_t rename_records(platform::File& source, platform::File& output, const std::vector<EntryRecordName>& records,
                       const char* const* new_names, uint32_t record_limit, HostProgressCallback callback,
                       void* user_value, std::vector<std::string>* shown_names) {
    for (size_t k = 0; k < records.size(); ++k)
        if (new_names[k] == nullptr || std::strlen(new_names[k]) > record_limit) return kFailed;
    return rewrite_records(source, output, records, new_names, record_limit, callback, user_value, shown_names);
}

int32_t rename_entries(platform::File& source, platform::File& output, const char* const* old_names,
                       const char* const* new_names, uint32_t record_limit, HostProgressCallback callback,
                       void* user_value, NameMatches* matches) {
    // A stored name has a 16-bit length, and every new name must fit the
    // records that show names to the host.
    int new_count = 0;
    for (; new_names != nullptr && new_names[new_count] != nullptr; ++new_count)
        if (std::strlen(new_names[new_count]) > record_limit) return kFailed;
    NameIndex names(old_names);
    NameMatcher matcher(Operation::kRename, names, new_names, new_count);
    return rewrite(source, output, matcher, record_limit, callback, user_value, matches);
}

}  // namespace oxv::zipwrite
