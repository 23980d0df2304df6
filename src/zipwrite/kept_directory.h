// The archive an add writes its new entries into, as the writer that put it
// into the output left it: the new entries go where its directory starts,
// and its directory, held here, is written again after them with the new
// central headers. Whoever wrote the output (the copy of the old archive,
// or the delete of the entries the add replaces) keeps these bytes as they
// pass, so that the add never reads the output back.
#pragma once

#include <cstdint>
#include <vector>

#include "zipread/format.h"

namespace oxv::zipwrite {

struct KeptDirectory {
    uint64_t position = 0;      // where the directory starts in the output: the first new entry goes there
    uint64_t leading_size = 0;  // bytes in front that the archive's offsets do not count
    uint32_t entries = 0;       // central headers in `headers`
    uint64_t directory_size = 0;  // as written; `headers` holds all of it, or none when too large to keep
    std::vector<unsigned char> headers;
    // The end record as written (all zero for an empty file or an empty
    // archive whose record starts the file), and its comment as far as the
    // file holds it.
    unsigned char end_record[zip::eocd::kSize] = {};
    std::vector<unsigned char> comment;
};

}  // namespace oxv::zipwrite
