#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "fixtures/zip_builder.h"
#include "zipread/buffered_file.h"

namespace oxv::zip {
namespace {

// i * 7 alone repeats after 256 bytes; adding i / 251 shifts the later runs. Byte 0 is 0, while
// byte 256 is (1792 + 7 / 7) & 0xFF = 1.
std::string pattern(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    return s;
}

TEST(BufferedFile, ReadsAcrossBlocksAndBackwards) {
    const std::string bytes = pattern(3 * BufferedFile::kBlockSize + 123);
    BufferedFile f;
    ASSERT_TRUE(f.attach(platform::File::open_read(test::write_temp_file("blocks.bin", bytes).c_str())));
    EXPECT_EQ(f.size(), bytes.size());

    // Item straddling a block border, then one before the buffered block.
    const uint32_t positions[] = {BufferedFile::kBlockSize - 3, 5, 2 * BufferedFile::kBlockSize + 77, 0};
    // The order matters: 5 and 0 each follow a higher position, so the file has to go back for
    // them.
    for (uint32_t pos : positions) {
        std::string got(1000, '\0');
        ASSERT_TRUE(f.seek_to(pos));
        ASSERT_TRUE(f.read(got.data(), 1000)) << pos;
        EXPECT_EQ(got, bytes.substr(pos, 1000)) << pos;
        EXPECT_EQ(f.tell(), pos + 1000);
    }
    // A read larger than a block.
    std::string all(bytes.size(), '\0');
    ASSERT_TRUE(f.seek(0, platform::Origin::Begin));
    ASSERT_TRUE(f.read(all.data(), static_cast<uint32_t>(all.size())));
    EXPECT_EQ(all, bytes);
}

TEST(BufferedFile, ShortReadsAndBadSeeksFail) {
    const std::string bytes = pattern(100);
    BufferedFile f;
    ASSERT_TRUE(f.attach(platform::File::open_read(test::write_temp_file("short.bin", bytes).c_str())));
    char buf[16];
    // Offsets from End are added to the size: 100 - 10 gives 90, while -101 further down would
    // give -1 and is refused.
    ASSERT_TRUE(f.seek(-10, platform::Origin::End));
    EXPECT_EQ(f.tell(), 90u);
    EXPECT_FALSE(f.read(buf, 11));  // one byte beyond the end
    EXPECT_EQ(f.tell(), 100u);      // the failed read consumed the rest
    EXPECT_FALSE(f.read(buf, 1));
    EXPECT_FALSE(f.seek(-1, platform::Origin::Begin));
    EXPECT_FALSE(f.seek(-101, platform::Origin::End));
    // 0x80000000 turns negative as a signed 32-bit offset, and 0x100000000 becomes 0 when cut to
    // 32 bits, where the read would wrongly succeed.
    for (uint64_t past_end : {uint64_t{200}, uint64_t{0x80000000}, uint64_t{0x100000000}}) {
        ASSERT_TRUE(f.seek_to(past_end)) << past_end;  // seeking past the end is allowed
        EXPECT_FALSE(f.read(buf, 1)) << past_end;
    }
    uint32_t v = 1;
    // The position is still past the end here, so read_u32 needs this seek. The first bytes 0, 7,
    // 14 and 21 make 0x150E0700, lowest byte first.
    ASSERT_TRUE(f.seek(0, platform::Origin::Begin));
    ASSERT_TRUE(f.read_u32(v));
    EXPECT_EQ(v, static_cast<uint32_t>(static_cast<unsigned char>(bytes[0]) |
                                       static_cast<unsigned char>(bytes[1]) << 8 |
                                       static_cast<unsigned char>(bytes[2]) << 16 |
                                       static_cast<unsigned char>(bytes[3]) << 24));
}

// A sparse file of a little over 4 GiB with marks where 32-bit positions
// end: at 2 GiB (where a signed 32-bit seek stops), at 4 GiB, and beyond.
TEST(BufferedFile, ReadsBeyondTwoAndFourGiB) {
    const std::string path = test::write_temp_file("far.bin", "head");
    // The first two marks start 16 bytes before 2 GiB and 4 GiB, so their 32 bytes cross the
    // limit; the third starts 64 KiB past 4 GiB.
    const uint64_t marks[] = {0x7FFFFFF0u, 0xFFFFFFF0u, 0x100010000ull};
    const std::string mark = pattern(32);
    const std::string block = pattern(20000);  // beyond the size read around the buffer
    {
        // Opening for both in and out keeps the existing file instead of truncating it, and fails
        // if it does not exist.
        std::fstream out(path, std::ios::in | std::ios::out | std::ios::binary);
        for (uint64_t at : marks) {
            out.seekp(static_cast<std::streamoff>(at));
            out.write(mark.data(), static_cast<std::streamsize>(mark.size()));
        }
        out.write(block.data(), static_cast<std::streamsize>(block.size()));
        // A failed seek or write leaves the stream in a failed state, so one check at the end
        // covers the whole loop.
        ASSERT_TRUE(out.good());
    }
    {
        BufferedFile f;
        ASSERT_TRUE(f.attach(platform::File::open_read(path.c_str())));
        EXPECT_EQ(f.size(), marks[2] + mark.size() + block.size());
        for (uint64_t at : marks) {
            std::string got(mark.size(), '\0');
            ASSERT_TRUE(f.seek_to(at)) << at;
            ASSERT_TRUE(f.read(got.data(), static_cast<uint32_t>(got.size()))) << at;
            EXPECT_EQ(got, mark) << at;
            EXPECT_EQ(f.tell(), at + mark.size());
        }
        // There is no seek here: the block was written straight after the last mark, which is
        // where the previous read stopped.
        std::string got(block.size(), '\0');
        ASSERT_TRUE(f.read(got.data(), static_cast<uint32_t>(got.size())));
        EXPECT_EQ(got, block);
        char byte = 0;
        EXPECT_FALSE(f.read(&byte, 1));
    }
    std::remove(path.c_str());
}

// The positional read under every reader: the end of the file gives fewer
// bytes, a failed read gives false, so that neither passes for the other.
TEST(BufferedFile, ThePositionalReadTellsTheEndFromAFailure) {
    const std::string bytes = pattern(100);
    platform::File file = platform::File::open_read(test::write_temp_file("positional.bin", bytes).c_str());
    ASSERT_TRUE(file.valid());
    char buf[64];
    uint32_t got = 99;
    ASSERT_TRUE(file.read_at(60, buf, sizeof buf, got));
    EXPECT_EQ(got, 40u);
    EXPECT_EQ(std::string(buf, got), bytes.substr(60));
    ASSERT_TRUE(file.read_at(0x100000000ull, buf, sizeof buf, got));  // past the end: none
    EXPECT_EQ(got, 0u);

    platform::set_fault_plan(platform::FaultPlan{.failed_read_at = 1});
    EXPECT_FALSE(file.read_at(0, buf, sizeof buf, got));
    platform::clear_fault_plan();
    // A reader over it fails the read as well, rather than taking the end.
    platform::set_fault_plan(platform::FaultPlan{.failed_read_at = 1});
    BufferedFile reader(file, bytes.size());
    EXPECT_FALSE(reader.read_at(10, buf, 4));
    platform::clear_fault_plan();
}

// A borrowed file, as the update's walk reads its source: the size given
// bounds every read (a file grown since is not read further, one cut since
// fails the read), a jump reads a probe and reading on a whole block, and
// the block lends its bytes in file order.
TEST(BufferedFile, ABorrowedFileReadsByTheSizeItWasGiven) {
    const std::string bytes = pattern(3 * BufferedFile::kBlockSize + 500);
    platform::File file = platform::File::open_read(test::write_temp_file("borrowed.bin", bytes).c_str());
    ASSERT_TRUE(file.valid());
    char buf[16];
    {
        BufferedFile grown(file, 1000);
        EXPECT_FALSE(grown.read_at(995, buf, 6));
        EXPECT_EQ(grown.remaining(), 0u);
        BufferedFile cut(file, bytes.size() + 10);
        EXPECT_FALSE(cut.read_at(bytes.size() - 2, buf, 4));
    }
    BufferedFile in(file, bytes.size());
    ASSERT_TRUE(in.seek_to(1000));
    ASSERT_TRUE(in.refill());
    EXPECT_EQ(in.buffered(), BufferedFile::kProbeSize);
    std::string copied;
    while (in.remaining() > 0) {
        if (in.buffered() == 0) {
            const bool sequential = in.tell() == 1000 + BufferedFile::kProbeSize;
            ASSERT_TRUE(in.refill()) << in.tell();
            if (sequential) EXPECT_EQ(in.buffered(), BufferedFile::kBlockSize);
        }
        const uint32_t n = in.buffered();
        copied.append(reinterpret_cast<const char*>(in.data()), n);
        in.consume(n);
    }
    EXPECT_EQ(copied, bytes.substr(1000));
    EXPECT_FALSE(in.refill());
}

TEST(BufferedFile, MissingFileDoesNotAttach) {
    BufferedFile f;
    // The result of open_read is passed on unchecked, so attach has to be the one that reports the
    // failed open.
    EXPECT_FALSE(f.attach(platform::File::open_read("no such file.zip")));
}

}  // namespace
}  // namespace oxv::zip
