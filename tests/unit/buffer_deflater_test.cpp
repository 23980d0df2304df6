/*
 * Checks BufferDeflater against zlib's own inflate, and crc32_update against zlib's crc32. Two
 * generators give repeatable input from fixed seeds, one compressible and one not, and raw_inflate
 * turns the compressed output back into bytes to compare. A deflater must be started with a level
 * before it compresses, and a returned size of 0 means failure.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

#include "zipread/crc32.h"
#include "zipwrite/deflater.h"

namespace {

using oxv::zipwrite::BufferDeflater;

// The word is picked from bits 16 to 18 because the low bits of such a generator repeat after a
// few steps. The inner size test cuts the last word short, so the length is exact.
std::vector<unsigned char> text_like(size_t size) {
    static const char* const words[] = {"the ", "archive ", "entry ", "of ", "data ", "zip ", "and ", "\n"};
    std::vector<unsigned char> out;
    uint32_t x = 12345;
    while (out.size() < size) {
        x = x * 1103515245 + 12345;
        for (const char* w = words[(x >> 16) % 8]; *w != 0 && out.size() < size; ++w) out.push_back(*w);
    }
    return out;
}

std::vector<unsigned char> noise(size_t size) {
    std::vector<unsigned char> out(size);
    uint32_t x = 777;
    for (auto& b : out) b = static_cast<unsigned char>((x = x * 1664525 + 1013904223) >> 24);
    return out;
}

// Window bits of -15 select raw Deflate, with no zlib header or checksum. The spare byte in out
// lets a stream that gives one byte too many show up as a wrong length, and keeps the buffer
// non-empty when expected is 0.
std::vector<unsigned char> raw_inflate(const unsigned char* data, size_t size, size_t expected) {
    std::vector<unsigned char> out(expected + 1);
    z_stream z{};
    EXPECT_EQ(inflateInit2(&z, -15), Z_OK);
    z.next_in = const_cast<unsigned char*>(data);
    z.avail_in = static_cast<uInt>(size);
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    inflateEnd(&z);
    return out;
}

// Every level makes a stream zlib inflates back to the input, within the
// bound, for compressible and incompressible data and for nothing at all.
TEST(BufferDeflater, EveryLevelRoundTripsThroughZlibWithinTheBound) {
    const std::vector<std::vector<unsigned char>> inputs = {{}, text_like(300000), noise(70000)};
    for (int level = 1; level <= 9; ++level) {
        BufferDeflater deflater;
        ASSERT_TRUE(deflater.start(level));
        for (const auto& input : inputs) {
            std::vector<unsigned char> out(deflater.bound(input.size()));
            // One started deflater serves all three inputs, so nothing may carry over from one to
            // the next.
            const size_t n = deflater.compress(input.data(), input.size(), out.data(), out.size());
            // Even empty input gives a non-empty stream, which leaves 0 free to mean failure.
            ASSERT_GT(n, 0u) << level;
            ASSERT_LE(n, out.size());
            EXPECT_EQ(raw_inflate(out.data(), n, input.size()), input) << "level " << level;
        }
    }
}

TEST(BufferDeflater, RefusesLevelsOutsideOneToNineAndOutputThatDoesNotFit) {
    BufferDeflater deflater;
    EXPECT_FALSE(deflater.start(0));
    EXPECT_FALSE(deflater.start(10));
    EXPECT_FALSE(deflater.start(-1));
    const auto input = noise(4096);
    std::vector<unsigned char> out(input.size());
    EXPECT_EQ(deflater.compress(input.data(), input.size(), out.data(), out.size()), 0u);  // not started
    ASSERT_TRUE(deflater.start(6));
    EXPECT_EQ(deflater.compress(input.data(), input.size(), out.data(), 100), 0u);
}

TEST(Crc32, MatchesZlibInAnyPieces) {
    const auto data = noise(100003);
    const uint32_t whole = static_cast<uint32_t>(crc32(0, data.data(), static_cast<uInt>(data.size())));
    EXPECT_EQ(oxv::zip::crc32_update(0, data.data(), data.size()), whole);
    uint32_t pieces = 0;
    // 100003 is 128 * 777 + 547, so the 129th piece has 547 bytes and min keeps it inside the
    // data.
    for (size_t at = 0; at < data.size(); at += 777)
        pieces = oxv::zip::crc32_update(pieces, data.data() + at, std::min<size_t>(777, data.size() - at));
    EXPECT_EQ(pieces, whole);
    EXPECT_EQ(oxv::zip::crc32_update(0, nullptr, 0), 0u);
}

}  // namespace
