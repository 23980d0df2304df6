// Raw Deflate of one piece of an entry's data held in memory, the unit of
// work that the compression pool hands to its workers.
//
// An entry of at most kWholeEntryLimit bytes is one piece, compressed whole
// in one call of the whole-buffer compressor (libdeflate), the fastest one.
// A larger entry is cut into chunks of kChunkSize bytes, since that
// compressor can neither start from a dictionary nor stop without ending the
// stream: each chunk after the first is compressed by a zlib stream of its
// own that starts from the last 32 KiB of the chunk before it as its
// dictionary, so that matches reach back across the cut as they would in one
// stream, and every chunk but the last ends with a sync flush, an empty
// stored block that leaves the output on a byte boundary without ending the
// stream. The chunks' outputs, put one after another, are then one valid
// Deflate stream whatever the order the chunks were compressed in, and the
// cuts depend on the entry's size alone, never on the number of threads.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace oxv::zipwrite {

// How much of an entry one chunk holds, and how much of the chunk before it
// the next one takes as its dictionary (the Deflate window).
constexpr uint32_t kWholeEntryLimit = 4 * 1024 * 1024;
constexpr uint32_t kChunkSize = 1024 * 1024;
static_assert(kWholeEntryLimit % kChunkSize == 0, "a whole entry's buffer is cut into chunks");
constexpr uint32_t kDictionarySize = 32 * 1024;

// True for the levels the compressor takes (1 to 9; 0 stores and never
// comes here).
bool deflate_level_valid(int level);

// Compresses one chunk of a large entry with zlib: `input` at `level`, the bytes in `dictionary` (at most 32 KiB,
// empty for an entry's first chunk) taken as the data before it, ending the
// stream when `last` and with a sync flush otherwise. The output replaces
// what `out` held. False when the compressor fails or refuses the level; a
// failed allocation throws std::bad_alloc.
bool deflate_chunk(int level, std::span<const unsigned char> dictionary, std::span<const unsigned char> input,
                   bool last, std::vector<unsigned char>& out);

// The CRC of two pieces one after the other from the CRCs of each.
uint32_t chunk_crc32_combine(uint32_t first, uint32_t second, uint64_t second_size);

}  // namespace oxv::zipwrite
