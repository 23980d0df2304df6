#include "zipread/entry_name.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <unordered_map>
#include <vector>

#include "platform/platform.h"
#include "zipread/format.h"
#include "zipread/records.h"

namespace oxv::zip {

namespace {

// Host systems of "version made by" whose zippers write names in UTF-8.
constexpr uint32_t kMadeByUnix = 3;
constexpr uint32_t kMadeByOsX = 19;

bool unix_like(uint32_t version_made_by) {
    const uint32_t host = version_made_by >> 8;
    return host == kMadeByUnix || host == kMadeByOsX;
}

// Decodes the well-formed sequence at `p` (as is_valid_utf8 accepted it).
uint32_t decode(const unsigned char* p, uint32_t& length) {
    const unsigned char c = p[0];
    if (c < 0x80) {
        length = 1;
        return c;
    }
    if (c < 0xE0) {
        length = 2;
        return (static_cast<uint32_t>(c & 0x1F) << 6) | (p[1] & 0x3F);
    }
    if (c < 0xF0) {
        length = 3;
        return (static_cast<uint32_t>(c & 0x0F) << 12) | (static_cast<uint32_t>(p[1] & 0x3F) << 6) | (p[2] & 0x3F);
    }
    length = 4;
    return (static_cast<uint32_t>(c & 0x07) << 18) | (static_cast<uint32_t>(p[1] & 0x3F) << 12) |
           (static_cast<uint32_t>(p[2] & 0x3F) << 6) | (p[3] & 0x3F);
}

void append_utf8(uint32_t code_point, std::string& out) {
    if (code_point < 0x80) {
        out += static_cast<char>(code_point);
    } else if (code_point < 0x800) {
        out += static_cast<char>(0xC0 | (code_point >> 6));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    } else if (code_point < 0x10000) {
        out += static_cast<char>(0xE0 | (code_point >> 12));
        out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code_point >> 18));
        out += static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    }
}

// Eight bytes at a time: most names are ASCII, and every listing asks.
bool ascii_only(const unsigned char* p, uint32_t size) {
    uint64_t high = 0;
    uint32_t i = 0;
    for (; i + 8 <= size; i += 8) {
        uint64_t word;
        std::memcpy(&word, p + i, 8);
        high |= word;
    }
    for (; i < size; ++i) high |= p[i];
    return (high & 0x8080808080808080u) == 0;
}

// True when composition leaves the text as it is whatever surrounds each
// character: ASCII and a few ranges whose characters are all precomposed or
// never decompose, never combine with the character before them and have
// combining class 0 (CJK ideographs U+4E00-U+9FFF, Hangul syllables, kana
// without the voicing marks U+3099-U+309C, CJK punctuation up to U+3029,
// fullwidth forms). Most names of this host's users are such, and are
// listed without asking the system to compose them.
bool composition_inert(const unsigned char* utf8, uint32_t size) {
    static constexpr struct {
        uint32_t first, last;
    } kInert[] = {{0x3000, 0x3029}, {0x3041, 0x3096}, {0x30A1, 0x30FA},
                  {0x4E00, 0x9FFF}, {0xAC00, 0xD7A3}, {0xFF01, 0xFF60}};
    for (uint32_t i = 0; i < size;) {
        uint32_t length;
        const uint32_t c = decode(utf8 + i, length);
        i += length;
        if (c < 0x80) continue;
        bool inert = false;
        for (const auto& range : kInert) inert |= c >= range.first && c <= range.last;
        if (!inert) return false;
    }
    return true;
}

