// The rules that decide an entry's listed name, under code page 936 (the
// Windows tests run with it active; natively the platform layer follows
// it). Texts in this file are UTF-8; GBK bytes are written out.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "fixtures/zip_builder.h"
#include "plugin/archive_handle.h"
#include "plugin/exports.h"
#include "platform/platform.h"
#include "plugin/result_codes.h"
#include "zipread/entry_name.h"

namespace oxv {
namespace {

// The longest name the plug-in's records hold, which the plug-in gives the
// engine (its entry record's name field less the terminator).
constexpr uint32_t kRecordLimit = 259;

using test::ArchivePlan;
using test::EntryPlan;

constexpr uint16_t kMadeByDos = 20, kMadeByNtfs = (11 << 8) | 20, kMadeByUnix = (3 << 8) | 30,
                   kMadeByOsX = (19 << 8) | 20;

std::string unicode_path(const std::string& utf8, const std::string& crc_of, uint8_t version = 1) {
    return test::unicode_path_extra(utf8, crc_of, version);
}

std::string listed(uint16_t made_by, uint16_t flags, const std::string& raw, const std::string& extra = "") {
    zip::NameFields f;
    f.version_made_by = made_by;
    f.flags = flags;
    f.name = reinterpret_cast<const unsigned char*>(raw.data());
    f.name_size = static_cast<uint32_t>(raw.size());
    f.extra = reinterpret_cast<const unsigned char*>(extra.data());
    f.extra_size = static_cast<uint32_t>(extra.size());
    return zip::listed_name(f);
}

TEST(ListedNames, SourceOfTheName) {
    const std::string utf8 = "第01话.txt", gbk = "\xB5\xDA" "01\xBB\xB0.txt";
    const std::string other_gbk = "\xD6\xD0\xCE\xC4.txt";  // 中文.txt
    const std::string an_extra = std::string("UT\x05\x00\x01\x00\x00\x00\x00", 9);
    struct Case {
        const char* what;
        uint16_t made_by, flags;
        std::string raw, extra, expected;
    } cases[] = {
        {"GBK from Windows", kMadeByNtfs, 0, gbk, "", gbk},
        {"GBK from DOS with an unrelated extra field", kMadeByDos, 0, gbk, an_extra, gbk},
        {"UTF-8 without a sign from Windows stays raw", kMadeByDos, 0, utf8, "", utf8},
        {"bit 11", kMadeByDos, 0x0800, utf8, "", gbk},
        {"bit 11 with invalid UTF-8 stays raw", kMadeByDos, 0x0800, gbk, "", gbk},
        {"Unix, UTF-8", kMadeByUnix, 0, utf8, an_extra, gbk},
        {"OS X, UTF-8", kMadeByOsX, 0, utf8, "", gbk},
        {"Unix, GBK that is no UTF-8", kMadeByUnix, 0, gbk, "", gbk},
        {"Unix, ASCII", kMadeByUnix, 0, "plain/a.txt", "", "plain/a.txt"},
        {"Unicode Path", kMadeByNtfs, 0, other_gbk, an_extra + unicode_path(utf8, other_gbk), gbk},
        {"Unicode Path over bit 11", kMadeByDos, 0x0800, "x.txt", unicode_path(utf8, "x.txt"), gbk},
        {"stale Unicode Path", kMadeByNtfs, 0, other_gbk, unicode_path(utf8, "renamed"), other_gbk},
        {"Unicode Path of another version", kMadeByNtfs, 0, other_gbk, unicode_path(utf8, other_gbk, 2), other_gbk},
        {"Unicode Path with invalid UTF-8", kMadeByNtfs, 0, other_gbk, unicode_path(gbk, other_gbk), other_gbk},
        {"stale Unicode Path, bit 11 next", kMadeByDos, 0x0800, utf8, unicode_path("zz", "other"), gbk},
        // Characters GBK lacks (Korean, an emoji, a yen sign that a best
        // fit would make a backslash, a dot leader that would make "..")
        // become '_'; fullwidth slashes are GBK characters of their own.
        {"mixed", kMadeByDos, 0x0800, "第한😀.txt", "", "\xB5\xDA__.txt"},
        {"no separators or dots made", kMadeByDos, 0x0800, "¥․․／＼", "", "___\xA3\xAF\xA3\xDC"},
        {"folders", kMadeByUnix, 0, "漫画/第1卷/01.jpg", "", "\xC2\xFE\xBB\xAD/\xB5\xDA" "1\xBE\xED/01.jpg"},
        {"a NUL ends a UTF-8 name", kMadeByDos, 0x0800, std::string("中\0x", 5), "", "\xD6\xD0"},
        // Overlong forms, surrogates and code points past U+10FFFF are no UTF-8.
        {"overlong slash", kMadeByDos, 0x0800, "a\xC0\xAF" "b", "", "a\xC0\xAF" "b"},
        {"surrogate", kMadeByUnix, 0, "\xED\xA0\x80", "", "\xED\xA0\x80"},
        {"past U+10FFFF", kMadeByUnix, 0, "\xF4\x90\x80\x80", "", "\xF4\x90\x80\x80"},
        {"cut sequence", kMadeByDos, 0x0800, "\xE4\xB8", "", "\xE4\xB8"},
        // Decomposed names, as macOS writes them, are composed first: the
        // voiced marks of kana and the accent of é join their letters, so
        // that ぱ and ば stay apart.
        {"decomposed kana", kMadeByOsX, 0, "カ\u3099イト\u3099.txt", "", "\xA5\xAC\xA5\xA4\xA5\xC9.txt"},
        {"decomposed accent", kMadeByOsX, 0, "cafe\u0301.txt", "", "caf\xA8\xA6.txt"},
        {"semi-voiced", kMadeByOsX, 0, "は\u309A.txt", "", "\xA4\xD1.txt"},
        {"voiced", kMadeByOsX, 0, "は\u3099.txt", "", "\xA4\xD0.txt"},
        {"decomposed in bit 11", kMadeByDos, 0x0800, "e\u0301", "", "\xA8\xA6"},
        {"decomposed in a Unicode Path field", kMadeByNtfs, 0, "x", unicode_path("e\u0301", "x"), "\xA8\xA6"},
        {"Hangul jamo make one syllable GBK lacks", kMadeByOsX, 0, "\u1112\u1161\u11AB", "", "_"},
        {"a mark with nothing to join", kMadeByOsX, 0, "\u0301a", "", "_a"},
        // Characters that composition would replace standing alone stay:
        // 兀 U+FA0C is a GBK character of its own (FE 40), apart from 兀 U+5140.
        {"compatibility ideograph", kMadeByDos, 0x0800, "\uFA0C", "", "\xFE\x40"},
        {"compatibility ideograph beside a decomposed letter", kMadeByDos, 0x0800, "e\u0301\uFA0Ce\u0301", "",
         "\xA8\xA6\xFE\x40\xA8\xA6"},
    };
    for (const Case& c : cases) EXPECT_EQ(listed(c.made_by, c.flags, c.raw, c.extra), c.expected) << c.what;
}

// The system's composition (NormalizeString in the DLL, libunistring
// natively) is full NFC: it also replaces the singleton U+FA0C, which the
// listing therefore keeps out of it.
TEST(ListedNames, TheSystemComposes) {
    const struct {
        std::string decomposed, composed;
    } cases[] = {
        {"カ\u3099イト\u3099.txt", "ガイド.txt"}, {"cafe\u0301", "café"}, {"\u1112\u1161\u11AB", "한"},
        {"a\u0323\u0302", "ậ"}, {"plain 中文", "plain 中文"}, {"", ""}, {"\uFA0C", "\u5140"},
    };
    for (const auto& c : cases) {
        std::string out = "left over";
        ASSERT_TRUE(platform::compose_utf8(reinterpret_cast<const unsigned char*>(c.decomposed.data()),
                                           c.decomposed.size(), out));
        EXPECT_EQ(out, c.composed) << c.decomposed;
    }
}

// The listing skips composing names made only of characters that
// composition leaves alone: the system agrees for each of them, alone,
// after a letter and doubled.
TEST(ListedNames, CharactersListedWithoutComposingAreLeftAloneByTheSystem) {
    const uint32_t ranges[][2] = {{0x3000, 0x3029}, {0x3041, 0x3096}, {0x30A1, 0x30FA},
                                  {0x4E00, 0x9FFF}, {0xAC00, 0xD7A3}, {0xFF01, 0xFF60}};
    std::string text, out;
    for (const auto& range : ranges) {
        for (uint32_t c = range[0]; c <= range[1]; ++c) {
            // Three-byte UTF-8, all of these.
            const char utf8[3] = {static_cast<char>(0xE0 | (c >> 12)), static_cast<char>(0x80 | ((c >> 6) & 0x3F)),
                                  static_cast<char>(0x80 | (c & 0x3F))};
            text.assign("a");
            text.append(utf8, 3).append(utf8, 3);
            ASSERT_TRUE(platform::compose_utf8(reinterpret_cast<const unsigned char*>(text.data()), text.size(), out));
            ASSERT_EQ(out, text) << std::hex << c;
        }
    }
}

TEST(ListedNames, UnicodePathFieldsAreTakenOut) {
    const std::string gbk = "\xC2\xFE\xBB\xAD/\xB5\xDA" "01.jpg";  // 漫画/第01.jpg
    const std::string extra = unicode_path("漫画/第01.jpg", gbk);
    const std::string other = std::string("UT\x01\x00\x07", 5);
    const std::string damaged = std::string("ux\x09\x00\x01", 5);  // runs past the block
    EXPECT_EQ(zip::without_unicode_path(reinterpret_cast<const unsigned char*>((other + extra + other).data()),
                                        static_cast<uint32_t>(2 * other.size() + extra.size())),
              other + other);
    const std::string tail = other + extra + damaged;
    EXPECT_EQ(zip::without_unicode_path(reinterpret_cast<const unsigned char*>(tail.data()),
                                        static_cast<uint32_t>(tail.size())),
              other + damaged);
}

// Names in code page 936: 乗 (81 5C) and 誠 (D5 5C) end in a byte that is
// a backslash on its own.
TEST(StandIns, WhichNamesCanBePlaced) {
    const struct {
        std::string name;
        bool folder, placeable;
    } cases[] = {
        {"", false, false},
        {"/", true, false},
        {"\\//", false, false},
        {".", false, false},
        {"..", true, false},
        {"../x", false, false},
        {"a/../../", false, false},
        {"a/./b", false, false},
        {"a\\..\\b", false, false},
        {"C:x", false, false},
        {"c:/x", false, false},
        {"x/", false, false},  // a file's name
        {"x\\", true, true},
        {"/abs/x", false, true},  // leading separators are the plug-in's own (a drive "C:\" becomes "/C/")
        {"...", false, true},
        {".x/..y/a..b", false, true},
        {"1:x", false, true},
        {"a/C:/x", false, true},
        {"\x81\x5C", false, true},
        {"\x81\x5C\\", false, false},
        {"\xD5\x5C.\x81\x5C..", false, true},
    };
    for (const auto& c : cases) EXPECT_EQ(zip::name_placeable(c.name, c.folder), c.placeable) << c.name;
}

TEST(StandIns, ChosenForAListing) {
    struct Entry {
        std::string name;
        bool folder = false;
    };
    const std::string long_tail(280, 'n');
    // Cut to 259 bytes in a record, "a\bcdefghi" is all it shows.
    const std::string long_real = "a" + std::string(250, '/') + "bcdefghijkl";
    const struct Case {
        const char* what;
        std::vector<Entry> entries;
        std::vector<std::pair<uint32_t, std::string>> expected;
    } cases[] = {
        {"placeable names get none", {{"a.txt"}, {"dir/", true}, {"/x"}}, {}},
        {"nothing left", {{""}, {".."}, {"//"}, {"unnamed.txt"}}, {{0, "unnamed"}, {1, "unnamed (2)"}, {2, "unnamed (3)"}}},
        {"a real name taken later in the listing, in another case",
         {{"../X.txt"}, {"x.TXT"}},
         {{0, "X (2).txt"}}},
        {"a real entry's folder", {{"../dir"}, {"dir/a.txt"}}, {{0, "dir (2)"}}},
        {"a number that is taken", {{"x/"}, {"x"}, {"x (2)"}}, {{0, "x (3)"}}},
        {"two stand-ins alike", {{"../a.tar.gz"}, {"./a.tar.gz"}}, {{0, "a.tar.gz"}, {1, "a.tar (2).gz"}}},
        {"components dropped", {{"a/../b/./c.txt"}, {"\\\\..\\.profile"}}, {{0, "a/b/c.txt"}, {1, ".profile"}}},
        {"drives", {{"C:/x.txt"}, {"C:C:/D:/y"}, {"C:"}}, {{0, "x.txt"}, {1, "y"}, {2, "unnamed"}}},
        {"a folder keeps its separator", {{"../", true}, {"ok/../", true}, {"..", true}},
         {{0, "unnamed/"}, {1, "ok/"}, {2, "unnamed (2)"}}},
        {"double-byte characters stay whole",
         {{"\x81\x5C\\..\\\xD5\x5C"}, {"\x81\x5C/\xD5\x5C.\x81\x5C"}, {"../\x81\x5C/\xD5\x5C.\x81\x5C"}},
         {{0, "\x81\x5C/\xD5\x5C"}, {2, "\x81\x5C/\xD5\x5C (2).\x81\x5C"}}},
        {"a long name is cut with room for a number",
         {{"../" + long_tail}},
         {{0, long_tail.substr(0, kRecordLimit - 14)}}},
        {"the record's cut of a long real name is taken",
         {{long_real}, {"../a/bcdefghi"}},
         {{1, "a/bcdefghi (2)"}}},
    };
    for (const Case& c : cases) {
        std::vector<zip::ListedEntryName> names;
        for (const Entry& e : c.entries) names.push_back({e.name, e.folder});
        EXPECT_EQ(zip::stand_in_names(names, kRecordLimit), c.expected) << c.what;
    }
}

// Through the listing: the record's field holds 259 bytes, and a long
// converted name is cut between characters.
class ListedNameRecords : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(OXV_Init(nullptr), kOk); }

