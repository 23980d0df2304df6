/*
 * Checks the platform layer the archive code stands on: injected read and write faults, random
 * bytes, file status and times, truncation, and temporary files. The fault plan and its counters
 * are shared by all File objects, so a test that sets a plan has to clear it before the next one
 * runs. The temporary file tests follow one life cycle: create_temp makes a file that vanishes
 * with its handle, keep lets it stay, replace moves it over a target, and remove_orphan_temp_files
 * collects those whose writer is gone.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include "fixtures/zip_builder.h"
#include "platform/platform.h"

namespace oxv::platform {
namespace {

class FaultInjection : public ::testing::Test {
protected:
    // Runs even when an ASSERT leaves the test early, so a plan cannot leak into later tests.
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
    // The short write counts like the others.
    EXPECT_EQ(io_counts().writes, 3u);
    uint64_t size = 0;
    ASSERT_TRUE(f.size(size));
    // 4 + 2 + 4 bytes: the write after the short one carries on where the two bytes ended.
    EXPECT_EQ(size, 10u);

    // A new plan starts the count again, so this means the next write, not the first one of the
    // file. With persist the later writes come up short too; half of 1 byte rounds down to 0.
    set_fault_plan({.short_write_at = 1, .persist = true});
    EXPECT_EQ(f.write("x", 1), 0u);
    EXPECT_EQ(f.write("yy", 2), 1u);  // a full disk stays full
}

TEST_F(FaultInjection, NthReadFailsAndIsToldFromTheEnd) {
    File f = File::open_read(test::write_temp_file("reads.bin", "0123456789").c_str());
    set_fault_plan({.failed_read_at = 2});
    char buf[16];
    // Starts at a value no read here returns, so a call that leaves it untouched is noticed.
    uint32_t got = 99;
    EXPECT_TRUE(f.read_part(buf, 4, got));
    EXPECT_EQ(got, 4u);
    // Failure and end of file both give 0 bytes; the return value alone tells them apart, false
    // here and true at the end below.
    EXPECT_FALSE(f.read_part(buf, 4, got));
    EXPECT_EQ(got, 0u);
    // Six bytes are left because the failed read did not move the position past 4.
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
    // Catches a call that reports success but leaves the buffer as it was, all zero.
    EXPECT_NE(std::string(a, a + 32), std::string(32, '\0'));
}

TEST(Platform, FileStatusAndTimes) {
    // 70000 does not fit 16 bits, so a size cut to that width would show.
    const std::string path = test::write_temp_file("status.bin", std::string(70000, 'x'));
    uint64_t size = 0;
    ASSERT_TRUE(path_size(path.c_str(), size));
    EXPECT_EQ(size, 70000u);
    EXPECT_FALSE(is_directory(path.c_str()));
    const std::string dir = path.substr(0, path.find_last_of("/\\"));
    EXPECT_TRUE(is_directory(dir.c_str()));
    // A folder has a size of 0 and is no failure; size still held 70000 from the file.
    ASSERT_TRUE(path_size(dir.c_str(), size));
    EXPECT_EQ(size, 0u);

    LocalFileTime t;
    ASSERT_TRUE(last_write_time(path.c_str(), t));
    EXPECT_NE(t.dos_date, 0);
    // The year is kept in the bits from 9 up, counted from 1980, so 2020 is 40.
    EXPECT_GE(t.dos_date >> 9, 2020 - 1980);  // written just now
    EXPECT_NE(t.filetime, 0u);
    EXPECT_TRUE(last_write_time(dir.c_str(), t));
    EXPECT_FALSE(last_write_time((path + ".missing").c_str(), t));
    // t was filled by the calls above, so these zeros show that a failed call clears it and leaves
    // no old time behind.
    EXPECT_EQ(t.filetime, 0u);
    EXPECT_EQ(t.dos_date, 0);
    EXPECT_FALSE(path_size((path + ".missing").c_str(), size));
    EXPECT_FALSE(is_directory((path + ".missing").c_str()));
}

TEST(Platform, TruncateHere) {
    File f = File::create_always(test::write_temp_file("truncate.bin", "").c_str());
    ASSERT_EQ(f.write("0123456789", 10), 10u);
    ASSERT_TRUE(f.seek(4, Origin::Begin));
    // Cuts at the current position, so the seek to 4 decides what stays: "0123".
    ASSERT_TRUE(f.truncate_here());
    uint64_t size = 0;
    ASSERT_TRUE(f.size(size));
    EXPECT_EQ(size, 4u);
}

// A fresh, empty folder for one test, as a path ending in a separator.
std::string fresh_folder(const std::string& name) {
    // The file itself is not used; its path tells where the test files live.
    const std::string any = test::write_temp_file("folder-probe.bin", "");
    const std::filesystem::path folder = std::filesystem::path(any).parent_path() / name;
    // Clears what an earlier run may have left, which would upset the orphan counts.
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    // Joining an empty name adds the separator, so callers can append a file name directly.
    return (folder / "").string();
}

// Without a separator find_last_of gives npos, and npos + 1 wraps to 0, so the whole path comes
// back.
std::string base_name(const std::string& path) { return path.substr(path.find_last_of("/\\") + 1); }

TEST(TemporaryFile, GoesWithItsHandleUnlessKept) {
    const std::string folder = fresh_folder("temp-close");
    std::string path;
    File f = File::create_temp(folder, "zip", path);
    ASSERT_TRUE(f.valid());
    // rfind from position 0 can match just at the start, so this asks whether path begins with
    // folder.
    EXPECT_EQ(path.rfind(folder, 0), 0u) << path;
    EXPECT_TRUE(is_temp_file_name(base_name(path), "zip")) << path;
    ASSERT_EQ(f.write("abc", 3), 3u);
    EXPECT_TRUE(path_exists(path.c_str()));
    f.close();
    EXPECT_FALSE(path_exists(path.c_str()));

    File g = File::create_temp(folder, "zip", path);
    ASSERT_TRUE(g.valid());
    ASSERT_EQ(g.write("abc", 3), 3u);
    // Has to come before close, which would otherwise delete the file as it did above.
    ASSERT_TRUE(g.keep());
    g.close();
    uint64_t size = 0;
    ASSERT_TRUE(path_size(path.c_str(), size));
    EXPECT_EQ(size, 3u);
}

TEST(TemporaryFile, ReplaceGoesThroughTheOpenFile) {
    const std::string folder = fresh_folder("temp-replace");
    const std::string target = folder + "a.zip";
    {
        File old = File::create_always(target.c_str());
        // Three bytes here and five in the new file, so the size alone tells which one is at the
        // target.
        ASSERT_EQ(old.write("old", 3), 3u);
    }
    std::string path;
    File f = File::create_temp(folder, "zip", path);
    ASSERT_EQ(f.write("newer", 5), 5u);
    ASSERT_TRUE(f.keep());
    set_fault_plan({.fail_replace = true});
    // A failed replace must leave both files as they were, so that the second try can succeed.
    EXPECT_FALSE(f.replace(path.c_str(), target.c_str()));
    clear_fault_plan();
    uint64_t size = 0;
    ASSERT_TRUE(path_size(target.c_str(), size));
    EXPECT_EQ(size, 3u);
    EXPECT_TRUE(path_exists(path.c_str()));

    ASSERT_TRUE(f.replace(path.c_str(), target.c_str()));
    EXPECT_FALSE(path_exists(path.c_str()));
    ASSERT_TRUE(f.size(size));  // still open, under the new name
    EXPECT_EQ(size, 5u);
    f.close();
    ASSERT_TRUE(path_size(target.c_str(), size));
    EXPECT_EQ(size, 5u);
}

// Only a file with the plug-in's mark that no live writer holds goes.
TEST(TemporaryFile, OrphansGoAndNothingElse) {
    const std::string folder = fresh_folder("temp-orphans");
    std::string live_path, dead_path;
    File live = File::create_temp(folder, "zip", live_path);
    ASSERT_TRUE(live.valid());
    ASSERT_TRUE(live.keep());  // kept or not, its writer holds it
    {
        File dead = File::create_temp(folder, "zip", dead_path);
        // The handle closes at the end of this block while keep leaves the file behind: a marked
        // file without a writer.
        ASSERT_TRUE(dead.keep());
    }
    const std::string dead = base_name(dead_path);
    std::string altered = dead;
    // Changes the last character before ".tmp", part of the check. The choice between 0 and 1
    // makes sure it really becomes a different digit.
    altered[altered.size() - 5] = altered[altered.size() - 5] == '0' ? '1' : '0';
    const std::vector<std::string> others = {"zip1A2B.tmp", altered, dead.substr(0, dead.size() - 4) + ".bak",
                                             "abc" + dead.substr(3)};
    for (const std::string& name : others) File::create_always((folder + name).c_str());
    // A valid marked name on a directory, which must stay because it is not a file.
    const std::string folder_named = folder + temp_file_name("zip", 12345);
    std::filesystem::create_directory(folder_named);

    EXPECT_EQ(remove_orphan_temp_files(folder, "zip"), 1);
    EXPECT_FALSE(path_exists(dead_path.c_str()));
    EXPECT_TRUE(path_exists(live_path.c_str()));
    EXPECT_TRUE(is_directory(folder_named.c_str()));
    for (const std::string& name : others) EXPECT_TRUE(path_exists((folder + name).c_str())) << name;
    live.close();
    // A link under the plug-in's name is not its file: neither the link
    // nor what it leads to goes.
    const std::string victim = fresh_folder("temp-orphans-elsewhere") + "victim.bin";
    File::create_always(victim.c_str());
    const std::string link = folder + temp_file_name("zip", 777);
    std::error_code linked;
    // With an error code the call does not throw. Where links cannot be created, linked is set and
    // the link checks are passed over.
    std::filesystem::create_symlink(victim, link, linked);
    if (!linked) EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(remove_orphan_temp_files(folder, "zip"), 1);  // its writer is gone now
    EXPECT_TRUE(path_exists(victim.c_str()));
    EXPECT_TRUE(linked || std::filesystem::is_symlink(link)) << linked.message();
    // A folder that does not exist counts as holding no orphans.
    EXPECT_EQ(remove_orphan_temp_files(folder + "missing/", "zip"), 0);
}

TEST(TemporaryFile, TheMarkedName) {
    const std::string name = temp_file_name("zipper", 0x0123ABCDu);
    // Three letters of the prefix, so "zipper" is cut to "zip", then eight digits of the number,
    // eight of the check, and ".tmp": 23 in all.
    ASSERT_EQ(name.size(), 3u + 16u + 4u);
    EXPECT_EQ(name.substr(0, 11), "zip0123ABCD");
    EXPECT_EQ(name.substr(19), ".tmp");
    std::string lower = name, upper = name;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    struct Case {
        std::string name;
        bool marked;
    };
    // The check starts at position 11 and the extension at 19. Joining one number to the check of
    // another must fail, although each part looks right by itself.
    const Case cases[] = {
        {name, true},
        {lower, true},  // systems that fold the case of names
        {upper, true},
        {temp_file_name("zip", 0x0123ABCEu), true},
        {"zip0123ABCE" + name.substr(11), false},  // another number, the same check
        {name.substr(0, 18) + ".tmp", false},
        {name + "x", false},
        {name.substr(0, 19) + ".tm_", false},
        {"zap" + name.substr(3), false},
        {"zip0123ABCG" + name.substr(11), false},
    };
    for (const Case& c : cases) EXPECT_EQ(is_temp_file_name(c.name, "zip"), c.marked) << c.name;
}

}  // namespace
}  // namespace oxv::platform
