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

// What an add or a rename may store: a name with a component, none of them
// "." or "..", a file's not ending in a separator. Double-byte characters
// whose trail byte is 0x5C are parts of a component, never separators.
TEST(EntryNames, NamesAnEntry) {
    struct Case {
        std::string name;
        bool file, folder;  // accepted for a file, for a folder
    };
    const Case cases[] = {
        {"", false, false},
        {"\\", false, false},
        {"/", false, false},
        {"\\\\/", false, false},
        {".", false, false},
        {"..", false, false},
        {"./", false, false},
        {"a\\..\\..\\", false, false},
        {"a/./b", false, false},
        {"..\\x", false, false},
        {"x\\..", false, false},
        {"x\\", false, true},
        {"dir/", false, true},
        {"x", true, true},
        {"a\\b.txt", true, true},
        {"\\x", true, true},             // stored "\x": a leading separator names nothing more
        {"C:\\x", true, true},           // stored "/C/x"
        {"a\\\\b", true, true},          // an empty component in between is passed over
        {"...", true, true},
        {".x", true, true},
        {"x..", true, true},
        {kTrailBackslash, true, true},                    // 乗: no separator in it
        {"\x81\x5C\xD5\x5C", true, true},                 // 乗誠
        {"a\\" + kTrailBackslash, true, true},
        {kTrailBackslash + "\\", false, true},            // a real separator after it
        {".\x81\x5C", true, true},                        // "." and a character: not "."
        {"a\x81/..", false, false},                       // no trail byte: "/" and ".." of their own
        {"x\x81/", false, true},
        {"\x81.", true, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(names_an_entry(c.name.c_str(), false), c.file) << c.name;
        EXPECT_EQ(names_an_entry(c.name.c_str(), true), c.folder) << c.name;
    }
    EXPECT_TRUE(ends_in_separator("a/"));
    EXPECT_FALSE(ends_in_separator(kTrailBackslash.c_str()));
    EXPECT_FALSE(ends_in_separator(""));
}

// A new name conflicts where a file and a folder would share a path: the
// same key in the two kinds, or a file's key as a folder above another
// name. Among new names the later one is refused; against kept entries the
// new one. Names that merely share a key's beginning do not conflict.
TEST(PathClaims, AFileAndAFolderOnOnePath) {
    const auto key = [](const char* name) { return entry_name_key(stored_form(name).c_str()); };
    struct Name {
        const char* name;
        bool folder;
    };
    struct Case {
        std::vector<Name> kept, offered;
        std::vector<bool> refused;  // per offered name
    };
    const Case cases[] = {
        {{{"dir/", true}, {"dir/c.txt", false}}, {{"dir", false}}, {true}},
        {{{"dir/c.txt", false}}, {{"DIR", false}}, {true}},
        {{{"dir/", true}}, {{"dir\\", true}, {"Dir\\d.txt", false}}, {false, false}},
        {{{"x.txt", false}}, {{"x.txt\\sub", false}, {"X.TXT\\sub\\", true}, {"x.txt", true}}, {true, true, true}},
        {{{"x.txt", false}}, {{"x.txt", false}, {"x.txt2\\a", false}, {"x.tx\\a", false}}, {false, false, false}},
        {{{"a/b/c", false}}, {{"a/b", false}, {"a", false}, {"a/b/c/d", false}}, {true, true, true}},
        {{{"C:/x", false}}, {{"/C/x", false}, {"c:\\x\\y", false}}, {false, true}},
        {{}, {{"p", false}, {"p\\q", false}}, {false, true}},
        {{}, {{"p\\q", false}, {"P", false}}, {false, true}},
        {{}, {{"p\\", true}, {"p", false}}, {false, true}},
        {{}, {{"p", false}, {"p\\", true}, {"p\\q", false}, {"r", false}}, {false, true, true, false}},
        {{{kTrailBackslash.c_str(), false}}, {{"\x81\x5C\\x", false}, {"\x81", false}}, {true, false}},
    };
    for (size_t n = 0; n < std::size(cases); ++n) {
        SCOPED_TRACE(n);
        const Case& c = cases[n];
        PathClaims claims;
        std::vector<bool> refused;
        for (size_t i = 0; i < c.offered.size(); ++i)
            refused.push_back(!claims.offer(i, key(c.offered[i].name), c.offered[i].folder));
        for (const Name& k : c.kept) claims.check_kept(key(k.name), k.name);
        for (size_t i = 0; i < refused.size(); ++i) refused[i] = refused[i] || claims.conflicts(i);
        EXPECT_EQ(refused, c.refused);
    }
}

TEST(EntryNames, Lookups) {
    const char* list[] = {"a.txt", "Dir/B.txt", "dir\\b.TXT", nullptr};
    // Counted names: the bytes after the length do not belong to the name.
    const char stored[] = "dir/b.txtXYZ";
    EXPECT_EQ(find_name(list, stored, 9), 2);
    EXPECT_EQ(find_name(list, "A.TXT", 5), 1);
    EXPECT_EQ(find_name(list, stored, 12), 0);
    const char* empty[] = {nullptr};
    EXPECT_EQ(find_name(empty, "a", 1), 0);
}

TEST(NameIndex, FindsTheFirstEqualNameAndTellsWhichWereFound) {
    const char* names[] = {"a.txt", "Dir/B.txt", "dir\\b.TXT", "c/", nullptr};
    NameIndex index(names);
    ASSERT_EQ(index.size(), 4u);
    EXPECT_EQ(index.first_equal(2), 1u);
    // Nothing looked up yet: nothing found.
    for (size_t i = 0; i < index.size(); ++i) EXPECT_FALSE(index.found(i)) << i;
    struct Case {
        const char* entry;
        size_t position;  // 1-based, 0 for none
    };
    const Case cases[] = {{"A.TXT", 1}, {"dir/b.txt", 2}, {"c", 4}, {"b.txt", 0}, {"a.txt/x", 0}};
    for (const Case& c : cases) EXPECT_EQ(index.find(c.entry), c.position) << c.entry;
    // Equal names are found together; a name no entry has is not.
    EXPECT_TRUE(index.found(0));
    EXPECT_TRUE(index.found(1));
    EXPECT_TRUE(index.found(2));
    EXPECT_TRUE(index.found(3));
    const char* other[] = {"x", "y", nullptr};
    NameIndex second(other);
    EXPECT_EQ(second.find("Y"), 2u);
    EXPECT_FALSE(second.found(0));
    EXPECT_TRUE(second.found(1));
    const char* none[] = {nullptr};
    NameIndex nothing(none);
    EXPECT_EQ(nothing.find("x"), 0u);
    EXPECT_EQ(NameIndex(nullptr).size(), 0u);
}

}  // namespace
}  // namespace oxv::zipwrite
