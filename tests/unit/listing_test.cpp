#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>
#include <ctime>
#include <string>

#include "fixtures/aes_builder.h"
#include "fixtures/zip_builder.h"
#include "plugin/archive_handle.h"
#include "plugin/entry_record.h"
#include "plugin/exports.h"
#include "zipread/entry_name.h"
#include "zipread/record_name.h"
#include "plugin/result_codes.h"
#include "unit/time_zone.h"

namespace oxv {
namespace {

using test::ArchivePlan;
using test::EntryPlan;

class Listing : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(OXV_Init(nullptr), kOk); }

    static int32_t open(const std::string& path, ArchiveHandle** handle) {
        OpenRequest request{};
        request.path = path.c_str();
        return OXV_OpenArchive(&request, handle);
    }
};

TEST(EntryNames, ConvertSeparatorsAndCollapseRuns) {
    struct Case {
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"", ""},
        {"a//b\\\\c/", "a\\b\\c\\"},
        {"/lead", "\\lead"},
        {"\\/\\/x", "\\x"},
        {"plain.txt", "plain.txt"},
        // GBK characters whose trail byte is 0x5C stay whole: 乗 81 5C, 誠 D5 5C.
        {"\x81\x5C/\xD5\x5C", "\x81\x5C\\\xD5\x5C"},
        {"\x81\x5C\\\\x", "\x81\x5C\\x"},
        {"\xB1\xE0\x2F\x2F\xC2\xEB", "\xB1\xE0\\\xC2\xEB"},  // 编//码
        {"end\x81", "end\x81"},  // a lead byte at the very end stands alone
    };
    for (const Case& c : cases) EXPECT_EQ(zip::record_name(c.in, 259), c.out) << c.in;
}

// The record's length cuts the listed name first, between characters, and
// the separators are made one after: listing and updates both take the
// record's name so, and a host's record of a long name selects its entry.
TEST(EntryNames, RecordNameCutBetweenCharacters) {
    struct Case {
        std::string in;
        uint32_t limit;
        std::string out;
    };
    const Case cases[] = {
        {"abcdef", 4, "abcd"},
        {"ab\x81\x5C", 3, "ab"},          // half a character goes
        {"ab\x81\x5C", 4, "ab\x81\x5C"},  // the trail byte 0x5C is no separator
        {"a\x81", 2, "a\x81"},            // a lone lead byte that is the name's end stays
        {"a//b", 3, "a\\"},               // cut at 3 bytes, then the run made one
        {std::string("a\0bcdef", 7), 4, "a"},  // the name ends at its NUL
        {std::string(300, 'x'), 259, std::string(259, 'x')},
    };
    for (const Case& c : cases) {
        char out[300];
        const uint32_t n = zip::write_record_name(c.in, c.limit, out);
        EXPECT_EQ(std::string(out, n), c.out) << c.in;
        EXPECT_EQ(out[n], '\0');
    }
}

TEST(EntryNames, MethodText) {
    struct Case {
        uint32_t method, flags;
        const char* text;
    };
    const Case cases[] = {
        {8, 0, "Defl:N"}, {8, 2, "Defl:X"}, {8, 4, "Defl:F"}, {8, 6, "Defl:F"},
        {8, 1 | 8, "Defl:N"}, {0, 0, "???"}, {6, 0, "???"}, {97, 4, "???"}, {99, 0, "???"},
        {9, 0, "Def64N"}, {9, 2, "Def64X"}, {9, 4, "Def64F"}, {12, 4, "BZip2"}, {14, 2, "LZMA"},
        {93, 0, "Zstd"}, {95, 0, "xz"}, {98, 4, "PPMd"},
    };
    for (const Case& c : cases) EXPECT_STREQ(method_text(c.method, c.flags), c.text);
}

