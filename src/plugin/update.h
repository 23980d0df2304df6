// Helpers of the update exports that tests reach directly.
#pragma once

#include <cstdint>
#include <string>

namespace oxv {

// The folder of an archive path: everything up to and including its last
// separator ('\' or '/', walked by character so that a trail byte 0x5C is
// not one); empty for a bare file name, which lies in the current folder.
std::string archive_folder(const std::string& path);

// True when an archive of `archive_size` bytes may be rewritten on a
// volume with `free_bytes` available: the new archive is built beside the
// old one before the old one goes, so the volume must hold the archive
// again, with a tenth more for what the update adds.
bool free_space_allows(uint64_t archive_size, uint64_t free_bytes);

// The check before adding and deleting. It passes when the free space or
// the archive's size cannot be had: the write itself then tells.
bool free_space_check(const std::string& archive_path);

}  // namespace oxv
