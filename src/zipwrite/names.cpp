#include "zipwrite/names.h"

#include <cstring>

#include "zipread/archive_reader.h"
#include "zipread/buffered_file.h"
#include "zipread/entry_name.h"
#include "zipread/format.h"
#include "zipwrite/block_reader.h"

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

bool is_ascii_letter(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// The form names are compared in: ASCII letters lowered (the bytes of
// double-byte characters are left alone), separators made '/', and one
// trailing separator removed.
std::string comparison_form(const char* name) {
    std::string s(name);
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

std::string entry_name_key(const char* name) { return comparison_form(name); }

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

bool name_in_list(const char* const* list, const char* name, uint32_t length) {
    return find_name(list, name, length) != 0;
}

int count_matches(const char* const* a, const char* const* b) {
    if (a == nullptr || b == nullptr) return 0;
    std::vector<std::string> b_forms;
    for (int j = 0; b[j] != nullptr; ++j) b_forms.push_back(comparison_form(b[j]));
    int count = 0;
    for (int i = 0; a[i] != nullptr; ++i) {
        const std::string form = comparison_form(a[i]);
        for (const std::string& other : b_forms) count += form == other ? 1 : 0;
    }
    return count;
}

std::optional<uint32_t> find_end_record(platform::File& archive) {
    uint64_t size = 0;
    if (!archive.size(size) || size < zip::eocd::kSize || size > 0xFFFFFFFFu) return std::nullopt;
    // The record starts at most 22 + 65535 bytes before the end; read that
    // tail once and search it backwards.
    const uint64_t window = zip::eocd::kSize + zip::eocd::kSearchWindow;
    const uint32_t tail_start = static_cast<uint32_t>(size > window ? size - window : 0);
    const uint32_t tail_length = static_cast<uint32_t>(size - tail_start);
    std::vector<unsigned char> tail(tail_length);
    BlockReader reader(archive, tail_start);
    if (!reader.read(tail.data(), tail_length)) return std::nullopt;
    const int64_t found = zip::eocd::last_signature(tail.data(), tail_length);
    if (found < 0 || tail_length - static_cast<uint32_t>(found) < zip::eocd::kSize) return std::nullopt;
    return tail_start + static_cast<uint32_t>(found);
}

std::optional<NameList> read_existing_names(platform::File& archive) {
    // The directory as the reader finds it, read to its end: its headers
    // are what the archive holds, also when a 16-bit count wrapped or the
    // count is in a ZIP64 record.
    constexpr uint32_t kBlock = 4096;
    zip::BufferedFile file;
    zip::DirectoryLocation where;
    if (!file.attach(archive.duplicate(), kBlock) || !zip::locate_directory(file, where) || where.cd_size == 0)
        return std::nullopt;

    NameList names;
    BlockReader reader(archive, where.directory_start());
    const uint64_t end = where.directory_start() + where.cd_size;
    std::string name;
    while (reader.position() < end) {
        unsigned char header[zip::cdh::kSize];
        if (!reader.read(header, sizeof header) || zip::load_u32(header) != zip::cdh::kSignature) break;
        const uint32_t name_length = zip::load_u16(header + zip::cdh::kNameLength);
        uint32_t extra_length = zip::load_u16(header + zip::cdh::kExtraLength);
        // The names as listed: the host names entries by them. Most headers
        // cannot hold a UTF-8 name, and their extra field is skipped.
        const bool may_be_utf8 =
            zip::name_may_be_utf8(zip::load_u16(header + zip::cdh::kVersionMadeBy),
                                  zip::load_u16(header + zip::cdh::kFlags), extra_length);
        name.resize(name_length + (may_be_utf8 ? extra_length : 0));
        if (!reader.read(name.data(), static_cast<uint32_t>(name.size()))) break;
        if (may_be_utf8) {
            names.add(zip::listed_name(zip::central_name_fields(header, reinterpret_cast<const unsigned char*>(name.data()))));
            extra_length = 0;
        } else {
            names.add(terminated(name.data(), name_length));
        }
        reader.skip(extra_length + zip::load_u16(header + zip::cdh::kCommentLength));
    }
    archive.seek(0, platform::Origin::Begin);
    return names;
}

}  // namespace oxv::zipwrite
