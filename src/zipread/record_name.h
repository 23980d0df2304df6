// The name a host's record shows of an entry: written from the entry's
// whole listed name (entry_name.h), which is read from its headers, into
// the fixed field a host's record gives a name.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace oxv::zip {

// The name a host's record shows of an entry that lists as `listed` (its
// whole listed name: listed_name, or its stand-in), cut at its first NUL:
// its first `record_limit` bytes that end between characters (a lead byte
// left alone at the cut goes: it would be half a character), every run of
// separators ('/' or '\\', never a trail byte) made one backslash. Writes
// at most record_limit bytes and a terminator to `out`; returns the length.
// The listing fills its records by it, and delete and rename match the
// host's records against it, so the two cannot disagree.
uint32_t write_record_name(std::string_view listed, uint32_t record_limit, char* out);
std::string record_name(std::string_view listed, uint32_t record_limit);

}  // namespace oxv::zip
