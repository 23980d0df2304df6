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
std::string entry_name_key(const char* name);

// Lookups of a counted name (as stored in a header, not terminated).
bool name_in_list(const char* const* list, const char* name, uint32_t length);
// 1-based position of the first equal list name; 0 when there is none.
int find_name(const char* const* list, const char* name, uint32_t length);

// Number of (a, b) pairs that compare equal.
int count_matches(const char* const* a, const char* const* b);

// File position of the end of central directory record: the last signature
// within the longest possible comment of the end, none when there is no
// signature or the last one has no room for its record (the reader takes
// such a file for no archive).
std::optional<uint32_t> find_end_record(platform::File& archive);

// The names of the archive's central directory, in order, read to the end
// of the directory the reader finds (with ZIP64 records too); none when the
// reader finds no directory or an empty one. A directory cut short ends the
// list at the header that cannot be read.
// Leaves the file positioned at 0.
std::optional<NameList> read_existing_names(platform::File& archive);

}  // namespace oxv::zipwrite
