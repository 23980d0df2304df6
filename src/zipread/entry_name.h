// Entry names from every zipper. A name field holds bytes in whatever
// encoding its writer used; the host is shown names in its ANSI code page.
// Where a name is UTF-8 is known from, in this order:
//
//   the Unicode Path extra field (ID 0x7075, version 1), which carries the
//     name in UTF-8 beside the CRC-32 of the name field it was written for:
//     a field whose CRC does not match was left behind by a program that
//     renamed the entry without knowing it, and is ignored
//   general purpose bit 11, which says the name field itself is UTF-8
//   a name field written on a Unix-like system (version made by, high byte
//     3 or 19) that is valid UTF-8 with at least one multi-byte sequence:
//     Info-ZIP, macOS and Android zippers write UTF-8 names without the flag
//
// and otherwise the name field is taken to be in the host's code page, and
// its bytes are listed as they are. A UTF-8 name is composed (NFC: macOS
// writes names decomposed) and converted character by character; a
// character the code page does not hold becomes '_', valid in every Windows
// file name and neither a separator nor a dot, so that no substitution can
// make a name leave the folder it is extracted into.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zipread/entry.h"

namespace oxv::zip {

// What a character the host's code page cannot hold becomes.
constexpr char kUnheldCharacter = '_';

// Where a listed name was taken from.
enum class NameSource { kRawBytes, kUnicodePath, kUtf8Flag, kUnixUtf8 };

// The fields of a header that decide an entry's name.
struct NameFields {
    uint32_t version_made_by = 0;
    uint32_t flags = 0;
    const unsigned char* name = nullptr;
    uint32_t name_size = 0;
    const unsigned char* extra = nullptr;
    uint32_t extra_size = 0;
};

// True when `size` bytes at `text` are well-formed UTF-8 (shortest forms,
// no surrogates, nothing past U+10FFFF); `multibyte` tells whether any
// sequence is longer than one byte.
bool is_valid_utf8(const unsigned char* text, uint32_t size, bool& multibyte);

// The source of an entry's name by the rules above, and its UTF-8 text
// (pointing into the name or the extra field) when it is not kRawBytes.
struct ChosenName {
    NameSource source = NameSource::kRawBytes;
    const unsigned char* utf8 = nullptr;
    uint32_t utf8_size = 0;
};
ChosenName choose_name(const NameFields& fields);

// True when the entry's header could make its listed name differ from its
// name field: bit 11, a Unix-like maker, or any extra field. Headers
// without any of these are listed from their name field alone, as they
// always were.
bool name_may_be_utf8(uint32_t version_made_by, uint32_t flags, uint32_t extra_size);

// UTF-8 text (valid, as is_valid_utf8 checks) in the ANSI code page, cut at
// the first NUL as a name field is; decomposed characters are composed
// (NFC) first. With `capacity`, at most capacity bytes of whole characters
// are appended; `cut` then tells whether any were left out.
void utf8_to_listed(const unsigned char* utf8, uint32_t size, std::string& out, uint32_t capacity, bool& cut);

// An entry's name as listed, whole (the update engine matches the host's
// names against it).
std::string listed_name(const NameFields& fields);

// The fields that decide the name of `entry`, whose bytes `bytes` holds.
NameFields name_fields(const EntryBytes& bytes, const Entry& entry);

// The name `entry` (whose bytes `bytes` holds) lists as, whole, by the
// rules above: the one way from an entry to the name the host is shown
// (before a record cuts it: record_name.h), for the listing and the
// updates' matching alike. A view of the name field (or of the UTF-8 text
// of its Unicode Path field), cut at the first NUL, where that is its own
// listed form: ASCII names without an extra field, and those of a header
// that cannot make a UTF-8 name, are listed so without a copy. Otherwise
// the converted name, held by `room`. `source`, when given, tells where
// the name came from.
std::string_view listed_name(const EntryBytes& bytes, const Entry& entry, std::string& room,
                             NameSource* source = nullptr);
inline std::string listed_name(const EntryBytes& bytes, const Entry& entry) {
    std::string room;
    return std::string(listed_name(bytes, entry, room));
}

// Names no extractor can place. A listed name is written out below the
// folder a host extracts into, component by component. It cannot be placed
// where it says when nothing is left of it there, or when it would leave
// that folder or name the drive:
//
//   no component at all: an empty name (also one whose name field starts
//     with NUL, where the name ends), or only separators;
//   a "." or ".." component anywhere: "../x", "a/../../", "..";
//   a leading drive ("C:x", "C:/x"), which names a place on a drive, not
//     below a folder;
//   a file (not a folder) whose name ends in a separator, which no file
//     system gives a file.
//
// Hosts drop such entries (the bytes are nowhere), refuse them, or write
// them where the name says, outside their folder. Such an entry is listed
// under a stand-in that can be placed; its stored name stays as it is.
// Every other name is listed as it always was. Names are in the host's code
// page ('/' or '\' separators), walked by character so that a trail byte
// 0x5C is never taken for a separator.

// What a stand-in is made of when nothing of the name is left.
constexpr const char* kUnnamedStandIn = "unnamed";

// Whether an entry lists as a folder: the MS-DOS directory attribute, or a
// name ending in a separator and no data (as Java and others write folders).
bool lists_as_folder(std::string_view name, uint32_t external_attributes, uint64_t uncompressed_size);

// Whether the listed name `name` (cut at its first NUL by the caller) can be
// placed, by the rules above; `folder` as lists_as_folder tells.
bool name_placeable(std::string_view name, bool folder);

// One entry of a listing, for choosing stand-ins: its whole listed name and
// whether it lists as a folder.
struct ListedEntryName {
    std::string_view name;
    bool folder = false;
};

// The names the entries whose names cannot be placed are listed under, as
// (index, stand-in) in the entries' order; nothing when every name can be
// placed. A stand-in is the name without its empty, "." and ".." components
// and its drive, a file's without a trailing separator, "unnamed" where
// nothing is left; it gets " (2)", " (3)", ... before its extension when
// another entry lists under it, or under a folder it implies, or an earlier
// stand-in took it, compared without regard to ASCII case or separator kind
// (also with the cut form of a name longer than a record holds). Listing
// and updates both choose by this, so that a host's record names the entry
// the listing showed it. `record_limit` is the longest name the host's
// records hold (the caller's to know: the reader holds no record); no
// stand-in is longer.
std::vector<std::pair<uint32_t, std::string>> stand_in_names(const std::vector<ListedEntryName>& entries,
                                                             uint32_t record_limit);

// True when `size` bytes of a name hold a byte outside ASCII.
bool has_non_ascii(const char* name, size_t size);

// ANSI text (a name as the host gives it) in UTF-8; false when it holds a
// byte sequence the code page gives no character for.
bool ansi_to_utf8(const char* ansi, size_t size, std::string& out);

// The extra field block without its Unicode Path records; a damaged tail
// (a record running past the block) is kept as it is.
std::string without_unicode_path(const unsigned char* extra, uint32_t size);

}  // namespace oxv::zip
