#include "zipwrite/delete_rename.h"

// Which entries a delete or rename touches (by the names asked for, or by
// the host's records) and the checks of the new names; the layout of the
// output is worked out in walk_layout.cpp and the copy made in
// walk_copy.cpp.

#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "zipread/buffered_file.h"
#include "zipread/entry_name.h"
#include "zipread/record_name.h"
#include "zipwrite/names.h"
#include "zipwrite/walk_copy.h"
#include "zipwrite/walk_plan.h"

namespace oxv::zipwrite {

namespace {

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
    int32_t match(std::string_view name) {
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
        for (size_t i = 0; i < plan.entries.size(); ++i) out.match[i] = match(plan.match_name(i));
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
        const std::string_view name = plan.match_name(i);
        forms[i] = listed_form(name);
        shown[i] = name.size() > record_limit ? listed_form(zip::record_name(name, record_limit)) : forms[i];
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
        const bool folder = ends_in_separator(plan.match_name(chosen[k]));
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
        const std::string_view name = plan.match_name(i);
        const std::string key = entry_name_key(name);
        claims.check_kept(key, name);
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