// Names as macOS writes them are decomposed: "é" as "e" and U+0301, "ぱ"
// as "は" and U+309A. Converted so, every mark would become a '_' of its
// own, and names that differ only in their marks would list alike; they are
// composed first. A character that composition replaces even where it
// stands alone (a singleton such as U+FA0C or U+212B, or a composition
// Unicode excludes) is kept as it is: it makes no decomposed name, macOS
// leaves such characters alone too, and the code page may hold it as it is
// (936 has U+FA0C), so that a name which lists and round-trips today goes
// on doing so. `out` is left empty where composing changes nothing, the
// case of nearly every name, or where the system cannot compose.
void compose_name(const unsigned char* utf8, uint32_t size, std::string& out) {
    if (composition_inert(utf8, size) || !platform::compose_utf8(utf8, size, out) ||
        (out.size() == size && std::memcmp(out.data(), utf8, size) == 0)) {
        out.clear();
        return;
    }
    // Some character changed: compose the runs between those that change
    // alone, and keep these.
    std::string composed, piece;
    uint32_t run = 0;
    const auto flush_run = [&](uint32_t end) {
        if (end > run && platform::compose_utf8(utf8 + run, end - run, piece)) {
            composed += piece;
        } else {
            composed.append(reinterpret_cast<const char*>(utf8 + run), end - run);
        }
    };
    for (uint32_t i = 0; i < size;) {
        uint32_t length;
        decode(utf8 + i, length);
        if (length > 1 && !composition_inert(utf8 + i, length) &&
            platform::compose_utf8(utf8 + i, length, piece) &&
            (piece.size() != length || std::memcmp(piece.data(), utf8 + i, length) != 0)) {
            flush_run(i);
            composed.append(reinterpret_cast<const char*>(utf8 + i), length);
            run = i + length;
        }
        i += length;
    }
    flush_run(size);
    out = std::move(composed);
}

}  // namespace