TEST(DosTime, LocalTimeBecomesFileTime) {
    // UTC+8 without daylight saving: 1980-01-01 00:00:00 local is
    // 1979-12-31 16:00:00 UTC, 315504000 s after 1970, and 1970 is
    // 11644473600 s after 1601.
    test::set_time_zone("CST-8");
    zip::DecodedDate d = zip::decode_dos_date(test::dos_time(1980, 1, 1, 0, 0, 0));
    EXPECT_EQ(dos_date_to_file_time(d), (315504000ull + 11644473600ull) * 10000000ull);
    // 2107-12-31 23:59:58 local: past 2038 the 64-bit time still holds.
    d = zip::decode_dos_date(test::dos_time(2107, 12, 31, 23, 59, 58));
    EXPECT_EQ(dos_date_to_file_time(d), (4354819198ull - 28800 + 11644473600ull) * 10000000ull);
}

#if !defined(_WIN32)
TEST(DosTime, DaylightSavingIsTheRuntimesToDecide) {
    // US Eastern: winter UTC-5, summer UTC-4. 12:00 local on each date.
    test::set_time_zone("EST5EDT,M3.2.0,M11.1.0");
    const uint64_t base = 11644473600ull;
    zip::DecodedDate winter = zip::decode_dos_date(test::dos_time(2020, 1, 15, 12, 0, 0));
    zip::DecodedDate summer = zip::decode_dos_date(test::dos_time(2020, 7, 15, 12, 0, 0));
    EXPECT_EQ(dos_date_to_file_time(winter), (1579107600ull + base) * 10000000ull);  // 17:00Z
    EXPECT_EQ(dos_date_to_file_time(summer), (1594828800ull + base) * 10000000ull);  // 16:00Z
    test::set_time_zone("CST-8");
}
#endif

// The listing's converter must give exactly what converting each time on its
// own gives, also across changes of UTC offset and for out-of-range fields.
// A local time that names an hour twice (when clocks go back) has two
// readings, and which one mktime takes depends on its calls before; such
// hours (`skip_hour` of the day, after normalising) are left out.
void expect_converter_exact(const char* tz, const std::vector<std::array<int, 3>>& days,
                            int64_t skip_from = 0, int64_t skip_to = 0) {
    test::set_time_zone(tz);
    DosTimeConverter converter;
    int compared = 0;
    for (const auto& [y, m, d] : days) {
        for (int hour = 0; hour < 32; ++hour) {
            for (int minute = 0; minute < 64; minute += 3) {
                for (int second = 0; second < 64; second += 14) {
                    const uint32_t packed = (test::dos_time(y, m, d, 0, 0, 0) & 0xFFFF0000u) |
                                            static_cast<uint32_t>((hour << 11) | (minute << 5) | (second / 2));
                    const zip::DecodedDate date = zip::decode_dos_date(packed);
                    const int64_t t = static_cast<int64_t>(dos_date_to_file_time(date) / 10000000) - 11644473600;
                    if (t >= skip_from && t < skip_to) continue;
                    ASSERT_EQ(converter.file_time(packed, date), dos_date_to_file_time(date))
                        << tz << " " << y << "-" << m << "-" << d << " " << hour << ":" << minute << ":" << second;
                    ++compared;
                }
            }
        }
    }
    EXPECT_GT(compared, 0);
}

TEST(DosTime, ListingConverterIsExact) {
    expect_converter_exact("CST-8", {{1980, 1, 1}, {2024, 2, 29}, {2107, 12, 31}, {2001, 0, 0}, {2001, 15, 31}});
#if !defined(_WIN32)
    // Both changes of US Eastern time in 2020, and the days around them.
    // 2020-11-01 01:00-02:00 local happens twice: 05:00Z to 07:00Z.
    expect_converter_exact("EST5EDT,M3.2.0,M11.1.0", {{2020, 3, 7}, {2020, 3, 8}, {2020, 10, 31}, {2020, 11, 1}},
                           1604206800, 1604214000);
    test::set_time_zone("CST-8");
#endif
}

