// The compression libraries side by side on one corpus file: the numbers the
// choice of library rests on. bench/run.sh libs builds it natively and for
// Windows (run under wine) and prints the table; it is no test.
//
//   oxv_libs_bench CORPUS [RUNS]
//
// For zlib (the one this build links) and libdeflate (the one the core
// compiles), on the whole corpus, best of RUNS:
//   crc     CRC-32 in 16 KiB blocks
//   deflate raw Deflate at levels 1-9 (libdeflate through BufferDeflater, so
//           at the level it maps each zlib level to); MB/s of input and the
//           output's size in % of the input
//   inflate raw inflate of zlib's level-6 stream (the library's own kind of
//           call: zlib in 16 KiB output steps, libdeflate in one call into a
//           buffer of the known size), each followed by the CRC-32 of the
//           output; MB/s of output
// and memcpy in 16 KiB blocks followed by the CRC-32, the bound of stored
// extraction. One line per result: lib op level mbps size_percent.
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

#include "zipread/crc32.h"
#include "zipwrite/deflater.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr size_t kBlock = 16384;

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "oxv_libs_bench: %s\n", what);
    std::exit(1);
}

std::vector<unsigned char> read_file(const char* path) {
    FILE* f = std::fopen(path, "rb");
    if (f == nullptr) fail("cannot open the corpus");
    std::vector<unsigned char> data;
    unsigned char buffer[1 << 16];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) data.insert(data.end(), buffer, buffer + n);
    std::fclose(f);
    return data;
}

// Best wall time of `runs` calls, in seconds.
double best_of(int runs, const std::function<void()>& work) {
    double best = 1e30;
    for (int i = 0; i < runs; ++i) {
        const auto start = Clock::now();
        work();
        best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
    }
    return best;
}

void print(const char* lib, const char* op, int level, size_t bytes, double seconds, double percent) {
    std::printf("%s %s %d %.1f %.2f\n", lib, op, level, bytes / seconds / 1e6, percent);
    std::fflush(stdout);
}

volatile uint32_t g_sink;

std::vector<unsigned char> zlib_deflate(const std::vector<unsigned char>& in, int level) {
    z_stream z{};
    if (deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) fail("deflateInit2");
    std::vector<unsigned char> out(deflateBound(&z, in.size()));
    z.next_in = const_cast<unsigned char*>(in.data());
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    if (deflate(&z, Z_FINISH) != Z_STREAM_END) fail("deflate");
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) fail("usage: oxv_libs_bench CORPUS [RUNS]");
    const int runs = argc > 2 ? std::atoi(argv[2]) : 3;
    const std::vector<unsigned char> corpus = read_file(argv[1]);
    const size_t size = corpus.size();
    if (size == 0) fail("empty corpus");

    print("zlib", "crc", 0, size, best_of(runs, [&] {
              uLong crc = 0;
              for (size_t at = 0; at < size; at += kBlock)
                  crc = crc32(crc, corpus.data() + at, static_cast<uInt>(std::min(kBlock, size - at)));
              g_sink = static_cast<uint32_t>(crc);
          }), 0);
    print("libdeflate", "crc", 0, size, best_of(runs, [&] {
              uint32_t crc = 0;
              for (size_t at = 0; at < size; at += kBlock)
                  crc = oxv::zip::crc32_update(crc, corpus.data() + at, std::min(kBlock, size - at));
              g_sink = crc;
          }), 0);
    std::vector<unsigned char> copy(kBlock);
    print("memcpy", "copy+crc", 0, size, best_of(runs, [&] {
              uint32_t crc = 0;
              for (size_t at = 0; at < size; at += kBlock) {
                  const size_t n = std::min(kBlock, size - at);
                  std::memcpy(copy.data(), corpus.data() + at, n);
                  crc = oxv::zip::crc32_update(crc, copy.data(), n);
              }
              g_sink = crc;
          }), 0);

    std::vector<unsigned char> level6;
    for (int level = 1; level <= 9; ++level) {
        std::vector<unsigned char> out;
        const double t = best_of(runs, [&] { out = zlib_deflate(corpus, level); });
        print("zlib", "deflate", level, size, t, 100.0 * out.size() / size);
        if (level == 6) level6 = out;
    }
    for (int level = 1; level <= 9; ++level) {
        oxv::zipwrite::BufferDeflater deflater;
        if (!deflater.start(level)) fail("BufferDeflater::start");
        std::vector<unsigned char> out(deflater.bound(size));
        size_t n = 0;
        const double t = best_of(runs, [&] { n = deflater.compress(corpus.data(), size, out.data(), out.size()); });
        if (n == 0) fail("BufferDeflater::compress");
        print("libdeflate", "deflate", level, size, t, 100.0 * n / size);
    }

    std::vector<unsigned char> output(size);
    print("zlib", "inflate+crc", 0, size, best_of(runs, [&] {
              z_stream z{};
              if (inflateInit2(&z, -15) != Z_OK) fail("inflateInit2");
              z.next_in = level6.data();
              z.avail_in = static_cast<uInt>(level6.size());
              uLong crc = 0;
              int r = Z_OK;
              while (r == Z_OK) {
                  unsigned char* at = output.data() + z.total_out;
                  z.next_out = at;
                  z.avail_out = static_cast<uInt>(std::min(kBlock, size - z.total_out));
                  r = inflate(&z, Z_SYNC_FLUSH);
                  crc = crc32(crc, at, static_cast<uInt>(z.next_out - at));
              }
              if (r != Z_STREAM_END || z.total_out != size) fail("inflate");
              inflateEnd(&z);
              g_sink = static_cast<uint32_t>(crc);
          }), 0);
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    print("libdeflate", "inflate+crc", 0, size, best_of(runs, [&] {
              size_t got = 0;
              if (libdeflate_deflate_decompress(d, level6.data(), level6.size(), output.data(), size, &got) !=
                      LIBDEFLATE_SUCCESS || got != size)
                  fail("libdeflate_deflate_decompress");
              g_sink = oxv::zip::crc32_update(0, output.data(), size);
          }), 0);
    libdeflate_free_decompressor(d);
    if (std::memcmp(output.data(), corpus.data(), size) != 0) fail("inflated output differs");
    return 0;
}
