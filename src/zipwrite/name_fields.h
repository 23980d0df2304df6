// The name fields of the entries the engine writes. An ASCII name is
// written as the host gives it, without a flag, as every reader shows it
// alike. A name with a byte beyond ASCII is converted from the host's code
// page to UTF-8 and written with general purpose bit 11 in the local and
// the central header, and with no Unicode Path extra field (0x7075): every
// reader of today takes bit 11, while code page bytes are mojibake on any
// other system and refused outright by some readers (java.util.zip), and a
// Unicode Path field beside entries with data descriptors makes unzip 6.0
// misread the descriptors that follow. A name the code page gives no
// character for is written as its bytes are, as it cannot be converted.
//
// What renaming changes in an entry's headers besides the name:
//
//   An entry with bit 11 gets the new name in UTF-8 and keeps the flag.
//   Any other entry gets its new name as a new entry would: in UTF-8 with
//   bit 11 set in both headers when it holds a byte beyond ASCII, else as
//   the host gave it.
//   An old Unicode Path field goes in any case: written for the old name,
//   kept it would be ignored at best and at worst win over the new name in
//   readers that check no CRC.
//
// An entry whose name the engine writes in UTF-8 says it was made on NTFS
// (high byte 11 of "version made by", its attributes DOS attributes as on
// FAT): unzip 6.0 takes every name made on FAT (high byte 0) for the OEM
// code page and converts it, bit 11 or not, where an NTFS name of a
// version other than 5.0 is shown as it is. A renamed entry made on FAT is
// marked so too when its new name is UTF-8 beyond ASCII.
//
// Every other extra record stays as it is, in its place; entries that are
// copied keep their name fields byte for byte.
#pragma once

#include <cstdint>
#include <string>

namespace oxv::zipwrite {

// "Version made by" of an entry whose name the engine writes in UTF-8, from
// the one it would have: made on FAT becomes made on NTFS.
constexpr uint32_t kMadeOnFat = 0, kMadeOnNtfs = 11;
constexpr uint32_t utf8_name_made_by(uint32_t version_made_by) {
    return (version_made_by >> 8) == kMadeOnFat ? (kMadeOnNtfs << 8) | (version_made_by & 0xFF) : version_made_by;
}

// The name field of a new entry whose name is `stored_name` (in the host's
// code page, rewritten, a directory's slash included).
struct NameField {
    std::string bytes;  // as written
    bool utf8 = false;  // written in UTF-8: bit 11 goes into both headers
};
NameField new_name_field(const std::string& stored_name);

struct RenamedHeaders {
    std::string name;           // the name field as written
    std::string local_extra;    // the local header's extra field
    std::string central_extra;  // the central header's
    // The name is written in UTF-8 beyond ASCII: bit 11 is set in both
    // headers (where it is not already) and the maker becomes NTFS.
    bool utf8_name = false;
};

// From the new name as stored (rewritten, '/' separators) and the entry's
// central flags and old extra fields. False when the new name cannot be
// stored so: an entry with bit 11 whose new name does not convert to UTF-8,
// or a name or extra field past the 16-bit lengths.
bool renamed_headers(const std::string& stored_name, uint32_t flags, const unsigned char* local_extra,
                     uint32_t local_extra_size, const unsigned char* central_extra, uint32_t central_extra_size,
                     RenamedHeaders& out);

}  // namespace oxv::zipwrite