TEST_F(Listing, EntryRecordsFromTheCentralDirectory) {
    test::set_time_zone("CST-8");
    ArchivePlan plan;
    plan.entries = {
        EntryPlan{.name = "comics/", .external_attributes = 0x10},
        EntryPlan{.name = "comics//vol1\\\\p01.jpg", .data = std::string(5000, 'j'), .flags = 4,
                  .dos_time = test::dos_time(2021, 3, 4, 5, 6, 8), .deflate = true},
        EntryPlan{.name = "secret/", .flags = 1, .external_attributes = 0x10},
        EntryPlan{.name = "secret/file", .data = "abc", .flags = 1},
        EntryPlan{.name = "looks-like-a-dir/", .external_attributes = 0x20},
        EntryPlan{.name = "readme", .data = "hello", .method = 0},
    };
    ArchiveHandle* h = nullptr;
    ASSERT_EQ(open(test::write_temp_file("records.zip", test::build_zip(plan)), &h), kOk);
    ArchiveInfoRecord info{};
    ASSERT_EQ(OXV_GetArchiveInfo(h, &info), kOk);
    ASSERT_EQ(info.count, 6);
    EXPECT_EQ(info.reserved, 0u);
    const EntryRecord* e = info.entries;

    // A name ending in a separator with no data is a folder whatever its
    // attributes say.
    const uint32_t flags[] = {0x1, 0x0, 0x101, 0x100, 0x1, 0x0};
    const char* names[] = {"comics\\", "comics\\vol1\\p01.jpg", "secret\\", "secret\\file",
                           "looks-like-a-dir\\", "readme"};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(e[i].flags, flags[i]) << i;
        EXPECT_STREQ(e[i].name, names[i]) << i;
        EXPECT_EQ(e[i].index, static_cast<uint32_t>(i));
        EXPECT_EQ(e[i].password[0], '\0');
    }
    EXPECT_STREQ(e[1].method, "Defl:F");
    EXPECT_STREQ(e[5].method, "???");
    EXPECT_EQ(e[1].uncompressed_size, 5000u);
    EXPECT_EQ(e[1].compressed_size, test::deflate_raw(std::string(5000, 'j')).size());
    EXPECT_EQ(e[1].crc32, test::crc32_of(std::string(5000, 'j')));
    EXPECT_EQ(e[1].time, dos_date_to_file_time(zip::decode_dos_date(test::dos_time(2021, 3, 4, 5, 6, 8))));

    // The listing is cached: the same entries on the next call.
    ArchiveInfoRecord again{};
    ASSERT_EQ(OXV_GetArchiveInfo(h, &again), kOk);
    EXPECT_EQ(again.entries, info.entries);
    EXPECT_EQ(OXV_GetArchiveInfo(h, nullptr), kBadArgument);
    EXPECT_EQ(OXV_GetArchiveInfo(nullptr, &again), kBadArgument);
    EXPECT_EQ(OXV_CloseArchive(h), kOk);
}

// An AES entry lists as the method its AES field names: a method of the
// table by that method's text (its level bits too), AES named again or a
// method without a row as "???".
TEST_F(Listing, AnAesEntryListsAsTheMethodInside) {
    struct Case {
        unsigned char inside;
        const char* text;
    };
    const Case cases[] = {{8, "Defl:X"}, {12, "BZip2"}, {93, "Zstd"}, {0, "???"}, {99, "???"}, {97, "???"}};
    ArchivePlan plan;
    for (const Case& c : cases) {
        EntryPlan e = test::aes_entry("e" + std::to_string(c.inside), "data", false, test::AesPlan{.password = "pw"});
        e.extra[9] = static_cast<char>(c.inside);
        e.flags |= 2;
        plan.entries.push_back(e);
    }
    ArchiveHandle* h = nullptr;
    ASSERT_EQ(open(test::write_temp_file("aes-methods.zip", test::build_zip(plan)), &h), kOk);
    ArchiveInfoRecord info{};
    ASSERT_EQ(OXV_GetArchiveInfo(h, &info), kOk);
    ASSERT_EQ(info.count, std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) EXPECT_STREQ(info.entries[i].method, cases[i].text) << i;
    EXPECT_EQ(OXV_CloseArchive(h), kOk);
}

