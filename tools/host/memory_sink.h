// Extracting one entry: into a file by the plug-in, or into memory, where
// the host owns the buffer and must never size it by what the archive
// claims alone.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/console.h"
#include "host/plugin.h"

namespace oxvhost {

// The extraction progress of one entry, as a line "NN%  name" every tenth
// percent (entries of kProgressFrom bytes or more).
struct EntryProgress {
    std::string name;
    uint32_t shown = 101;
    ProgressLine line;
};
constexpr uint32_t kProgressFrom = 1u << 20;

// Extracts one entry in one call, into `path` or `buffer`, with the progress
// callback when `progress` is given.
int32_t decode_entry(PlugIn& p, Archive& a, unsigned char* entry, const char* path, unsigned char* buffer,
                     EntryProgress* progress);

// Extracts an entry into memory and, with a `target`, writes the file once
// the entry has come whole and passed its check (never a part of one).
// Entries small enough go into `buffer` (kept for the next entry) in one
// call; the others in pieces, into a temporary file beside the target that
// then takes its place. The results are OXV_FileDecode's in memory mode,
// -1009 when the file cannot be written.
int32_t extract_to_memory(PlugIn& p, Archive& a, unsigned char* entry, EntryProgress* progress,
                          std::vector<unsigned char>& buffer, const std::string* target);

}  // namespace oxvhost
