// The name fields of the entries the engine writes. A name field holds the
// name in the host's code page, as the host gave it (older zippers and hosts
// read nothing else); a name beyond ASCII also gets a Unicode Path extra
// field (0x7075) with its UTF-8 form, in the local and the central header,
// so that zippers that read the field show it right on any system.
//
// What renaming changes in an entry's headers besides the name: the name
// field keeps the entry's encoding, and the Unicode Path extra field is
// written for the new name.
//
//   An entry with bit 11 (UTF-8 name) gets the new name in UTF-8 and keeps
//   the flag; any Unicode Path field goes, as the name field says it all.
//   Any other entry gets the new name in the host's code page, as the host
//   gave it, and a fresh Unicode Path field when the name holds a byte
//   outside ASCII; an old field, written for the old name, goes in any
//   case (kept, it would be ignored at best and at worst win over the new
//   name in readers that check no CRC).
//
// Every other extra record stays as it is, in its place.
#pragma once

#include <cstdint>
#include <string>

namespace oxv::zipwrite {

// The extra field of a new entry whose name field is `stored_name` (as
// written: rewritten, a directory's slash included): a Unicode Path field,
// or nothing for an ASCII name.
std::string new_entry_extra(const std::string& stored_name);

struct RenamedHeaders {
    std::string name;           // the name field as written
    std::string local_extra;    // the local header's extra field
    std::string central_extra;  // the central header's
    // The fresh Unicode Path field at the end of both, empty when none: a
    // writer that changes other records of the central extra field (a ZIP64
    // offset) builds it again from them and this.
    std::string unicode_field;
};

// From the new name as stored (rewritten, '/' separators) and the entry's
// central flags and old extra fields. False when the new name cannot be
// stored so: an entry with bit 11 whose new name does not convert to UTF-8,
// or a name or extra field past the 16-bit lengths.
bool renamed_headers(const std::string& stored_name, uint32_t flags, const unsigned char* local_extra,
                     uint32_t local_extra_size, const unsigned char* central_extra, uint32_t central_extra_size,
                     RenamedHeaders& out);

}  // namespace oxv::zipwrite