bool is_valid_utf8(const unsigned char* p, uint32_t size, bool& multibyte) {
    multibyte = false;
    for (uint32_t i = 0; i < size;) {
        const unsigned char c = p[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        uint32_t length;
        unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
        if (c >= 0xC2 && c <= 0xDF) {
            length = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            length = 3;
            if (c == 0xE0) low = 0xA0;   // shorter forms are overlong
            if (c == 0xED) high = 0x9F;  // U+D800-U+DFFF are surrogates
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4;
            if (c == 0xF0) low = 0x90;
            if (c == 0xF4) high = 0x8F;  // nothing past U+10FFFF
        } else {
            return false;
        }
        if (size - i < length || p[i + 1] < low || p[i + 1] > high) return false;
        for (uint32_t k = 2; k < length; ++k)
            if ((p[i + k] & 0xC0) != 0x80) return false;
        multibyte = true;
        i += length;
    }
    return true;
}

ChosenName choose_name(const NameFields& f) {
    ChosenName chosen;
    bool multibyte = false;
    std::optional<UnicodePathField> field;
    if (f.extra_size > 0 &&
        (field = UnicodePathField::decode(parse_extra_fields(f.extra, f.extra_size).unicode_path)) &&
        field->version == UnicodePathField::kVersion &&
        field->name_crc == static_cast<uint32_t>(crc32(0, f.name, f.name_size)) &&
        is_valid_utf8(field->utf8, field->utf8_size, multibyte)) {
        chosen.source = NameSource::kUnicodePath;
        chosen.utf8 = field->utf8;
        chosen.utf8_size = field->utf8_size;
        return chosen;
    }
    const bool flagged = (f.flags & kFlagUtf8) != 0;
    if ((flagged || unix_like(f.version_made_by)) && is_valid_utf8(f.name, f.name_size, multibyte) &&
        (flagged || multibyte)) {
        chosen.source = flagged ? NameSource::kUtf8Flag : NameSource::kUnixUtf8;
        chosen.utf8 = f.name;
        chosen.utf8_size = f.name_size;
    }
    return chosen;
}

bool name_may_be_utf8(uint32_t version_made_by, uint32_t flags, uint32_t extra_size) {
    return (flags & kFlagUtf8) != 0 || unix_like(version_made_by) || extra_size != 0;
}

void utf8_to_listed(const unsigned char* utf8, uint32_t size, std::string& out, uint32_t capacity, bool& cut) {
    cut = false;
    std::string composed;
    compose_name(utf8, size, composed);
    if (!composed.empty()) {
        utf8 = reinterpret_cast<const unsigned char*>(composed.data());
        size = static_cast<uint32_t>(composed.size());
    }
    const size_t start = out.size();
    for (uint32_t i = 0; i < size && utf8[i] != '\0';) {
        uint32_t length;
        const uint32_t code_point = decode(utf8 + i, length);
        char bytes[4];
        int n = 1;
        if (code_point < 0x80) {
            bytes[0] = static_cast<char>(code_point);
        } else {
            n = platform::ansi_from_code_point(code_point, bytes);
            // A character the code page lacks, or one it would give as an
            // ASCII byte (which could be a separator or a dot), is replaced.
            if (n == 0 || (n == 1 && static_cast<unsigned char>(bytes[0]) < 0x80)) {
                bytes[0] = kUnheldCharacter;
                n = 1;
            }
        }
        if (out.size() - start + static_cast<size_t>(n) > capacity) {
            cut = true;
            return;
        }
        out.append(bytes, static_cast<size_t>(n));
        i += length;
    }
}

NameFields name_fields(const EntryBytes& bytes, const Entry& e) {
    const unsigned char* name = bytes.at(e.bytes_at);
    return NameFields{e.version_made_by, e.flags, name, e.name_length, name + e.name_length, e.extra_length};
}

namespace {

std::string_view listed_view(const NameFields& f, std::string& room, NameSource* source) {
    if (source != nullptr) *source = NameSource::kRawBytes;
    // A name field ends at its first NUL.
    const auto as_it_is = [](const unsigned char* text, uint32_t size) {
        const std::string_view view(reinterpret_cast<const char*>(text), size);
        return view.substr(0, view.find('\0'));
    };
    // Without an extra field an ASCII name is its own UTF-8 form.
    if (!name_may_be_utf8(f.version_made_by, f.flags, f.extra_size) ||
        (f.extra_size == 0 && ascii_only(f.name, f.name_size)))
        return as_it_is(f.name, f.name_size);
    const ChosenName chosen = choose_name(f);
    if (source != nullptr) *source = chosen.source;
    if (chosen.source == NameSource::kRawBytes) return as_it_is(f.name, f.name_size);
    if (ascii_only(chosen.utf8, chosen.utf8_size)) return as_it_is(chosen.utf8, chosen.utf8_size);
    room.clear();
    bool cut = false;
    utf8_to_listed(chosen.utf8, chosen.utf8_size, room, 0xFFFFFFFFu, cut);
    return room;
}

}  // namespace

std::string listed_name(const NameFields& fields) {
    std::string room;
    return std::string(listed_view(fields, room, nullptr));
}

std::string_view listed_name(const EntryBytes& bytes, const Entry& e, std::string& room, NameSource* source) {
    return listed_view(name_fields(bytes, e), room, source);
}

namespace {

bool is_separator(unsigned char c) { return c == '/' || c == '\\'; }

bool is_ascii_letter(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Bytes in the character at `i`: two for a lead byte with a byte after it.
size_t character_at(std::string_view s, size_t i, const unsigned char* lead) {
    return lead[static_cast<unsigned char>(s[i])] && i + 1 < s.size() ? 2 : 1;
}

bool has_drive(std::string_view name) {
    return name.size() >= 2 && is_ascii_letter(static_cast<unsigned char>(name[0])) && name[1] == ':';
}

bool ends_with_separator(std::string_view name, const unsigned char* lead) {
    bool separator = false;
    for (size_t i = 0; i < name.size(); i += character_at(name, i, lead))
        separator = is_separator(static_cast<unsigned char>(name[i]));
    return separator;
}

bool is_dots(std::string_view component) { return component == "." || component == ".."; }

// Calls `visit` with every component of the name between separators, empty
// ones included (a separator's trail-byte twin is never taken for one).
template <typename Visit>
void for_each_component(std::string_view name, const unsigned char* lead, Visit visit) {
    size_t start = 0;
    for (size_t i = 0; i < name.size();) {
        if (is_separator(static_cast<unsigned char>(name[i]))) {
            visit(name.substr(start, i - start));
            start = ++i;
            continue;
        }
        i += character_at(name, i, lead);
    }
    visit(name.substr(start));
}

// The name's components that can be placed, joined by '/': no empty, "."
// or ".." component, and no drive in front ("C:D:x" and "C:/D:/x" give
// "x").
std::string placeable_part(std::string_view name, const unsigned char* lead) {
    std::string out;
    for_each_component(name, lead, [&](std::string_view c) {
        while (out.empty() && has_drive(c)) c.remove_prefix(2);
        if (c.empty() || is_dots(c)) return;
        if (!out.empty()) out += '/';
        out.append(c);
    });
    return out;
}

// The form names are told apart in: components (without empty ones) joined
// by '/', ASCII letters lowered (the bytes of double-byte characters are
// left alone).
std::string name_key(std::string_view name, const unsigned char* lead) {
    std::string key;
    for_each_component(name, lead, [&](std::string_view c) {
        if (c.empty()) return;
        if (!key.empty()) key += '/';
        for (size_t i = 0; i < c.size();) {
            const size_t n = character_at(c, i, lead);
            char ch = c[i];
            if (n == 1 && ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
            key += ch;
            if (n == 2) key += c[i + 1];
            i += n;
        }
    });
    return key;
}

// The keys a stand-in must not take: every name listed as it is, every
// folder on the way to one, and every stand-in chosen so far. A stand-in's
// key is at most the record's limit of bytes, so a key is kept only to one byte
// more, which still tells whether a stand-in's key is it or one of its
// folders: memory and time grow with the entries, never with the folders of
// a deep name.
class TakenNames {
public:
    explicit TakenNames(size_t record_limit) : kept_(record_limit + 1) {}
    void add_listed(std::string key) {
        if (key.size() > kept_) key.resize(kept_);
        listed_.push_back(std::move(key));
    }
    void listed_done() { std::sort(listed_.begin(), listed_.end()); }
    void add_stand_in(const std::string& key) { stand_ins_.insert(key); }

    bool taken(const std::string& key) const {
        const std::string folder = key + '/';  // trail bytes are 0x40 or more, never '/'
        // The key itself, or the first key at or after "key/" beginning so.
        const auto holds = [&](auto at, auto end) { return at != end && *at == key; };
        const auto below = [&](auto at, auto end) { return at != end && at->compare(0, folder.size(), folder) == 0; };
        return holds(std::lower_bound(listed_.begin(), listed_.end(), key), listed_.end()) ||
               below(std::lower_bound(listed_.begin(), listed_.end(), folder), listed_.end()) ||
               holds(stand_ins_.lower_bound(key), stand_ins_.end()) ||
               below(stand_ins_.lower_bound(folder), stand_ins_.end());
    }

private:
    size_t kept_;
    std::vector<std::string> listed_;
    std::set<std::string> stand_ins_;
};

// The longest start of `s` of at most `limit` bytes that ends between
// characters.
std::string_view cut_between_characters(std::string_view s, size_t limit, const unsigned char* lead) {
    size_t end = 0;
    while (end < s.size()) {
        const size_t n = character_at(s, end, lead);
        if (end + n > limit) break;
        end += n;
    }
    return s.substr(0, end);
}

// `path` with " (n)" before the extension of its last component: the part
// from its last dot, unless that dot is the component's first or last
// character.
std::string numbered(const std::string& path, uint32_t n, const unsigned char* lead) {
    size_t start = 0, dot = std::string::npos;
    for (size_t i = 0; i < path.size(); i += character_at(path, i, lead)) {
        if (path[i] == '/') start = i + 1, dot = std::string::npos;
        else if (path[i] == '.') dot = i;
    }
    if (dot == start || dot + 1 == path.size()) dot = std::string::npos;
    const std::string suffix = " (" + std::to_string(n) + ")";
    if (dot == std::string::npos) return path + suffix;
    return path.substr(0, dot) + suffix + path.substr(dot);
}

}  // namespace

bool lists_as_folder(std::string_view name, uint32_t external_attributes, uint64_t uncompressed_size) {
    return (external_attributes & kDosAttributeDirectory) != 0 ||
           (uncompressed_size == 0 && ends_with_separator(name, platform::lead_byte_table()));
}

namespace {

// Most names start with neither a dot nor a separator, have no dot right
// after a separator (nor a trail byte 0x5C before a dot) and end in neither
// a separator nor 0x5C: such a name can be placed whatever it holds, seen
// through memchr alone. Every listing asks this of every name.
bool plainly_placeable(const unsigned char* p, size_t size) {
    const auto separator = [](unsigned char c) { return c == '/' || c == '\\'; };
    if (p[0] == '.' || separator(p[0]) || separator(p[size - 1])) return false;
    for (const unsigned char* dot = p; (dot = static_cast<const unsigned char*>(
                                            std::memchr(dot, '.', size - static_cast<size_t>(dot - p)))) != nullptr;
         ++dot)
        if (separator(dot[-1])) return false;
    return true;
}

}  // namespace

bool name_placeable(std::string_view name, bool folder) {
    if (name.empty() || has_drive(name)) return false;
    const auto* p = reinterpret_cast<const unsigned char*>(name.data());
    const size_t size = name.size();
    if (plainly_placeable(p, size)) return true;
    const unsigned char* lead = platform::lead_byte_table();
    const auto dots = [p](size_t start, size_t end) {
        return (end - start == 1 && p[start] == '.') || (end - start == 2 && p[start] == '.' && p[start + 1] == '.');
    };
    size_t start = 0;
    bool component = false, separator_last = false;
    for (size_t i = 0; i < size;) {
        const unsigned char c = p[i];
        if (c == '/' || c == '\\') {
            if (dots(start, i)) return false;
            component |= i != start;
            start = ++i;
            separator_last = true;
            continue;
        }
        separator_last = false;
        i += lead[c] && i + 1 < size ? 2 : 1;
    }
    if (dots(start, size)) return false;
    component |= size != start;
    return component && (folder || !separator_last);
}

std::vector<std::pair<uint32_t, std::string>> stand_in_names(const std::vector<ListedEntryName>& entries,
                                                             uint32_t record_limit) {
    std::vector<std::pair<uint32_t, std::string>> out;
    std::vector<uint32_t> unplaceable;
    for (uint32_t i = 0; i < entries.size(); ++i)
        if (!name_placeable(entries[i].name, entries[i].folder)) unplaceable.push_back(i);
    if (unplaceable.empty()) return out;

    const unsigned char* lead = platform::lead_byte_table();
    // Every name listed as it is, and the form a record holds of a longer
    // one.
    TakenNames taken(record_limit);
    for (uint32_t i = 0, next = 0; i < entries.size(); ++i) {
        if (next < unplaceable.size() && unplaceable[next] == i) {
            ++next;
            continue;
        }
        taken.add_listed(name_key(entries[i].name, lead));
        if (entries[i].name.size() > record_limit)
            taken.add_listed(name_key(cut_between_characters(entries[i].name, record_limit, lead), lead));
    }
    taken.listed_done();
    // Room for a number and a folder's separator: " (4294967295)/".
    constexpr size_t kRoom = 14;
    const size_t base_limit = record_limit > kRoom ? record_limit - kRoom : 0;
    // The last number given to a stand-in by its base's key: every number
    // below it is taken, so many entries of one base cost one step each.
    std::unordered_map<std::string, uint32_t> last_number;
    for (uint32_t i : unplaceable) {
        const ListedEntryName& e = entries[i];
        std::string base = placeable_part(e.name, lead);
        if (base.size() > base_limit) base = placeable_part(cut_between_characters(base, base_limit, lead), lead);
        if (base.empty()) base = kUnnamedStandIn;
        std::string name = base;
        std::string key = name_key(name, lead);
        if (taken.taken(key)) {
            uint32_t& n = last_number[key];
            if (n < 2) n = 1;
            do {
                name = numbered(base, ++n, lead);
                key = name_key(name, lead);
            } while (taken.taken(key));
        }
        taken.add_stand_in(key);
        // A folder listed with a separator at its end keeps it.
        if (e.folder && ends_with_separator(e.name, lead)) name += '/';
        out.emplace_back(i, std::move(name));
    }
    return out;
}

bool has_non_ascii(const char* name, size_t size) {
    return !ascii_only(reinterpret_cast<const unsigned char*>(name), static_cast<uint32_t>(size));
}

bool ansi_to_utf8(const char* ansi, size_t size, std::string& out) {
    out.clear();
    const unsigned char* lead = platform::lead_byte_table();
    for (size_t i = 0; i < size;) {
        const unsigned char c = static_cast<unsigned char>(ansi[i]);
        if (c < 0x80) {
            out += static_cast<char>(c);
            ++i;
            continue;
        }
        const int n = lead[c] && i + 1 < size ? 2 : 1;
        uint32_t code_point = 0;
        if (!platform::code_point_from_ansi(ansi + i, n, code_point)) return false;
        append_utf8(code_point, out);
        i += static_cast<size_t>(n);
    }
    return true;
}

std::string without_unicode_path(const unsigned char* extra, uint32_t size) {
    std::string kept;
    // Each record but the Unicode Path, with its head; the bytes after the
    // last whole record stay as they are.
    const uint32_t at = walk_extra_records(extra, size, [&kept](uint16_t id, const unsigned char* value, uint32_t length) {
        if (id != kUnicodePathExtraId)
            kept.append(reinterpret_cast<const char*>(value - kExtraRecordHead), kExtraRecordHead + length);
        return true;
    });
    kept.append(reinterpret_cast<const char*>(extra + at), size - at);
    return kept;
}

}  // namespace oxv::zip
