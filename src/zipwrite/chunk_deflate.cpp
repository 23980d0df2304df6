#include "zipwrite/chunk_deflate.h"

#include <zlib.h>

#include <new>

namespace oxv::zipwrite {

namespace {
constexpr int kRawDeflateWindowBits = -15;  // negative: no zlib header or trailer
constexpr int kMemoryLevel = 8;
// A sync flush adds an empty stored block (5 bytes at most, with the bits
// that complete the last byte); the bound zlib gives covers one Z_FINISH.
constexpr uLong kFlushMargin = 16;

// The zlib stream, ended whatever way the chunk leaves.
struct Stream {
    z_stream z{};
    bool started = false;
    ~Stream() {
        if (started) deflateEnd(&z);
    }
};
}  // namespace

bool deflate_level_valid(int level) { return level >= 1 && level <= 9; }

bool deflate_chunk(int level, std::span<const unsigned char> dictionary, std::span<const unsigned char> input,
                   bool last, std::vector<unsigned char>& out) {
    out.clear();
    if (!deflate_level_valid(level) || dictionary.size() > kDictionarySize) return false;
    Stream s;
    const int status = deflateInit2(&s.z, level, Z_DEFLATED, kRawDeflateWindowBits, kMemoryLevel, Z_DEFAULT_STRATEGY);
    if (status == Z_MEM_ERROR) throw std::bad_alloc();
    if (status != Z_OK) return false;
    s.started = true;
    if (!dictionary.empty() &&
        deflateSetDictionary(&s.z, dictionary.data(), static_cast<uInt>(dictionary.size())) != Z_OK)
        return false;
    out.resize(deflateBound(&s.z, static_cast<uLong>(input.size())) + kFlushMargin);
    s.z.next_in = const_cast<unsigned char*>(input.data());
    s.z.avail_in = static_cast<uInt>(input.size());
    s.z.next_out = out.data();
    s.z.avail_out = static_cast<uInt>(out.size());
    const int flush = last ? Z_FINISH : Z_SYNC_FLUSH;
    const int result = deflate(&s.z, flush);
    // The output buffer holds the bound, so one call does all the work.
    const bool done = last ? result == Z_STREAM_END : result == Z_OK && s.z.avail_in == 0 && s.z.avail_out != 0;
    if (!done) return false;
    out.resize(out.size() - s.z.avail_out);
    return true;
}

uint32_t chunk_crc32_combine(uint32_t first, uint32_t second, uint64_t second_size) {
    // Chunks are far shorter than the 2 GiB a 32-bit z_off_t can count.
    return static_cast<uint32_t>(crc32_combine(first, second, static_cast<z_off_t>(second_size)));
}

}  // namespace oxv::zipwrite
