#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "fixtures/zip64_builder.h"
#include "fixtures/zip_builder.h"
#include "platform/platform.h"
#include "plugin/exports.h"
#include "plugin/records.h"
#include "zipread/archive_reader.h"
#include "zipread/format.h"
#include "zipwrite/delete_rename.h"
#include "zipwrite/name_fields.h"
#include "zipwrite/records.h"

namespace oxv::zipwrite {
namespace {

// The longest name the plug-in's records hold, which the plug-in gives the
// engine (its entry record's name field less the terminator).
constexpr uint32_t kRecordLimit = 259;

using test::ArchivePlan;
using test::EntryPlan;
using Descriptor = EntryPlan::Descriptor;

std::string read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

struct Progress {
    uint32_t done, total;
    int32_t kind;
    bool has_text;
};

// One run of delete entries or rename entries on `archive`, from a file
// into a fresh output file.
struct WalkRun {
    std::string archive;
    std::vector<std::string> names;      // to delete, or the old names
    std::vector<std::string> new_names;  // renaming when not empty
    bool with_callback = false;
    int stop_at = 0;  // 1-based callback whose answer is 0

    int32_t result = -1;
    std::string output;
    std::vector<Progress> calls;
    uint32_t source_position = 0, output_position = 0;

    static int32_t callback(void* user, uint32_t done, uint32_t total, int32_t kind, const char* text) {
        auto* run = static_cast<WalkRun*>(user);
        run->calls.push_back({done, total, kind, text != nullptr});
        return static_cast<int>(run->calls.size()) == run->stop_at ? 0 : 1;
    }

    static std::vector<const char*> list(const std::vector<std::string>& names) {
        std::vector<const char*> out;
        for (const std::string& n : names) out.push_back(n.c_str());
        out.push_back(nullptr);
        return out;
    }