    std::vector<std::string> list(const ArchivePlan& plan) {
        const std::string path = test::write_temp_file("names.zip", test::build_zip(plan));
        OpenRequest request{};
        request.path = path.c_str();
        ArchiveHandle* handle = nullptr;
        EXPECT_EQ(OXV_OpenArchive(&request, &handle), kOk);
        ArchiveInfoRecord info{};
        EXPECT_EQ(OXV_GetArchiveInfo(handle, &info), kOk);
        std::vector<std::string> names;
        for (int32_t i = 0; i < info.count; ++i) names.emplace_back(info.entries[i].name);
        OXV_CloseArchive(handle);
        return names;
    }
};

TEST_F(ListedNameRecords, NamesAndCuts) {
    std::string long_utf8, long_gbk;
    for (int i = 0; i < 200; ++i) {
        long_utf8 += "中";
        long_gbk += "\xD6\xD0";
    }
    // One ASCII byte in front: the field's 259th byte would be a lead byte.
    const std::string odd_utf8 = "a" + long_utf8, odd_gbk = "a" + long_gbk;
    ArchivePlan plan;
    for (const std::string& name : {std::string("漫画/第01话.txt"), long_utf8, odd_utf8}) {
        EntryPlan e;
        e.name = name;
        e.flags = 0x0800;
        e.data = "x";
        plan.entries.push_back(e);
    }
    EntryPlan raw;
    raw.name = long_gbk;  // raw GBK, cut as it always was
    plan.entries.push_back(raw);
    const std::vector<std::string> names = list(plan);
    ASSERT_EQ(names.size(), 4u);
    EXPECT_EQ(names[0], "\xC2\xFE\xBB\xAD\\\xB5\xDA" "01\xBB\xB0.txt");
    EXPECT_EQ(names[1], long_gbk.substr(0, 258));
    EXPECT_EQ(names[2], odd_gbk.substr(0, 259));
    EXPECT_EQ(names[3], long_gbk.substr(0, 258));
}

}  // namespace
}  // namespace oxv
