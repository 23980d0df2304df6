#include "zipwrite/names.h"

#include <cstring>


namespace oxv::zipwrite {

namespace {

// Bytes in the character at `p`: two for a lead byte with a trail byte
// after it, else one (a lead byte just before the terminator stands alone).
size_t char_length(const unsigned char* p, const unsigned char* lead) {
    return lead[*p] && p[1] != '\0' ? 2 : 1;
}

// Turns every backslash after the first character into '/'. Stops at the
// first NUL.
void slashes_after_first(unsigned char* p, const unsigned char* lead) {
    if (*p == '\0') return;
    p += char_length(p, lead);
    while (*p != '\0') {
        const size_t n = char_length(p, lead);
        if (n == 1 && *p == '\\') *p = '/';
        p += n;
    }
}

// Bytes in the character at `p` as an extractor splits the name: a lead
// byte takes the next byte only when that is a trail byte (0x40 and above
// in every double-byte code page), so that a '/' or '.' after a lead byte
// is a character of its own, as every reader of the stored bytes takes it.
size_t placed_char_length(const unsigned char* p, const unsigned char* lead) {
    return lead[*p] && p[1] >= 0x40 ? 2 : 1;
}

// A name cut at its first NUL, where a terminated text ends.
std::string_view to_nul(std::string_view name) { return name.substr(0, name.find('\0')); }

bool is_ascii_letter(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// The form names are compared in: ASCII letters lowered (the bytes of
// double-byte characters are left alone), separators made '/', and one
// trailing separator removed.
std::string comparison_form(std::string_view name) {
    std::string s(to_nul(name));
    const unsigned char* lead = platform::lead_byte_table();
    auto* p = reinterpret_cast<unsigned char*>(s.data());
    for (size_t i = 0; i < s.size();) {
        const size_t n = char_length(p + i, lead);
        if (n == 1 && p[i] >= 'A' && p[i] <= 'Z') p[i] = static_cast<unsigned char>(p[i] - 'A' + 'a');
        i += n;
    }
    slashes_after_first(p, lead);
    size_t last = 0;  // start of the last character
    for (size_t i = 0; i < s.size(); i += char_length(p + i, lead)) last = i;
    if (!s.empty() && s.size() - last == 1 && (p[last] == '/' || p[last] == '\\')) s.pop_back();
    return s;
}

// A counted name made into a terminated text, cut at any NUL inside it.
std::string terminated(const char* name, uint32_t length) {
    std::string s(name, length);
    s.resize(std::strlen(s.c_str()));
    return s;
}

}  // namespace

void NameList::add(std::string name) {
    names_.push_back(std::make_unique<std::string>(std::move(name)));
    pointers_.back() = names_.back()->c_str();
    pointers_.push_back(nullptr);
}

void rewrite_entry_name(char* name, uint32_t length) {
    // Work on a terminated copy so that the walk cannot pass the end.
    std::string copy(name, length);
    auto* p = reinterpret_cast<unsigned char*>(copy.data());
    slashes_after_first(p, platform::lead_byte_table());
    // A leading drive: "C:/dir/a.txt" is stored as "/C/dir/a.txt".
    if (length > 2 && is_ascii_letter(p[0]) && p[1] == ':') {
        p[1] = p[0];
        p[0] = '/';
    }
    std::memcpy(name, copy.data(), length);
}

uint32_t write_entry_name(const char* name, uint32_t length, platform::File& out) {
    std::string copy(name, length);
    rewrite_entry_name(copy.data(), length);
    return out.write(copy.data(), length);
}

std::string entry_name_key(std::string_view name) { return comparison_form(name); }

int compare_entry_names(const char* a, const char* b) {
    return std::strcmp(comparison_form(a).c_str(), comparison_form(b).c_str());
}

int find_name(const char* const* list, const char* name, uint32_t length) {
    if (list == nullptr) return 0;
    const std::string wanted = comparison_form(terminated(name, length).c_str());
    for (int i = 0; list[i] != nullptr; ++i)
        if (comparison_form(list[i]) == wanted) return i + 1;
    return 0;
}

std::string listed_form(std::string_view name) {
    name = to_nul(name);
    std::string out;
    const unsigned char* lead = platform::lead_byte_table();
    const auto* p = reinterpret_cast<const unsigned char*>(name.data());
    const auto* const end = p + name.size();
    bool after_separator = false;
    while (p != end) {
        if (*p == '/' || *p == '\\') {
            if (!after_separator) out += '/';
            after_separator = true;
            ++p;
            continue;
        }
        after_separator = false;
        const size_t n = lead[*p] && p + 1 != end ? 2 : 1;
        out.append(reinterpret_cast<const char*>(p), n);
        p += n;
    }
    return out;
}

std::string stored_form(const char* name) {
    std::string s(name);
    rewrite_entry_name(s.data(), static_cast<uint32_t>(s.size()));
    return s;
}

bool ends_in_separator(std::string_view name) {
    name = to_nul(name);
    const unsigned char* lead = platform::lead_byte_table();
    const auto* p = reinterpret_cast<const unsigned char*>(name.data());
    const auto* const end = p + name.size();
    bool separator = false;
    while (p != end) {
        // As placed_char_length, with the text's end for its terminator.
        const size_t n = lead[*p] && p + 1 != end && p[1] >= 0x40 ? 2 : 1;
        separator = n == 1 && (*p == '/' || *p == '\\');
        p += n;
    }
    return separator;
}

bool names_an_entry(const char* name, bool folder) {
    const std::string stored = stored_form(name);
    const unsigned char* lead = platform::lead_byte_table();
    const auto* p = reinterpret_cast<const unsigned char*>(stored.c_str());
    size_t components = 0;
    // A component ends at a separator or the end; an empty one (a leading
    // separator, a run of them) names nothing and is passed over.
    std::string component;
    const auto ends = [&] {
        if (component == "." || component == "..") return false;
        if (!component.empty()) ++components;
        component.clear();
        return true;
    };
    while (*p != '\0') {
        const size_t n = placed_char_length(p, lead);
        if (n == 1 && (*p == '/' || *p == '\\')) {
            if (!ends()) return false;
        } else {
            component.append(reinterpret_cast<const char*>(p), n);
        }
        p += n;
    }
    if (!ends() || components == 0) return false;
    return folder || !ends_in_separator(stored.c_str());
}

namespace {

// Calls `f` with the length of each folder above the entry whose key is
// `key`: the key's prefixes before each '/' after its first character
// (no trail byte of a double-byte character is '/').
template <typename F>
void for_each_folder_above(const std::string& key, F&& f) {
    for (size_t i = 1; i < key.size(); ++i)
        if (key[i] == '/') f(i);
}

void mark_length(std::vector<bool>& lengths, size_t length) {
    if (lengths.size() <= length) lengths.resize(length + 1);
    lengths[length] = true;
}

bool has_length(const std::vector<bool>& lengths, size_t length) {
    return length < lengths.size() && lengths[length];
}

}  // namespace

bool PathClaims::offer(size_t id, const std::string& key, bool folder) {
    const auto same = keys_.find(key);
    if (same != keys_.end() && !(folder ? same->second.files : same->second.folders).empty()) return false;
    if (!folder && above_.count(key) != 0) return false;
    bool below_file = false;
    for_each_folder_above(key, [&](size_t length) {
        if (below_file || !has_length(file_key_lengths_, length)) return;
        const auto it = keys_.find(key.substr(0, length));
        below_file = it != keys_.end() && !it->second.files.empty();
    });
    if (below_file) return false;

    Claim& claim = keys_[key];
    (folder ? claim.folders : claim.files).push_back(id);
    mark_length(key_lengths_, key.size());
    for_each_folder_above(key, [&](size_t length) {
        above_[key.substr(0, length)].push_back(id);
        mark_length(above_lengths_, length);
    });
    if (!folder) mark_length(file_key_lengths_, key.size());
    return true;
}

void PathClaims::check_kept(const std::string& key, std::string_view name) {
    const bool same_length = has_length(key_lengths_, key.size()), above_length = has_length(above_lengths_, key.size());
    if (same_length || above_length) {
        const bool folder = ends_in_separator(name);
        if (same_length)
            if (const auto same = keys_.find(key); same != keys_.end())
                refuse(folder ? same->second.files : same->second.folders);
        if (!folder && above_length)
            if (const auto below = above_.find(key); below != above_.end()) refuse(below->second);
    }
    if (file_key_lengths_.empty()) return;
    for_each_folder_above(key, [&](size_t length) {
        if (!has_length(file_key_lengths_, length)) return;
        if (const auto it = keys_.find(key.substr(0, length)); it != keys_.end()) refuse(it->second.files);
    });
}

NameIndex::NameIndex(const char* const* names) {
    for (size_t i = 0; names != nullptr && names[i] != nullptr; ++i) {
        const auto it = positions_.emplace(comparison_form(names[i]), i).first;
        first_.push_back(it->second);
    }
    hit_.assign(first_.size(), false);
}

size_t NameIndex::find(std::string_view name) {
    if (positions_.empty()) return 0;
    return find_key(comparison_form(name));
}

size_t NameIndex::find_key(const std::string& key) {
    if (positions_.empty()) return 0;
    const auto it = positions_.find(key);
    if (it == positions_.end()) return 0;
    hit_[it->second] = true;
    return it->second + 1;
}

}  // namespace oxv::zipwrite