    WalkRun& go() {
        const std::string source_path = test::write_temp_file("walk-source.zip", archive);
        const std::string out_path = test::write_temp_file("walk-out.zip", "");
        platform::File source = platform::File::open_read(source_path.c_str());
        platform::File out = platform::File::create_always(out_path.c_str());
        EXPECT_TRUE(source.valid() && out.valid());
        const auto a = list(names), b = list(new_names);
        const HostProgressCallback cb = with_callback ? &WalkRun::callback : nullptr;
        result = new_names.empty() ? delete_entries(source, out, a.data(), kRecordLimit, cb, this)
                                   : rename_entries(source, out, a.data(), b.data(), kRecordLimit, cb, this);
        source_position = source.tell();
        output_position = out.tell();
        source.close();
        out.close();
        output = read_all(out_path);
        EXPECT_TRUE(read_all(source_path) == archive) << "the source changed";
        return *this;
    }
};

WalkRun deleting(const std::string& archive, std::vector<std::string> names) {
    WalkRun run{archive, std::move(names)};
    run.go();
    return run;
}

WalkRun renaming(const std::string& archive, std::vector<std::string> old_names, std::vector<std::string> new_names) {
    WalkRun run{archive, std::move(old_names), std::move(new_names)};
    run.go();
    return run;
}

// An entry written by a streaming zipper: flag bit 3, CRC and sizes 0 in
// the local header, the real ones in a descriptor after the data and in the
// central header. The data starts with what looks like records, so that a
// walk that takes the local header's size 0 for the truth misreads it.
EntryPlan streamed(std::string name, Descriptor descriptor) {
    EntryPlan e{.name = std::move(name), .data = std::string("PK\x03\x04PK\x01\x02PK\x05\x06", 12) + "streamed data"};
    e.flags = zip::kFlagDataDescriptor;
    e.local_crc = 0;
    e.local_compressed_size = 0;
    e.local_uncompressed_size = 0;
    e.descriptor = descriptor;
    return e;
}

// Three entries with extra fields and comments, as other zippers write them.
ArchivePlan three_entries() {
    ArchivePlan plan;
    plan.entries = {
        {.name = "a.txt", .data = "first entry's data", .extra = std::string("UT\x05\x00\x01\x10\x20\x30\x40", 9)},
        {.name = "dir/b.txt", .data = std::string(70000, 'b'), .deflate = true},
        {.name = "dir/", .data = "", .comment = "a folder"},
    };
    plan.entries[1].comment = "second";
    plan.entries[1].extra = std::string("\x75\x78\x0b\x00\x01\x04\xe8\x03\x00\x00\x04\xe8\x03\x00\x00", 15);
    plan.comment = "archive comment";
    return plan;
}

ArchivePlan without(ArchivePlan plan, std::vector<size_t> indices) {
    std::vector<EntryPlan> kept;
    for (size_t i = 0; i < plan.entries.size(); ++i)
        if (std::find(indices.begin(), indices.end(), i) == indices.end()) kept.push_back(plan.entries[i]);
    plan.entries = kept;
    return plan;
}

// The expected output is the builder's archive without the deleted
// entries: every kept local header, name, extra field, data and descriptor
// byte for byte, the central headers' offsets and the end record's counts,
// size and offset those of an archive that never had the deleted entries.
TEST(DeleteEntries, LeavesOutTheNamedEntriesAndMovesTheRest) {
    struct Case {
        const char* what;
        ArchivePlan plan;
        std::vector<std::string> names;
        std::vector<size_t> deleted;
    };
    ArchivePlan streamed_plan = three_entries();
    streamed_plan.entries.insert(streamed_plan.entries.begin() + 1, streamed("signed.bin", Descriptor::kSigned));
    streamed_plan.entries.push_back(streamed("unsigned.bin", Descriptor::kUnsigned));
    ArchivePlan crc_like_signature = streamed_plan;
    crc_like_signature.entries[1].descriptor = Descriptor::kUnsigned;
    crc_like_signature.entries[1].crc = 0x08074B50;
    ArchivePlan longest_comment = three_entries();
    longest_comment.comment = std::string(65535, 'c');
    const Case cases[] = {
        {"first of three", three_entries(), {"a.txt"}, {0}},
        {"after the longest archive comment", longest_comment, {"a.txt"}, {0}},
        {"letter case and backslashes", three_entries(), {"DIR\\B.TXT"}, {1}},
        {"a folder named without its slash", three_entries(), {"dir"}, {2}},
        {"every entry", three_entries(), {"dir/", "a.txt", "dir/b.txt"}, {0, 1, 2}},
        {"a name not in the archive", three_entries(), {"a.tx"}, {}},
        {"no names", three_entries(), {}, {}},
        {"before a signed descriptor", streamed_plan, {"a.txt"}, {0}},
        {"an entry with a signed descriptor", streamed_plan, {"signed.bin"}, {1}},
        {"an entry with an unsigned descriptor", streamed_plan, {"unsigned.bin"}, {4}},
        {"around streamed entries", streamed_plan, {"dir/b.txt", "dir/"}, {2, 3}},
        {"a descriptor whose CRC is the signature", crc_like_signature, {"a.txt", "dir/b.txt"}, {0, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const WalkRun run = deleting(test::build_zip(c.plan), c.names);
        EXPECT_EQ(run.result, 0);
        EXPECT_TRUE(run.output == test::build_zip(without(c.plan, c.deleted)));
        EXPECT_EQ(run.source_position, 0u);
        EXPECT_EQ(run.output_position, 0u);
    }
}

// Long lists, as adding hands over every name it adds anew: each name is
// matched as compare_entry_names matches it, and the first of equal old
// names gives the new name.
TEST(DeleteAndRename, LongNameLists) {
    ArchivePlan plan;
    for (int i = 0; i < 3000; ++i) plan.entries.push_back({.name = "dir/file-" + std::to_string(i) + ".txt", .data = "x"});
    const std::string zip = test::build_zip(plan);
    std::vector<std::string> names, old_names, new_names;
    std::vector<size_t> deleted;
    ArchivePlan renamed_plan = plan;
    for (size_t i = 0; i < 3000; i += 3) {
        names.push_back("DIR\\File-" + std::to_string(i) + ".TXT");
        names.push_back("dir/file-" + std::to_string(i) + ".txt.missing");
        deleted.push_back(i);
        old_names.push_back(plan.entries[i].name);
        new_names.push_back("new/" + std::to_string(i));
        old_names.push_back("DIR/FILE-" + std::to_string(i) + ".TXT");  // equal to the one before: never used
        new_names.push_back("unused");
        renamed_plan.entries[i].name = "new/" + std::to_string(i);
    }
    const WalkRun deleting_many = deleting(zip, names);
    EXPECT_EQ(deleting_many.result, 0);
    EXPECT_TRUE(deleting_many.output == test::build_zip(without(plan, deleted)));
    const WalkRun renaming_many = renaming(zip, old_names, new_names);
    EXPECT_EQ(renaming_many.result, 0);
    EXPECT_TRUE(renaming_many.output == test::build_zip(renamed_plan));
}

TEST(DeleteEntries, EveryEntryLeavesTheEndRecordAlone) {
    const WalkRun run = deleting(test::build_zip(three_entries()), {"a.txt", "dir/b.txt", "dir/"});
    ASSERT_EQ(run.output.size(), zip::eocd::kSize + std::strlen("archive comment"));
    const auto* p = reinterpret_cast<const unsigned char*>(run.output.data());
    EXPECT_EQ(zip::load_u32(p), zip::eocd::kSignature);
    EXPECT_EQ(zip::load_u16(p + zip::eocd::kEntriesThisDisk), 0);
    EXPECT_EQ(zip::load_u16(p + zip::eocd::kEntriesTotal), 0);
    EXPECT_EQ(zip::load_u32(p + zip::eocd::kCentralDirSize), 0u);
    EXPECT_EQ(zip::load_u32(p + zip::eocd::kCentralDirOffset), 0u);
}

EntryPlan renamed(EntryPlan e, std::string name) {
    e.name = std::move(name);
    return e;
}

TEST(RenameEntries, RenamesInBothHeadersAndRewritesEveryName) {
    struct Case {
        const char* what;
        ArchivePlan plan;
        std::vector<std::string> old_names, new_names;
        ArchivePlan expected;
    };
    const ArchivePlan three = three_entries();
    ArchivePlan longer = three;
    longer.entries[0] = renamed(three.entries[0], "b/c.txt");  // every later entry moves by 2
    ArchivePlan shorter = three;
    shorter.entries[1] = renamed(three.entries[1], "x");
    ArchivePlan backslashes = three;
    backslashes.entries[0].name = "\\top\\a.txt";
    backslashes.entries[1].name = "dir\\b.txt";
    ArchivePlan backslashes_after = three;
    backslashes_after.entries[0].name = "\\top/a.txt";  // the first character stays
    backslashes_after.entries[1].name = "dir/b.txt";
    backslashes_after.entries[2].name = "folder/";
    ArchivePlan from_the_host = three;
    from_the_host.entries[0].name = "/C/new/a.txt";
    from_the_host.entries[1].name = "\\x/y.txt";
    ArchivePlan streamed_plan = three;
    streamed_plan.entries.insert(streamed_plan.entries.begin(), streamed("signed.bin", Descriptor::kSigned));
    streamed_plan.entries.push_back(streamed("unsigned.bin", Descriptor::kUnsigned));
    ArchivePlan streamed_renamed = streamed_plan;
    streamed_renamed.entries[0].name = "s";
    streamed_renamed.entries[4].name = "a much longer name for the unsigned one";
    streamed_renamed.entries[2].name = "b.txt";
    const Case cases[] = {
        {"a longer name, with extra fields kept", three, {"a.txt"}, {"b/c.txt"}, longer},
        {"a shorter name, matched without regard to case", three, {"DIR/B.TXT"}, {"x"}, shorter},
        {"a name not in the archive", three, {"nothing"}, {"else"}, three},
        {"stored backslashes, also in names that stay", backslashes, {"dir/"}, {"folder\\"}, backslashes_after},
        {"a drive and backslashes from the host", three, {"a.txt", "dir/b.txt"}, {"C:\\new\\a.txt", "\\x\\y.txt"},
         from_the_host},
        {"streamed entries", streamed_plan, {"signed.bin", "unsigned.bin", "dir/b.txt"},
         {"s", "a much longer name for the unsigned one", "b.txt"}, streamed_renamed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const WalkRun run = renaming(test::build_zip(c.plan), c.old_names, c.new_names);
        EXPECT_EQ(run.result, 0);
        EXPECT_TRUE(run.output == test::build_zip(c.expected));
    }
}

// Where the central directory starts, by the end record (entry data may
// hold what looks like a central header).
size_t central_start(const std::string& zip) {
    const size_t end = zip.rfind(std::string("PK\x05\x06", 4));
    return zip::load_u32(reinterpret_cast<const unsigned char*>(zip.data()) + end + zip::eocd::kCentralDirOffset);
}

// A central header as the output holds it, found through the end record.
struct Listed {
    std::string name;
    uint32_t offset;
};
std::vector<Listed> central_directory(const std::string& zip) {
    const auto* p = reinterpret_cast<const unsigned char*>(zip.data());
    const size_t end = zip.rfind(std::string("PK\x05\x06", 4));
    EXPECT_NE(end, std::string::npos);
    if (end == std::string::npos) return {};
    std::vector<Listed> out;
    uint32_t at = zip::load_u32(p + end + zip::eocd::kCentralDirOffset);
    for (int i = 0; i < zip::load_u16(p + end + zip::eocd::kEntriesTotal); ++i) {
        const uint32_t n = zip::load_u16(p + at + zip::cdh::kNameLength);
        out.push_back({zip.substr(at + zip::cdh::kSize, n), zip::load_u32(p + at + zip::cdh::kLocalHeaderOffset)});
        at += zip::cdh::kSize + n + zip::load_u16(p + at + zip::cdh::kExtraLength) +
              zip::load_u16(p + at + zip::cdh::kCommentLength);
    }
    EXPECT_EQ(at, end);
    return out;
}

// Leading data whose length is no multiple of four, in front of an archive
// whose offsets do not count it (as when bytes are put before a finished
// archive): the records after it are still found, and the output's offsets
// count from the start of the file.
// Names from UTF-8 zippers, as 7-Zip (bit 11), Info-ZIP on Unix (no flag)
// and Info-ZIP on Windows (a Unicode Path field) write them, and a stale
// field that a renaming program left behind. The host knows them by their
// listed (GBK) names.
ArchivePlan utf8_entries() {
    ArchivePlan plan;
    EntryPlan flagged{.name = "第01话.txt", .data = "one"};
    flagged.flags = zip::kFlagUtf8;
    const std::string gbk_field_name = "\xD6\xD0\xCE\xC4.txt";  // 中文.txt
    EntryPlan with_field{.name = gbk_field_name, .data = "two",
                         .extra = std::string("UT\x05\x00\x01\x10\x20\x30\x40", 9) +
                                  test::unicode_path_extra("漫画.txt", gbk_field_name)};
    EntryPlan unix_made{.name = "卷/03.jpg", .data = std::string(5000, 'j'), .deflate = true};
    unix_made.version_made_by = (3 << 8) | 30;
    EntryPlan stale{.name = "\xBE\xC9.txt", .data = "four", .extra = test::unicode_path_extra("x.txt", "other")};
    plan.entries = {flagged, with_field, unix_made, stale, {.name = "plain.txt", .data = "five"}};
    return plan;
}
const char* const kListedUtf8[] = {"\xB5\xDA" "01\xBB\xB0.txt", "\xC2\xFE\xBB\xAD.txt", "\xBE\xED\\03.jpg",
                                   "\xBE\xC9.txt"};

TEST(DeleteAndRename, UseTheListedNames) {
    const ArchivePlan plan = utf8_entries();
    const std::string archive = test::build_zip(plan);
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const WalkRun run = deleting(archive, {kListedUtf8[i]});
        EXPECT_EQ(run.result, 0);
        EXPECT_TRUE(run.output == test::build_zip(without(plan, {i})));
    }
    // The name field of a UTF-8 entry names nothing the host was shown.
    EXPECT_TRUE(deleting(archive, {"漫画.txt"}).output == archive);

    // Renamed: a name beyond ASCII is UTF-8 with bit 11 (which a UTF-8 entry
    // keeps), an ASCII one as the host gave it; old Unicode Path fields go,
    // other extra records stay.
    ArchivePlan expected = plan;
    expected.entries[0].name = "新/第2话.txt";
    expected.entries[0].version_made_by = (11 << 8) | 20;
    expected.entries[1].name = "甲.txt";
    expected.entries[1].flags = zip::kFlagUtf8;
    expected.entries[1].version_made_by = (11 << 8) | 20;  // from MS-DOS to NTFS, for unzip
    expected.entries[1].extra = std::string("UT\x05\x00\x01\x10\x20\x30\x40", 9);
    expected.entries[2].name = "乙/x.jpg";
    expected.entries[2].flags = zip::kFlagUtf8;
    expected.entries[2].extra = "";
    expected.entries[3].name = "b.txt";
    expected.entries[3].extra = "";
    const WalkRun run = renaming(archive, {kListedUtf8[0], kListedUtf8[1], kListedUtf8[2], kListedUtf8[3]},
                                 {"\xD0\xC2\\\xB5\xDA" "2\xBB\xB0.txt", "\xBC\xD7.txt", "\xD2\xD2\\x.jpg", "b.txt"});
    EXPECT_EQ(run.result, 0);
    EXPECT_TRUE(run.output == test::build_zip(expected));
}

// Renaming rewrites the backslashes of every name, but not of a name that
// a Unicode Path field was written for: the field's CRC would no longer
// match, and the entry would list by its name field.
TEST(RenameEntries, NamesUnderAUnicodePathFieldStayAsTheyAre) {
    ArchivePlan plan;
    plan.entries = {{.name = "dir\\a.txt", .data = "a", .extra = test::unicode_path_extra("目录/a.txt", "dir\\a.txt")},
                    {.name = "dir\\b.txt", .data = "b", .extra = test::unicode_path_extra("stale", "other")},
                    {.name = "c.txt", .data = "c"}};
    ArchivePlan expected = plan;
    expected.entries[1].name = "dir/b.txt";
    expected.entries[2].name = "d.txt";
    const WalkRun run = renaming(test::build_zip(plan), {"c.txt"}, {"d.txt"});
    EXPECT_EQ(run.result, 0);
    EXPECT_TRUE(run.output == test::build_zip(expected));
}

// A bit-11 entry cannot take a new name that is no text of the code page.
TEST(RenameEntries, AUtf8EntryRefusesANameThatDoesNotConvert) {
    const std::string archive = test::build_zip(utf8_entries());
    EXPECT_EQ(renaming(archive, {kListedUtf8[0]}, {"\xFF\xFF.txt"}).result, 2);
    EXPECT_EQ(renaming(archive, {kListedUtf8[1]}, {"\xFF\xFF.txt"}).result, 0);  // kept as given, no field
}

TEST(DeleteEntries, LeadingDataOfAnyLength) {
    ArchivePlan plan = three_entries();
    plan.leading = std::string(511, '\0');
    const std::string source = test::build_zip(plan);
    const std::string body = test::build_zip(three_entries());
    const WalkRun run = deleting(source, {"a.txt"});
    ASSERT_EQ(run.result, 0);
    const std::vector<Listed> listed = central_directory(run.output);
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(run.output.substr(0, 511), plan.leading);
    const std::vector<Listed> original = central_directory(body);
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(listed[i].name, original[i + 1].name);
        // The entry is byte-identical where the central header says it is.
        const size_t length = (i + 2 < original.size() ? original[i + 2].offset : body.find("PK\x01\x02")) -
                              original[i + 1].offset;
        EXPECT_TRUE(run.output.substr(listed[i].offset, length) == body.substr(original[i + 1].offset, length));
    }
}

// Bytes put in front of an archive with its offsets fixed to count them,
// as zip -A and self-extractor builders do.
std::string adjusted(const std::string& leading, const std::string& zip) {
    std::string out = leading + zip;
    auto* p = reinterpret_cast<unsigned char*>(out.data()) + leading.size();
    const size_t end = zip.rfind(std::string("PK\x05\x06", 4));
    const uint32_t start = zip::load_u32(p + end + zip::eocd::kCentralDirOffset);
    uint32_t at = start;
    for (int i = 0; i < zip::load_u16(p + end + zip::eocd::kEntriesTotal); ++i) {
        unsigned char* h = p + at;
        store_u32(h + zip::cdh::kLocalHeaderOffset,
                  zip::load_u32(h + zip::cdh::kLocalHeaderOffset) + static_cast<uint32_t>(leading.size()));
        at += zip::cdh::kSize + zip::load_u16(h + zip::cdh::kNameLength) + zip::load_u16(h + zip::cdh::kExtraLength) +
              zip::load_u16(h + zip::cdh::kCommentLength);
    }
    if (at != start) store_u32(p + end + zip::eocd::kCentralDirOffset, start + static_cast<uint32_t>(leading.size()));
    return out;
}

// The records a streaming zipper adds before the end record: a ZIP64 end
// record (with the end record's counts, directory size and offset) and its
// locator (pointing at it).
std::string with_zip64_records(const std::string& zip) {
    const size_t end = zip.rfind(std::string("PK\x05\x06", 4));
    const auto* e = reinterpret_cast<const unsigned char*>(zip.data()) + end;
    std::string records(56 + 20, '\0');
    auto* r = reinterpret_cast<unsigned char*>(records.data());
    store_u32(r, 0x06064B50);
    store_u32(r + 4, 44);
    store_u16(r + 12, 45);
    store_u16(r + 14, 45);
    store_u32(r + 24, zip::load_u16(e + zip::eocd::kEntriesThisDisk));
    store_u32(r + 32, zip::load_u16(e + zip::eocd::kEntriesTotal));
    store_u32(r + 40, zip::load_u32(e + zip::eocd::kCentralDirSize));
    store_u32(r + 48, zip::load_u32(e + zip::eocd::kCentralDirOffset));
    store_u32(r + 56, 0x07064B50);
    store_u32(r + 64, static_cast<uint32_t>(end));
    store_u32(r + 72, 1);
    return zip.substr(0, end) + records + zip.substr(end);
}

// A ZIP64 end record whose values the classic record holds goes with the
// rewrite: the result is the archive the zipper writes without one, its
// every field in the classic record (readers refuse an emptied archive that
// keeps the ZIP64 records).
TEST(DeleteAndRename, DropZip64EndRecordsNothingNeeds) {
    const std::string zip = with_zip64_records(test::build_zip(three_entries()));
    const WalkRun deleted = deleting(zip, {"a.txt"});
    EXPECT_EQ(deleted.result, 0);
    EXPECT_TRUE(deleted.output == test::build_zip(without(three_entries(), {0})));
    ArchivePlan longer = three_entries();
    longer.entries[1].name = "a longer name";
    const WalkRun renamed = renaming(zip, {"dir/b.txt"}, {"a longer name"});
    EXPECT_EQ(renamed.result, 0);
    EXPECT_TRUE(renamed.output == test::build_zip(longer));
    // Put in front of other bytes without its offsets fixed: every offset
    // written counts the bytes.
    const std::string leading(301, 'L');
    const WalkRun shifted = deleting(leading + zip, {"a.txt"});
    EXPECT_EQ(shifted.result, 0);
    EXPECT_TRUE(shifted.output == adjusted(leading, test::build_zip(without(three_entries(), {0}))));
    // Every entry deleted, the classic record saturated and its disks left
    // to the ZIP64 record: 22 bytes of zeros but the signature, and the
    // comment.
    test::Zip64Archive saturated;
    for (const char* name : {"one.txt", "two.txt"}) saturated.entries.push_back({.name = name, .data = name});
    saturated.comment = "kept";
    std::string bytes = test::build_zip64(saturated);
    const size_t end = bytes.rfind(std::string("PK\x05\x06", 4));
    bytes.replace(end + zip::eocd::kDiskNumber, 4, std::string(4, '\xFF'));
    const WalkRun emptied = deleting(bytes, {"one.txt", "two.txt"});
    EXPECT_EQ(emptied.result, 0);
    EXPECT_TRUE(emptied.output == test::build_zip(ArchivePlan{.comment = "kept"}));
}

TEST(DeleteEntries, RecordsCutShortAreRefusedBeforeAnythingIsWritten) {
    const std::string plain = test::build_zip(three_entries());
    ArchivePlan plan = three_entries();
    plan.entries.push_back(streamed("s.bin", Descriptor::kSigned));
    const std::string with_stream = test::build_zip(plan);
    const size_t second = plain.find("PK\x03\x04", 4);
    const struct {
        const char* what;
        const std::string& zip;
        size_t length;
    } cuts[] = {
        {"in a local header", plain, second + 20},
        {"in a name", plain, second + 32},
        {"in entry data", plain, second - 5},
        {"in a central header", plain, central_start(plain) + 40},
        {"in the archive comment", plain, plain.size() - 1},
        // Without its end record the streamed entry's size is unknown.
        {"in a data descriptor", with_stream, central_start(with_stream) - 3},
        {"after a streamed entry", with_stream, central_start(with_stream)},
    };
    for (const auto& cut : cuts) {
        SCOPED_TRACE(cut.what);
        const std::string truncated = cut.zip.substr(0, cut.length);
        for (const WalkRun& run : {deleting(truncated, {"a.txt"}), renaming(truncated, {"a.txt"}, {"b"})}) {
            EXPECT_EQ(run.result, 2);
            EXPECT_EQ(run.output.size(), 0u);
        }
    }
    // Local headers without a directory are no archive the reader opens
    // either; an empty file is an empty archive.
    const WalkRun no_directory = deleting(plain.substr(0, central_start(plain)), {"a.txt"});
    EXPECT_EQ(no_directory.result, 2);
    EXPECT_EQ(no_directory.output.size(), 0u);
    EXPECT_EQ(deleting("", {"a.txt"}).result, 0);
}

// The end record counts entries in 16 bits, and 0xFFFF says the count is in
// a ZIP64 record: a result of more entries gets one. Counted on past 65535
// without ZIP64 (as some zippers do), a source is still read by its
// directory; a result of 65535 entries has no ZIP64 record.
TEST(DeleteEntries, ResultsBeyondTheEndRecordsCountsGetZip64Records) {
    ArchivePlan plan;
    for (int i = 0; i < 65537; ++i) plan.entries.push_back({.name = std::to_string(i)});
    const std::string zip = test::build_zip(plan);  // counts 65537 in 16 bits: 1
    for (const WalkRun& run : {deleting(zip, {"none"}), renaming(zip, {"0"}, {"x"})}) {
        ASSERT_EQ(run.result, 0);
        const std::string& out = run.output;
        const size_t end = out.size() - zip::eocd::kSize;
        const auto* tail = reinterpret_cast<const unsigned char*>(out.data()) + end;
        EXPECT_EQ(zip::load_u16(tail + zip::eocd::kEntriesTotal), 0xFFFFu);
        const auto* locator = tail - zip::zip64_locator::kSize;
        ASSERT_EQ(zip::load_u32(locator), zip::zip64_locator::kSignature);
        const auto* record =
            reinterpret_cast<const unsigned char*>(out.data()) + zip::load_u64(locator + zip::zip64_locator::kRecordOffset);
        ASSERT_EQ(zip::load_u32(record), zip::zip64_eocd::kSignature);
        EXPECT_EQ(zip::load_u64(record + zip::zip64_eocd::kEntriesTotal), 65537u);
        EXPECT_EQ(zip::load_u64(record + zip::zip64_eocd::kCentralDirOffset),
                  zip::load_u32(tail + zip::eocd::kCentralDirOffset));
    }
    // 65535 entries, as many as adding writes without ZIP64, are written
    // without it; a ZIP64 result can be changed again and keeps its record.
    const WalkRun fits = deleting(zip, {"65536", "65535"});
    EXPECT_EQ(fits.result, 0);
    plan.entries.resize(65535);
    EXPECT_TRUE(fits.output == test::build_zip(plan));
    const WalkRun again = deleting(deleting(zip, {"none"}).output, {"65536", "65535"});
    ASSERT_EQ(again.result, 0);
    auto reader = zip::ArchiveReader::open(test::write_temp_file("again.zip", again.output).c_str());
    ASSERT_TRUE(reader);
    EXPECT_EQ(reader->entry_count(), 65535u);
}

TEST(RenameEntries, NewNamesOf260BytesOrMoreAreRefused) {
    const std::string zip = test::build_zip(three_entries());
    const WalkRun too_long = renaming(zip, {"a.txt"}, {std::string(260, 'n')});
    EXPECT_EQ(too_long.result, 2);
    EXPECT_EQ(too_long.output.size(), 0u);
    ArchivePlan expected = three_entries();
    expected.entries[0].name = std::string(259, 'n');
    const WalkRun longest = renaming(zip, {"a.txt"}, {std::string(259, 'n')});
    EXPECT_EQ(longest.result, 0);
    EXPECT_TRUE(longest.output == test::build_zip(expected));
}

TEST(DeleteAndRename, ReportOncePerLocalHeaderAndStopWhenAsked) {
    ArchivePlan plan = three_entries();
    plan.entries.push_back(streamed("s.bin", Descriptor::kUnsigned));
    const std::string zip = test::build_zip(plan);
    std::vector<uint32_t> after_signatures;
    for (size_t at = zip.find("PK\x03\x04"); at != std::string::npos; at = zip.find("PK\x03\x04", at + 1))
        if (at < central_start(zip)) after_signatures.push_back(static_cast<uint32_t>(at + 4));
    after_signatures.erase(after_signatures.begin() + 4, after_signatures.end());  // not the fake in s.bin's data

    for (bool rename : {false, true}) {
        SCOPED_TRACE(rename ? "rename" : "delete");
        WalkRun run{zip, {"dir/b.txt"}, rename ? std::vector<std::string>{"new"} : std::vector<std::string>{}, true};
        run.go();
        EXPECT_EQ(run.result, 0);
        ASSERT_EQ(run.calls.size(), 4u);
        for (size_t i = 0; i < 4; ++i) {
            EXPECT_EQ(run.calls[i].done, after_signatures[i]);
            EXPECT_EQ(run.calls[i].total, zip.size());
            EXPECT_EQ(run.calls[i].kind, 1);
            EXPECT_FALSE(run.calls[i].has_text);
        }
        for (int stop = 1; stop <= 4; ++stop) {
            WalkRun stopped = run;
            stopped.stop_at = stop;
            stopped.calls.clear();
            stopped.go();
            EXPECT_EQ(stopped.result, 3);
            EXPECT_EQ(stopped.calls.size(), static_cast<size_t>(stop));
        }
    }
}

// A 32-bit field of the index-th central header, changed.
std::string with_central_field(std::string zip, size_t index, int field, uint32_t value) {
    const size_t end = zip.rfind(std::string("PK\x05\x06", 4));
    auto* p = reinterpret_cast<unsigned char*>(zip.data());
    uint32_t at = zip::load_u32(p + end + zip::eocd::kCentralDirOffset);
    for (size_t i = 0; i < index; ++i)
        at += zip::cdh::kSize + zip::load_u16(p + at + zip::cdh::kNameLength) +
              zip::load_u16(p + at + zip::cdh::kExtraLength) + zip::load_u16(p + at + zip::cdh::kCommentLength);
    store_u32(p + at + field, value);
    return zip;
}

std::string random_bytes(size_t n, uint32_t seed) {
    std::string out(n, '\0');
    for (char& c : out) {
        seed = seed * 1103515245u + 12345u;
        c = static_cast<char>(seed >> 16);
    }
    return out;
}

// Five pages, as a comic archive holds them.
ArchivePlan five_pages() {
    ArchivePlan plan;
    for (int i = 0; i < 5; ++i)
        plan.entries.push_back({.name = "page0" + std::to_string(i) + ".jpg", .data = random_bytes(3000 + i, i)});
    return plan;
}

// What lies in front of an archive or in it is never read for records: the
// structure comes from the end record and the directory. Leading data is
// copied as it is, whatever it holds; records that disagree in a way a copy
// would not keep are refused and nothing is written.
TEST(DeleteAndRename, HostileLayouts) {
    const ArchivePlan pages = five_pages();
    const std::string stub = random_bytes(2048, 7) + "PK\x05\x06" + random_bytes(2048, 8);
    ArchivePlan leading_zip;  // an archive of its own, with an entry of the same name
    leading_zip.entries = {{.name = "a.txt", .data = "the leading archive's a.txt"},
                           {.name = "page02.jpg", .data = "the leading archive's page"}};
    ArchivePlan leading_streamed = leading_zip;
    leading_streamed.entries.push_back(streamed("page03.jpg", Descriptor::kSigned));
    ArchivePlan lying = pages;
    lying.entries[1].local_compressed_size = 100000;  // more than the file holds; the directory is right
    lying.entries[3].local_compressed_size = 10;
    ArchivePlan one = pages;
    one.entries.resize(1);
    one.end.entries_this_disk = one.end.entries_total = 65535;
    const std::string plain = test::build_zip(pages);
    const std::vector<Listed> listed = central_directory(plain);
    const std::string saturated = with_central_field(plain, 0, zip::cdh::kUncompressedSize, 0xFFFFFFFF);

    struct Case {
        const char* what;
        std::string source;
        std::vector<std::string> names;  // deleted
        std::optional<std::string> expected;  // none: refused
    } cases[] = {
        {"end record signature in a stub", adjusted(stub, plain), {"page02.jpg"},
         adjusted(stub, test::build_zip(without(pages, {2})))},
        {"a stub, offsets not counting it", stub + plain, {"page02.jpg"},
         adjusted(stub, test::build_zip(without(pages, {2})))},
        {"an archive in front", adjusted(test::build_zip(leading_zip), plain), {"page02.jpg"},
         adjusted(test::build_zip(leading_zip), test::build_zip(without(pages, {2})))},
        {"a streamed entry in the archive in front", adjusted(test::build_zip(leading_streamed), plain),
         {"page03.jpg"}, adjusted(test::build_zip(leading_streamed), test::build_zip(without(pages, {3})))},
        {"an archive twice, the second's offsets not counting the first", plain + plain, {"page02.jpg"},
         adjusted(plain, test::build_zip(without(pages, {2})))},
        {"local headers with lying sizes", test::build_zip(lying), {"page00.jpg"},
         test::build_zip(without(lying, {0}))},
        {"overlapping entries", with_central_field(plain, 1, zip::cdh::kCompressedSize, 3500), {"page01.jpg"}, {}},
        {"an entry's data over the directory",
         with_central_field(plain, 4, zip::cdh::kCompressedSize, 3100), {"page00.jpg"}, {}},
        {"two entries, one local header",
         with_central_field(plain, 2, zip::cdh::kLocalHeaderOffset, listed[1].offset), {"page00.jpg"}, {}},
        {"no local header where the directory says",
         with_central_field(plain, 2, zip::cdh::kLocalHeaderOffset, listed[2].offset + 1), {"page00.jpg"}, {}},
        {"a local header past the directory",
         with_central_field(plain, 2, zip::cdh::kLocalHeaderOffset, static_cast<uint32_t>(central_start(plain))),
         {"page00.jpg"}, {}},
        {"an end record counting 65535 entries for one", test::build_zip(one), {"none"}, {}},
        // Without a ZIP64 field to fill it, a saturated field holds its
        // value as it stands, as the reader takes it.
        {"a size saturated without a ZIP64 field", saturated, {"none"}, saturated},
        {"an end record cut off after a whole one", plain.substr(0, plain.size() - 2) + std::string("\x09\0xxPK\x05\x06", 8) + "abc",
         {"page00.jpg"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const WalkRun& run : {deleting(c.source, c.names), renaming(c.source, {"page04.jpg"}, {"last.jpg"})}) {
            EXPECT_EQ(run.result, c.expected ? 0 : 2);
            if (!c.expected) {
                EXPECT_EQ(run.output.size(), 0u);
            }
        }
        if (c.expected) {
            EXPECT_TRUE(deleting(c.source, c.names).output == *c.expected);
        }
    }
}

// Which names matched, before anything is written; with every name
// required, one that matches nothing refuses the whole operation.
TEST(DeleteAndRename, ReportWhichNamesMatched) {
    const std::string zip = test::build_zip(three_entries());
    for (bool rename : {false, true}) {
        SCOPED_TRACE(rename ? "rename" : "delete");
        const std::vector<std::string> names = {"A.TXT", "missing", "dir", "a.txt"}, new_names = {"1", "2", "3", "4"};
        const std::vector<bool> expected = {true, false, true, true};
        for (bool required : {false, true}) {
            const std::string source_path = test::write_temp_file("walk-source.zip", zip);
            const std::string out_path = test::write_temp_file("walk-out.zip", "");
            platform::File source = platform::File::open_read(source_path.c_str());
            platform::File out = platform::File::create_always(out_path.c_str());
            const auto list = WalkRun::list(names), new_list = WalkRun::list(new_names);
            NameMatches matches{.every_name_required = required};
            const int32_t result =
                rename ? rename_entries(source, out, list.data(), new_list.data(), kRecordLimit, nullptr, nullptr,
                                        &matches)
                       : delete_entries(source, out, list.data(), kRecordLimit, nullptr, nullptr, &matches);
            EXPECT_EQ(result, required ? 2 : 0);
            EXPECT_EQ(matches.matched, expected);
            out.close();
            EXPECT_EQ(read_all(out_path).empty(), required);
        }
    }
}

// Through the exports: a request with a record that names no entry of the
// archive is refused as a whole (-1003, as other update failures), the
// archive stays byte for byte as it was and, renaming, the host's records
// keep their names. One that names every entry goes through.
TEST(DeleteAndRenameExports, EveryRecordMustNameAnEntry) {
    ASSERT_EQ(OXV_Init(nullptr), 0);
    const std::string zip = test::build_zip(three_entries());
    const std::string path = test::write_temp_file("walk-export.zip", zip);
    OpenRequest open{};
    open.path = path.c_str();
    ArchiveHandle* handle = nullptr;
    ASSERT_EQ(OXV_OpenArchive(&open, &handle), 0);
    const auto record = [](const char* name) {
        EntryRecord r{};
        std::strncpy(r.name, name, sizeof r.name - 1);
        return r;
    };
    for (bool rename : {false, true}) {
        SCOPED_TRACE(rename ? "rename" : "delete");
        EntryRecord records[2] = {record("dir\\b.txt"), record(rename ? "dir\\c.txt" : "a.tx")};
        EntryRecord* pointers[2] = {&records[0], &records[1]};
        const char new_names[] = "x.txt\0y.txt";
        const auto run = [&](int32_t count) {
            if (!rename) {
                DeleteRequest request{};
                request.count = count;
                request.entries = pointers;
                return OXV_DeleteFiles(handle, &request);
            }
            RenameRequest request{};
            request.count = count;
            request.entries = pointers;
            request.new_names = new_names;
            return OXV_RenameFiles(handle, &request);
        };
        EXPECT_EQ(run(2), -1003);
        EXPECT_TRUE(read_all(path) == zip);
        EXPECT_STREQ(records[0].name, "dir\\b.txt");
        EXPECT_EQ(records[1].name[0], rename ? 'd' : 'a');
        EXPECT_EQ(run(1), 0);
        EXPECT_FALSE(read_all(path) == zip);
        EXPECT_STREQ(records[0].name, rename ? "x.txt" : "dir\\b.txt");
        test::write_temp_file("walk-export.zip", zip);
    }
    EXPECT_EQ(OXV_CloseArchive(handle), 0);
}

class DeleteRenameFaults : public ::testing::Test {
protected:
    void TearDown() override { platform::clear_fault_plan(); }
};

// A short write or a failed read anywhere gives 2; the source is never
// changed (WalkRun checks it after every run).
TEST_F(DeleteRenameFaults, EveryShortWriteAndFailedReadGives2) {
    ArchivePlan plan = three_entries();
    plan.entries.push_back({.name = "big.bin", .data = std::string(1200 << 10, 'x')});  // more than one piece
    plan.entries.push_back(streamed("s.bin", Descriptor::kSigned));
    const std::string zip = test::build_zip(plan);
    for (bool rename : {false, true}) {
        SCOPED_TRACE(rename ? "rename" : "delete");
        WalkRun base{zip, {"a.txt"}, rename ? std::vector<std::string>{"renamed.txt"} : std::vector<std::string>{}};
        base.go();
        ASSERT_EQ(base.result, 0);
        for (bool writes : {true, false}) {
            uint64_t n = 1;
            for (;; ++n) {
                SCOPED_TRACE(testing::Message() << (writes ? "short write " : "failed read ") << n);
                WalkRun run = base;
                platform::set_fault_plan(writes ? platform::FaultPlan{.short_write_at = n}
                                                : platform::FaultPlan{.failed_read_at = n});
                run.go();
                const platform::IoCounts counts = platform::io_counts();
                platform::clear_fault_plan();
                if ((writes ? counts.writes : counts.reads) < n) {
                    EXPECT_EQ(run.result, 0);
                    EXPECT_TRUE(run.output == base.output);
                    break;
                }
                EXPECT_EQ(run.result, 2);
            }
            EXPECT_GT(n, 2u);  // the loop did fault calls of the operation
        }
    }
}


// ZIP64 archives: entries whose headers leave sizes, offsets or the disk to
// their ZIP64 fields keep those fields, and the offsets moved into them;
// the ZIP64 end record, which none of the result's values needs, goes. The
// result is the archive the same writer makes of the entries that remain.
TEST(DeleteAndRename, Zip64FieldsAreKeptAndTheirOffsetsRewritten) {
    struct Case {
        const char* what;
        unsigned central, local;
        bool descriptor;
    } cases[] = {
        {"every central field", test::kZ64All, 0, false},
        {"sizes in both headers", test::kZ64Sizes, test::kZ64Sizes, false},
        {"the offset only", test::kZ64Offset, 0, false},
        {"offset and disk", test::kZ64Offset | test::kZ64Disk, 0, false},
        {"64-bit data descriptors", test::kZ64Sizes | test::kZ64Offset, test::kZ64Sizes, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::Zip64Archive archive;
        for (const char* name : {"one.txt", "two.txt", "three.txt"})
            archive.entries.push_back({.name = name, .data = std::string(300, name[1]), .central = c.central,
                                       .local = c.local, .other_extra = std::string("XY\x01\x00z", 5), .descriptor64 = c.descriptor});
        archive.comment = "kept";
        test::Zip64Archive rest = archive;
        rest.entries.erase(rest.entries.begin());
        rest.end_record64 = false;
        const WalkRun deleted = deleting(test::build_zip64(archive), {"one.txt"});
        EXPECT_EQ(deleted.result, 0);
        EXPECT_TRUE(deleted.output == test::build_zip64(rest));

        test::Zip64Archive renamed = archive;
        renamed.end_record64 = false;
        renamed.entries[0].name = "the first entry.txt";
        const WalkRun run = renaming(test::build_zip64(archive), {"one.txt"}, {"the first entry.txt"});
        EXPECT_EQ(run.result, 0);
        EXPECT_TRUE(run.output == test::build_zip64(renamed));

        // A name beyond ASCII for an entry that moves: UTF-8 with bit 11 in
        // both headers, its extra fields as they were, the ZIP64 field with
        // the new offset.
        const std::string gbk_name = "\xD6\xD0\xCE\xC4.txt";  // 中文.txt
        renamed.entries[1].name = "\xE4\xB8\xAD\xE6\x96\x87.txt";
        renamed.entries[1].flags = zip::kFlagUtf8;
        renamed.entries[1].version_made_by = (11 << 8) | 45;  // NTFS, for unzip
        const WalkRun both = renaming(test::build_zip64(archive), {"one.txt", "two.txt"},
                                      {"the first entry.txt", gbk_name.c_str()});
        EXPECT_EQ(both.result, 0);
        EXPECT_TRUE(both.output == test::build_zip64(renamed));
    }
}

TEST(DeleteAndRename, Zip64RecordsThatDisagreeAreRefused) {
    test::Zip64Archive archive;
    for (const char* name : {"one.txt", "two.txt"}) archive.entries.push_back({.name = name, .data = name});
    struct Case {
        const char* what;
        test::Zip64Archive archive;
    };
    Case cases[] = {{"classic count differing from the ZIP64 record's", archive},
                    {"ZIP64 field too short for its saturated fields", archive}};
    cases[0].archive.saturate_end = false;
    cases[0].archive.classic_count = 5;
    cases[1].archive.entries[1].central = test::kZ64All;
    cases[1].archive.entries[1].central_value_size = 12;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const WalkRun run = deleting(test::build_zip64(c.archive), {"one.txt"});
        EXPECT_EQ(run.result, 2);
        EXPECT_EQ(run.output.size(), 0u);
    }
}

}  // namespace
}  // namespace oxv::zipwrite