// Folders marked by a trailing separator alone, as Java, Go and yazl write
// them (attributes 0 or a Unix mode); the separator must end the listed
// name (a GBK trail byte 0x5C is none) and the entry must hold no data.
TEST_F(Listing, ANameEndingInASeparatorWithoutDataIsAFolder) {
    const uint32_t kUnixFolder = 040755u << 16, kUnixFile = 0100644u << 16;
    const struct {
        EntryPlan entry;
        uint32_t flags;
    } cases[] = {
        {{.name = "java/", .data = std::string("\x03\x00", 2), .method = 8, .uncompressed_size = 0, .crc = 0}, 0x1},
        {{.name = "go/", .external_attributes = kUnixFolder}, 0x1},
        {{.name = "unix-file-mode/", .external_attributes = kUnixFile}, 0x1},
        {{.name = "back\\"}, 0x1},
        {{.name = "with-data/", .data = "x"}, 0x0},
        {{.name = "\x81\x5C"}, 0x0},  // 乗: its trail byte is no separator
        {{.name = "\x81\x5C/"}, 0x1},
        {{.name = "utf8/", .flags = 0x0800}, 0x1},  // bit 11
        {{.name = "empty.txt"}, 0x0},
    };
    ArchivePlan plan;
    for (const auto& c : cases) plan.entries.push_back(c.entry);
    ArchiveHandle* h = nullptr;
    ASSERT_EQ(open(test::write_temp_file("slash-folders.zip", test::build_zip(plan)), &h), kOk);
    ArchiveInfoRecord info{};
    ASSERT_EQ(OXV_GetArchiveInfo(h, &info), kOk);
    ASSERT_EQ(info.count, static_cast<int32_t>(std::size(cases)));
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(info.entries[i].flags, cases[i].flags) << cases[i].entry.name;
    EXPECT_EQ(OXV_CloseArchive(h), kOk);
}

TEST_F(Listing, NamesUpToTheRecordsFieldAreListedWhole) {
    // Names of up to 259 bytes (what the 260-byte field holds) come whole;
    // longer ones are cut there, on a character boundary.
    const std::string gbk = "\xB1\xE0";  // one double-byte character
    struct Case {
        std::string name;
        std::string listed;
    };
    const Case cases[] = {
        {std::string(255, 'a'), std::string(255, 'a')},
        {std::string(256, 'b'), std::string(256, 'b')},
        {std::string(259, 'c'), std::string(259, 'c')},
        {std::string(300, 'd'), std::string(259, 'd')},
        // The 259th byte starts a character: it goes with its trail byte.
        {std::string(258, 'e') + gbk + "x", std::string(258, 'e')},
        {std::string(257, 'f') + gbk + "x", std::string(257, 'f') + gbk},
        // Whole characters up to the end of a name that fits.
        {std::string(257, 'g') + gbk, std::string(257, 'g') + gbk},
        {std::string(100, '/') + std::string(200, 'h'), "\\" + std::string(159, 'h')},
    };
    ArchivePlan plan;
    for (const Case& c : cases) plan.entries.push_back(EntryPlan{.name = c.name, .data = "x"});
    ArchiveHandle* h = nullptr;
    ASSERT_EQ(open(test::write_temp_file("long-names.zip", test::build_zip(plan)), &h), kOk);
    ArchiveInfoRecord info{};
    ASSERT_EQ(OXV_GetArchiveInfo(h, &info), kOk);
    ASSERT_EQ(info.count, static_cast<int32_t>(std::size(cases)));
    for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(std::string(info.entries[i].name), cases[i].listed) << i;
    EXPECT_EQ(OXV_CloseArchive(h), kOk);
}

