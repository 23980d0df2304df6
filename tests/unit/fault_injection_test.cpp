/*
 * Checks the fault plan that makes chosen reads and writes of File go wrong, and then the plain
 * file helpers on real temporary files. Plan and counters are shared by the whole process: setting
 * a plan starts the counting afresh, and clearing it resets the counts. Positions in a plan are
 * 1-based, and a faulted call counts like any other.
 */
#include <gtest/gtest.h>

#include <string>

#include "fixtures/zip_builder.h"
#include "platform/platform.h"

namespace oxv::platform {
namespace {

class FaultInjection : public ::testing::Test {
protected:
    // Runs even after a failed ASSERT, so a leftover plan cannot disturb the tests that follow.
    void TearDown() override { clear_fault_plan(); }
};

TEST_F(FaultInjection, NthWriteComesUpShortAndOnlyThatOne) {
    const std::string path = test::write_temp_file("faults.bin", "");
    File f = File::create_always(path.c_str());
    ASSERT_TRUE(f.valid());
    set_fault_plan({.short_write_at = 2});
    EXPECT_EQ(f.write("abcd", 4), 4u);
    EXPECT_EQ(f.write("efgh", 4), 2u);  // half reaches the file
    EXPECT_EQ(f.write("ijkl", 4), 4u);
    EXPECT_EQ(io_counts().writes, 3u);
    uint64_t size = 0;
    ASSERT_TRUE(f.size(size));
    // 4 + 2 + 4: the half that was written stays, and the next write continues after it.
    EXPECT_EQ(size, 10u);

    // The new plan counts from 1 again although three writes came before. Half of one byte rounds
    // down to 0.
    set_fault_plan({.short_write_at = 1, .persist = true});
    EXPECT_EQ(f.write("x", 1), 0u);
    EXPECT_EQ(f.write("yy", 2), 1u);  // a full disk stays full
}

TEST_F(FaultInjection, NthReadFailsAndIsToldFromTheEnd) {
    File f = File::open_read(test::write_temp_file("reads.bin", "0123456789").c_str());
    set_fault_plan({.failed_read_at = 2});
    char buf[16];
    // A value no read here can return, so it shows whether the call stores its own result.
    uint32_t got = 99;
    EXPECT_TRUE(f.read_part(buf, 4, got));
    EXPECT_EQ(got, 4u);
    EXPECT_FALSE(f.read_part(buf, 4, got));
    EXPECT_EQ(got, 0u);
    // The failed read did not move the position: 10 bytes less the first 4 leaves 6.
    EXPECT_EQ(f.read(buf, 16), 6u);  // the rest, then the end of the file
    EXPECT_TRUE(f.read_part(buf, 4, got));
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(io_counts().reads, 4u);

    clear_fault_plan();
    EXPECT_EQ(io_counts().reads, 0u);
}

TEST(Platform, RandomBytesDiffer) {
    unsigned char a[32] = {}, b[32] = {};
    ASSERT_TRUE(random_bytes(a, sizeof a));
    ASSERT_TRUE(random_bytes(b, sizeof b));
    EXPECT_NE(std::string(a, a + 32), std::string(b, b + 32));
    EXPECT_NE(std::string(a, a + 32), std::string(32, '\0'));
}

TEST(Platform, FileStatusAndTimes) {
    // More than 65535 bytes, so a size cut to 16 bits would show up as 4464.
    const std::string path = test::write_temp_file("status.bin", std::string(70000, 'x'));
    uint64_t size = 0;
    ASSERT_TRUE(path_size(path.c_str(), size));
    EXPECT_EQ(size, 70000u);
    EXPECT_FALSE(is_directory(path.c_str()));
    const std::string dir = path.substr(0, path.find_last_of("/\\"));
    EXPECT_TRUE(is_directory(dir.c_str()));
    ASSERT_TRUE(path_size(dir.c_str(), size));
    EXPECT_EQ(size, 0u);

    LocalFileTime t;
    ASSERT_TRUE(last_write_time(path.c_str(), t));
    EXPECT_NE(t.dos_date, 0);
    // The upper seven bits of a DOS date count the years from 1980.
    EXPECT_GE(t.dos_date >> 9, 2020 - 1980);  // written just now
    EXPECT_NE(t.filetime, 0u);
    EXPECT_TRUE(last_write_time(dir.c_str(), t));
    EXPECT_FALSE(last_write_time((path + ".missing").c_str(), t));
    // t still held the directory's times, so a failed call has to clear it and not leave it alone.
    EXPECT_EQ(t.filetime, 0u);
    EXPECT_EQ(t.dos_date, 0);
    EXPECT_FALSE(path_size((path + ".missing").c_str(), size));
    EXPECT_FALSE(is_directory((path + ".missing").c_str()));
}

TEST(Platform, TruncateHere) {
    File f = File::create_always(test::write_temp_file("truncate.bin", "").c_str());
    ASSERT_EQ(f.write("0123456789", 10), 10u);
    ASSERT_TRUE(f.seek(4, Origin::Begin));
    // Cuts at the current position, which the seek moved from 10 back to 4.
    ASSERT_TRUE(f.truncate_here());
    uint64_t size = 0;
    ASSERT_TRUE(f.size(size));
    EXPECT_EQ(size, 4u);
}

}  // namespace
}  // namespace oxv::platform
