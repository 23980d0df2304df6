#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixtures/zip_builder.h"
#include "platform/platform.h"
#include "zipwrite/name_fields.h"
#include "zipwrite/names.h"

namespace oxv::zipwrite {
namespace {

// GBK double-byte characters whose trail byte is a backslash or a capital
// letter: 乗 (81 5C) and 丄 (81 41).
const std::string kTrailBackslash = "\x81\x5C";
const std::string kTrailCapitalA = "\x81\x41";

std::string read_all(const std::string& path) {
    platform::File f = platform::File::open_read(path.c_str());
    std::string bytes(1 << 20, '\0');
    bytes.resize(f.read(bytes.data(), static_cast<uint32_t>(bytes.size())));
    return bytes;
}

TEST(EntryNames, WriteRewritesSeparatorsAfterTheFirstCharacterAndLeadingDrives) {
    struct Case {
        std::string given, stored;
    };
    const Case cases[] = {
        {"dir\\sub\\a.txt", "dir/sub/a.txt"},
        {"\\dir\\a.txt", "\\dir/a.txt"},
        {"C:\\x.txt", "/C/x.txt"},
        {"z:a", "/za"},
        {"C:", "C:"},                     // too short for a drive
        {"1:\\x", "1:/x"},                // not a letter
        {kTrailBackslash + "\\b" + kTrailBackslash, kTrailBackslash + "/b" + kTrailBackslash},
        {"a\\" + std::string("\x81"), "a/\x81"},  // a lead byte with nothing after it
    };
    for (const Case& c : cases) {
        const std::string path = test::write_temp_file("name.bin", "");
        {
            platform::File out = platform::File::create_always(path.c_str());
            ASSERT_TRUE(out.valid());
            EXPECT_EQ(write_entry_name(c.given.data(), static_cast<uint32_t>(c.given.size()), out), c.given.size());
        }
        EXPECT_EQ(read_all(path), c.stored) << c.given;
        // Rewriting a second time changes nothing.
        std::string again = c.stored;
        rewrite_entry_name(again.data(), static_cast<uint32_t>(again.size()));
        EXPECT_EQ(again, c.stored) << c.given;
    }
}

TEST(EntryNames, WriteTakesCountedNamesAndKeepsBytesAfterANul) {
    const std::string name("a\\b\0c\\d", 7);
    std::string copy = name;
    rewrite_entry_name(copy.data(), 7);
    EXPECT_EQ(copy, std::string("a/b\0c\\d", 7));  // rewriting ends at the NUL, the length is kept
}

// New names beyond ASCII are written in UTF-8 with bit 11; ASCII names,
// and bytes the code page has no character for, as the host gave them.
TEST(EntryNames, NameFieldsOfNewEntries) {
    const struct {
        std::string given, written;
        bool utf8;
    } cases[] = {
        {"a/b.txt", "a/b.txt", false},
        {"\xC2\xFE\xBB\xAD/\xB5\xDA" "01.jpg", "漫画/第01.jpg", true},
        {kTrailBackslash + kTrailCapitalA + "/", "乗丄/", true},
        {"\x80.txt", "\u20AC.txt", true},  // 936 holds the euro sign at 0x80
        {"\xFF\xFF", "\xFF\xFF", false},
    };
    for (const auto& c : cases) {
        const NameField field = new_name_field(c.given);
        EXPECT_EQ(field.bytes, c.written) << c.given;
        EXPECT_EQ(field.utf8, c.utf8) << c.given;
    }
}

TEST(EntryNames, Compare) {
    struct Case {
        std::string a, b;
        bool equal;
    };
    const Case cases[] = {
        {"Dir\\File.TXT", "dir/file.txt", true},
        {"dir/", "dir", true},
        {"a/b/", "a/b", true},
        {"a\\b\\", "A/B", true},
        {"a//", "a", false},                 // one trailing separator only
        {"\\a", "/a", false},                // the first character is not rewritten
        {"C:\\a.txt", "/C/a.txt", false},    // nor is a drive
        {"a.txt", "a.txt ", false},
        {kTrailBackslash, kTrailBackslash, true},
        {kTrailBackslash, "\x81/", false},                    // the trail byte is no separator
        {"x" + kTrailBackslash, "x\x81", false},              // nor a trailing one
        {kTrailCapitalA, "\x81\x61", false},                  // nor a capital letter
        {"\xA3\xC1", "\xA3\xE1", false},                      // full-width letters keep their case
        {"", "", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(compare_entry_names(c.a.c_str(), c.b.c_str()) == 0, c.equal) << c.a << " | " << c.b;
        EXPECT_EQ(compare_entry_names(c.b.c_str(), c.a.c_str()) == 0, c.equal) << c.b << " | " << c.a;
    }
    EXPECT_LT(compare_entry_names("a", "b"), 0);
    EXPECT_GT(compare_entry_names("B", "a"), 0);
}

TEST(EntryNames, Lookups) {
    const char* list[] = {"a.txt", "Dir/B.txt", "dir\\b.TXT", nullptr};
    // Counted names: the bytes after the length do not belong to the name.
    const char stored[] = "dir/b.txtXYZ";
    EXPECT_EQ(find_name(list, stored, 9), 2);
    EXPECT_TRUE(name_in_list(list, stored, 9));
    EXPECT_EQ(find_name(list, "A.TXT", 5), 1);
    EXPECT_EQ(find_name(list, stored, 12), 0);
    EXPECT_FALSE(name_in_list(list, "b.txt", 5));
    const char* empty[] = {nullptr};
    EXPECT_EQ(find_name(empty, "a", 1), 0);

    const char* twice[] = {"a", "a", nullptr};
    const char* upper[] = {"A", nullptr};
    EXPECT_EQ(count_matches(twice, upper), 2);
    EXPECT_EQ(count_matches(upper, twice), 2);
    EXPECT_EQ(count_matches(list, list), 5);  // two names are one entry: 1 + 2 + 2
    EXPECT_EQ(count_matches(upper, empty), 0);
}

TEST(EndRecord, FoundWithinTheLongestCommentOnly) {
    struct Case {
        std::string leading;
        size_t comment_length;
        bool found;
    };
    const Case cases[] = {
        {"", 0, true},
        {"lead", 1, true},
        {"", 65535, true},
    };
    for (const Case& c : cases) {
        test::ArchivePlan plan;
        plan.leading = c.leading;
        plan.entries.push_back({.name = "a", .data = "x"});
        plan.comment = std::string(c.comment_length, 'c');
        const std::string bytes = test::build_zip(plan);
        platform::File f = platform::File::open_read(test::write_temp_file("end.zip", bytes).c_str());
        const auto at = find_end_record(f);
        ASSERT_TRUE(at.has_value()) << c.comment_length;
        EXPECT_EQ(*at, bytes.size() - 22 - c.comment_length);
    }

    // A record followed by more than the longest comment is out of reach.
    test::ArchivePlan plan;
    plan.entries.push_back({.name = "a", .data = "x"});
    const std::string beyond = test::build_zip(plan) + std::string(65536, 'x');
    platform::File f = platform::File::open_read(test::write_temp_file("beyond.zip", beyond).c_str());
    EXPECT_FALSE(find_end_record(f).has_value());

    for (const std::string& bytes : {std::string(), std::string("PK\5\6", 4), std::string(5000, 'x')}) {
        platform::File g = platform::File::open_read(test::write_temp_file("none.zip", bytes).c_str());
        EXPECT_FALSE(find_end_record(g).has_value()) << bytes.size();
    }
    // The smallest archive: the record alone.
    platform::File empty =
        platform::File::open_read(test::write_temp_file("empty.zip", std::string("PK\5\6", 4) + std::string(18, '\0')).c_str());
    EXPECT_EQ(find_end_record(empty), 0u);
}

TEST(ExistingNames, ReadPastExtraFieldsAndComments) {
    test::ArchivePlan plan;
    plan.entries.push_back({.name = "first.txt", .data = "1", .extra = std::string(9, 'e'), .comment = "c1"});
    plan.entries.push_back({.name = "dir\\" + kTrailBackslash + ".txt", .data = "22"});
    plan.entries.push_back({.name = "third", .data = "", .extra = std::string(300, 'x'), .comment = std::string(5000, 'k')});
    plan.comment = "archive comment";
    platform::File f = platform::File::open_read(test::write_temp_file("names.zip", test::build_zip(plan)).c_str());
    ASSERT_TRUE(f.seek(5, platform::Origin::Begin));
    const auto names = read_existing_names(f);
    ASSERT_TRUE(names.has_value());
    ASSERT_EQ(names->size(), 3u);
    EXPECT_EQ((*names)[0], "first.txt");
    EXPECT_EQ((*names)[1], "dir\\" + kTrailBackslash + ".txt");
    EXPECT_EQ((*names)[2], "third");
    EXPECT_EQ(names->get()[3], nullptr);
    EXPECT_STREQ(names->get()[1], (*names)[1].c_str());
    EXPECT_EQ(f.tell(), 0u);
}

TEST(ExistingNames, NoneWithoutRecordOrEntriesAndCutShortByTruncation) {
    {
        platform::File f = platform::File::open_read(test::write_temp_file("junk.zip", "not an archive").c_str());
        EXPECT_FALSE(read_existing_names(f).has_value());
    }
    {
        test::ArchivePlan plan;
        plan.entries.push_back({.name = "a", .data = "x"});
        plan.end.entries_this_disk = 0;
        platform::File f = platform::File::open_read(test::write_temp_file("zero.zip", test::build_zip(plan)).c_str());
        EXPECT_FALSE(read_existing_names(f).has_value());
    }
    {
        // The record claims three entries; the directory holds two.
        test::ArchivePlan plan;
        plan.entries.push_back({.name = "a", .data = "x"});
        plan.entries.push_back({.name = "b", .data = "y"});
        plan.end.entries_this_disk = plan.end.entries_total = 3;
        platform::File f = platform::File::open_read(test::write_temp_file("short.zip", test::build_zip(plan)).c_str());
        const auto names = read_existing_names(f);
        ASSERT_TRUE(names.has_value());
        // The third "header" is the end record itself: its 46 bytes run past the file's end.
        ASSERT_EQ(names->size(), 2u);
        EXPECT_EQ((*names)[1], "b");
    }
    {
        // Counts that differ for this disk and in all: no archive the
        // reader opens, so no names either.
        test::ArchivePlan plan;
        plan.entries.push_back({.name = "a", .data = "x"});
        plan.end.entries_this_disk = 2;
        platform::File f = platform::File::open_read(test::write_temp_file("counts.zip", test::build_zip(plan)).c_str());
        EXPECT_FALSE(read_existing_names(f).has_value());
    }
}

}  // namespace
}  // namespace oxv::zipwrite