// A name is judged by its whole listed form, not by the record's cut of
// it, also where a Unicode Path field makes it longer than its short name
// field: the listing then shows the stand-in the update matches, and the
// host's record deletes the entry it names.
TEST_F(Listing, ANameLongerThanItsFieldIsJudgedWholeAsUpdatesJudgeIt) {
    const std::string whole = "d/" + std::string(300, 'x') + "/../evil.txt";
    ArchivePlan plan;
    plan.entries = {EntryPlan{.name = "n", .data = "x", .extra = test::unicode_path_extra(whole, "n")},
                    EntryPlan{.name = "ok.txt", .data = "y"}};
    const std::string path = test::write_temp_file("long-unicode-path.zip", test::build_zip(plan));
    ArchiveHandle* h = nullptr;
    ASSERT_EQ(open(path, &h), kOk);
    ArchiveInfoRecord info{};
    ASSERT_EQ(OXV_GetArchiveInfo(h, &info), kOk);
    ASSERT_EQ(info.count, 2);
    const std::string listed = info.entries[0].name;
    EXPECT_EQ(listed.find(".."), std::string::npos) << listed;
    EXPECT_EQ(listed.substr(0, 3), "d\\x");
    EntryRecord* records[1] = {&info.entries[0]};
    DeleteRequest request{};
    request.count = 1;
    request.entries = records;
    EXPECT_EQ(OXV_DeleteFiles(h, &request), kOk);
    EXPECT_EQ(OXV_CloseArchive(h), kOk);
    ASSERT_EQ(open(path, &h), kOk);
    ASSERT_EQ(OXV_GetArchiveInfo(h, &info), kOk);
    ASSERT_EQ(info.count, 1);
    EXPECT_STREQ(info.entries[0].name, "ok.txt");
    EXPECT_EQ(OXV_CloseArchive(h), kOk);
}

// A directory that ends before its count: its readable entries as it says
// them, the rest from their local headers, never a blank record.
TEST_F(Listing, DamagedDirectoryListsTheRestFromLocalHeaders) {
    ArchivePlan plan;
    for (int i = 0; i < 5; ++i)
        plan.entries.push_back(EntryPlan{.name = "e" + std::to_string(i), .data = "x", .comment = "c"});
    plan.entries[3].central_signature = 0xDEADBEEF;
    ArchiveHandle* h = nullptr;
    ASSERT_EQ(open(test::write_temp_file("damaged.zip", test::build_zip(plan)), &h), kOk);
    ArchiveInfoRecord info{};
    ASSERT_EQ(OXV_GetArchiveInfo(h, &info), kOk);
    ASSERT_EQ(info.count, 5);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(std::string(info.entries[i].name), "e" + std::to_string(i));
        EXPECT_EQ(info.entries[i].index, static_cast<uint32_t>(i));
        EXPECT_EQ(info.entries[i].crc32, test::crc32_of("x"));
    }
    RecoveryInfoRecord recovery{};
    ASSERT_EQ(OXV_GetRecoveryInfo(h, &recovery), kOk);
    EXPECT_EQ(recovery.flags, kRecoveryFlagFromLocalHeaders);
    EXPECT_GT(recovery.unused_bytes, 5u * 46);  // the directory and end record
    EXPECT_EQ(OXV_CloseArchive(h), kOk);
}

TEST_F(Listing, OpeningFiles) {
    struct Case {
        const char* file;
        std::string bytes;
        int32_t result;
    };
    const std::string end_only = test::build_zip(ArchivePlan{});
    const Case cases[] = {
        {"empty0.zip", "", kOk},
        {"empty22.zip", end_only, kOk},
        {"garbage22.zip", std::string(22, '\0'), kNotAnArchive},  // not an end record
        {"garbage23.zip", std::string(23, 'g'), kNotAnArchive},
        // What deleting every entry of a commented archive leaves.
        {"commented-empty.zip", test::build_zip(ArchivePlan{.comment = "c"}), kOk},
        {"commented-but-cut.zip", test::build_zip(ArchivePlan{.comment = "c", .end = {.comment_length = 2}}),
         kNotAnArchive},
        {"text.txt", "just some text, not an archive at all", kNotAnArchive},
    };
    for (const Case& c : cases) {
        ArchiveHandle* h = reinterpret_cast<ArchiveHandle*>(0x1);
        ASSERT_EQ(open(test::write_temp_file(c.file, c.bytes), &h), c.result) << c.file;
        if (c.result != kOk) {
            EXPECT_EQ(h, nullptr) << c.file;
            continue;
        }
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(h->mode, HandleMode::Update) << c.file;
        EXPECT_FALSE(h->reader);
        ArchiveInfoRecord info{};
        info.count = 99;
        ASSERT_EQ(OXV_GetArchiveInfo(h, &info), kOk);
        EXPECT_EQ(info.count, 0);
        EXPECT_EQ(info.entries, nullptr);
        EXPECT_EQ(OXV_CloseArchive(h), kOk);
    }
}

