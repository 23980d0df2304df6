// Entry names as the update engine handles them: written with '/' as the
// separator, matched whole and without regard to letter case or separator
// kind, and looked up in name lists. Names are multibyte texts in the
// process's ANSI code page; they are walked character by character, so the
// trail byte of a double-byte character (which may be 0x5C) is never taken
// for a backslash.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/platform.h"

namespace oxv::zipwrite {

// A null-terminated array of NUL-terminated names that owns its texts.
// get() has the shape of the lists the host passes in.
class NameList {
public:
    NameList() { pointers_.push_back(nullptr); }
    NameList(const NameList&) = delete;
    NameList& operator=(const NameList&) = delete;
    NameList(NameList&&) = default;
    NameList& operator=(NameList&&) = default;

    void add(std::string name);
    const char* const* get() const { return pointers_.data(); }
    size_t size() const { return names_.size(); }
    const std::string& operator[](size_t i) const { return *names_[i]; }

private:
    // Each name is a separate allocation, so the pointers stay valid while
    // the list grows.
    std::vector<std::unique_ptr<std::string>> names_;
    std::vector<const char*> pointers_;
};

// Writes `length` bytes of `name` to `out`, with every backslash after the
// first character turned into '/' and a leading drive ("C:") into "/C".
// Returns the number of bytes written.
uint32_t write_entry_name(const char* name, uint32_t length, platform::File& out);

// The rewriting of write_entry_name, in place on `length` bytes.
void rewrite_entry_name(char* name, uint32_t length);

// 0 when the names are the same entry: compared without regard to ASCII
// letter case, with backslashes after the first character taken for '/',
// and with one trailing separator ignored. Non-zero otherwise.
int compare_entry_names(const char* a, const char* b);

// The form compare_entry_names compares: two names are the same entry
// exactly when their keys are equal, so long lists can be looked up by key.
std::string entry_name_key(std::string_view name);

// The host's names of one update, hashed by their keys (entry_name_key)
// once: every entry of the archive is then looked up in constant time, and
// an update of N names on an archive of M entries costs O(M + N). Equal
// names share one key; a lookup answers the first of them.
class NameIndex {
public:
    explicit NameIndex(const char* const* names);

    size_t size() const { return first_.size(); }
    // 1-based position of the first name equal to `name`; 0 when none is.
    // Marks that name's key as found.
    size_t find(std::string_view name);
    // find, for a name whose key (entry_name_key) is known already.
    size_t find_key(const std::string& key);
    // Whether an entry was found under the key of the name at `position`
    // (0-based).
    bool found(size_t position) const { return hit_[first_[position]]; }
    // The first position whose name is equal to the name at `position`.
    size_t first_equal(size_t position) const { return first_[position]; }

private:
    std::unordered_map<std::string, size_t> positions_;  // key -> first position, 0-based
    std::vector<size_t> first_;                          // per position
    std::vector<bool> hit_;                              // per first position
};


// A name the host gives to an add or a rename as it is stored (see
// write_entry_name).
std::string stored_form(const char* name);

// True when the last character of `name` is a separator ('/' or '\\'),
// stepping over double-byte characters, whose trail byte may be 0x5C (a
// lead byte before a byte below 0x40, which is no trail byte, stands alone:
// a '/' after it is a separator to every reader).
bool ends_in_separator(std::string_view name);

// True when a name the host gives to an add or a rename names an entry an
// extractor can place: taken as it is stored and walked by character as
// ends_in_separator walks it, it has at least one
// component between its separators and none is "." or ".."; a file's name
// (`folder` false) does not end in a separator. Not: "", "\", ".", "..",
// "x\" for a file, "a\..\b". Yes: "\x", "C:\x" (stored "/C/x"), and
// "dir\" for a folder.
bool names_an_entry(const char* name, bool folder);

// The new names of an add or a rename against the entries that keep their
// names: finds each new name that would put a file and a folder on one
// path, a file whose key (entry_name_key) is the key of a folder or the
// key of a folder above another entry ("x.txt" beside "x.txt/sub" or
// "x.txt/"). Entries already in conflict among themselves are left alone.
// Every lookup goes by hash: a file's key among the folders above the new
// names, a new file's key among the folders above an entry, so that
// checking M entries against N new names costs O(M + N) lookups per
// folder level.
class PathClaims {
public:
    // A new name (its key) in the order of the request: false, and not
    // counted further, when it conflicts with a new name offered before.
    bool offer(size_t id, const std::string& key, bool folder);
    // An entry that keeps its name (`name`, its key `key`): marks the new
    // names it conflicts with. Whether it is a folder (its name ends in a
    // separator) is asked only where a new name could be at stake.
    void check_kept(const std::string& key, std::string_view name);
    // Whether the new name offered as `id` conflicts with a kept entry.
    bool conflicts(size_t id) const { return refused_.count(id) != 0; }

private:
    struct Claim {
        std::vector<size_t> files, folders;
    };
    void refuse(const std::vector<size_t>& ids) { refused_.insert(ids.begin(), ids.end()); }

    std::unordered_map<std::string, Claim> keys_;             // the new names' own keys
    std::unordered_map<std::string, std::vector<size_t>> above_;  // folders above new names
    // Lengths of the keys above: most entries' keys have none of them, and
    // are passed over without a lookup.
    std::vector<bool> key_lengths_, above_lengths_, file_key_lengths_;
    std::unordered_set<size_t> refused_;
};

// A name as the host is shown it, compared byte for byte: every run of
// separators made one '/' (the listing shows each run as one backslash).
std::string listed_form(std::string_view name);

// 1-based position of the first name in `list` equal to the counted name
// (as stored in a header, not terminated); 0 when there is none.
int find_name(const char* const* list, const char* name, uint32_t length);

}  // namespace oxv::zipwrite