TEST_F(Listing, BadArguments) {
    ArchiveHandle* h = reinterpret_cast<ArchiveHandle*>(0x1);
    OpenRequest request{};
    EXPECT_EQ(OXV_OpenArchive(&request, &h), kBadArgument);  // no path
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(OXV_OpenArchive(nullptr, &h), kBadArgument);
    request.path = "does-not-exist.zip";
    EXPECT_EQ(OXV_OpenArchive(&request, &h), kBadArgument);
    EXPECT_EQ(OXV_OpenArchive(&request, nullptr), kBadArgument);
    EXPECT_EQ(OXV_CloseArchive(nullptr), kBadArgument);
}

TEST_F(Listing, HandleModes) {
    ArchivePlan plan;
    plan.entries = {EntryPlan{.name = "a", .data = "1"}, EntryPlan{.name = "b", .data = "2"}};
    const std::string path = test::write_temp_file("modes.zip", test::build_zip(plan));
    ArchiveHandle* h = nullptr;
    ASSERT_EQ(open(path, &h), kOk);
    EXPECT_EQ(h->mode, HandleMode::Read);
    ASSERT_TRUE(h->reader);
    EXPECT_EQ(set_handle_mode(h, HandleMode::Update), Status::kOk);
    EXPECT_FALSE(h->reader);
    EXPECT_EQ(set_handle_mode(h, HandleMode::Update), Status::kOk);
    EXPECT_EQ(set_handle_mode(h, HandleMode::Read), Status::kOk);
    EXPECT_TRUE(h->reader);
    EXPECT_EQ(set_handle_mode(nullptr, HandleMode::Read), Status::kBadArgument);

    // The archive goes away while the handle is in update mode: the reopen
    // fails, and the handle stays in read mode without a reader.
    EXPECT_EQ(set_handle_mode(h, HandleMode::Update), Status::kOk);
    test::write_temp_file("modes.zip", "no longer an archive");
    EXPECT_EQ(set_handle_mode(h, HandleMode::Read), Status::kArchiveUnreadable);
    EXPECT_EQ(h->mode, HandleMode::Read);
    EXPECT_FALSE(h->reader);
    ArchiveInfoRecord info{};
    EXPECT_EQ(OXV_GetArchiveInfo(h, &info), kNoEntryCount);
    EXPECT_EQ(OXV_CloseArchive(h), kOk);
}

TEST_F(Listing, UnreadableArchiveAtListingTime) {
    ArchivePlan plan;
    plan.entries = {EntryPlan{.name = "a", .data = "1"}};
    const std::string path = test::write_temp_file("later.zip", test::build_zip(plan));
    ArchiveHandle* h = nullptr;
    ASSERT_EQ(open(path, &h), kOk);
    ASSERT_EQ(set_handle_mode(h, HandleMode::Update), Status::kOk);
    ArchiveInfoRecord info{};

    test::write_temp_file("later.zip", "twenty-two bytes long!");  // 22 bytes, no end record
    EXPECT_EQ(OXV_GetArchiveInfo(h, &info), kInternalError);

    // Now an empty archive: no bytes at all, or an end record with a
    // comment, as deleting every entry of a commented archive leaves it.
    for (const std::string& empty : {std::string(), test::build_zip(ArchivePlan{.comment = "kept"})}) {
        h->listing.reset();
        ASSERT_EQ(set_handle_mode(h, HandleMode::Update), Status::kOk);
        test::write_temp_file("later.zip", empty);
        info.count = 99;
        ASSERT_EQ(OXV_GetArchiveInfo(h, &info), kOk) << empty.size();
        EXPECT_EQ(info.count, 0);
        EXPECT_EQ(h->mode, HandleMode::Update);
    }
    EXPECT_EQ(OXV_CloseArchive(h), kOk);
}

}  // namespace
}  // namespace oxv
