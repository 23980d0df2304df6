#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "fixtures/zip_builder.h"
#include "zipread/archive_reader.h"

namespace oxv::zip {
namespace {

using test::ArchivePlan;
using test::EntryPlan;

// Gives null when the archive is refused, so callers test the pointer before using it.
std::unique_ptr<ArchiveReader> open_built(const std::string& file, const ArchivePlan& plan) {
    return ArchiveReader::open(test::write_temp_file(file, test::build_zip(plan)).c_str());
}

// Tests rely on the order and number of these entries: a folder, a deflated file with every
// optional part filled in, and an empty stored file. Changing them means changing the expected
// names, counts and indices below.
ArchivePlan three_entries() {
    ArchivePlan plan;
    EntryPlan a{.name = "dir/", .external_attributes = 0x10};
    // The seconds are even because DOS times count in steps of two. The extra field is one block:
    // ID "XY", length 2, content "ab". Its literal is split because `\x00ab` would be read as one
    // hex escape, and its length is given because it holds a zero byte.
    EntryPlan b{.name = "dir/hello.txt", .data = std::string(1000, 'h'), .flags = 2,
                .dos_time = test::dos_time(1998, 7, 14, 13, 45, 58), .extra = std::string("XY\x02\x00" "ab", 6),
                .comment = "note", .deflate = true};
    EntryPlan c{.name = "empty", .method = 0};
    plan.entries = {a, b, c};
    return plan;
}

TEST(ArchiveReader, WalksTheCentralDirectory) {
    for (size_t leading : {0, 100}) {
        ArchivePlan plan = three_entries();
        plan.leading = std::string(leading, 'L');  // data in front shifts every offset
        auto r = open_built("walk.zip", plan);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->entry_count(), 3u);
        EXPECT_EQ(r->leading_data_size(), plan.leading.size());
        EXPECT_TRUE(r->current_valid());

        ASSERT_TRUE(r->current_valid());
        EXPECT_EQ(r->current_name(), "dir/");
        EXPECT_EQ(r->current_entry().external_attributes, 0x10u);

        ASSERT_EQ(r->go_to_next_entry(), kReaderOk);
        ASSERT_TRUE(r->current_valid());
        EXPECT_EQ(r->current_name(), "dir/hello.txt");
        EXPECT_EQ(r->current_entry().method, 8u);
        EXPECT_EQ(r->current_entry().flags, 2u);
        EXPECT_EQ(r->current_entry().crc32, test::crc32_of(std::string(1000, 'h')));
        EXPECT_EQ(r->current_entry().uncompressed_size, 1000u);
        EXPECT_EQ(r->current_entry().compressed_size, test::deflate_raw(std::string(1000, 'h')).size());
        EXPECT_EQ(r->current_entry().extra_length, 6u);
        EXPECT_EQ(r->current_entry().comment_length, 4u);
        EXPECT_EQ(decode_dos_date(r->current_entry().dos_time).year, 1998);
        EXPECT_EQ(decode_dos_date(r->current_entry().dos_time).month, 6);
        EXPECT_EQ(decode_dos_date(r->current_entry().dos_time).day, 14);
        EXPECT_EQ(decode_dos_date(r->current_entry().dos_time).hours, 13);
        EXPECT_EQ(decode_dos_date(r->current_entry().dos_time).minutes, 45);
        EXPECT_EQ(decode_dos_date(r->current_entry().dos_time).seconds, 58);
        LocalHeaderLayout layout;
        ASSERT_EQ(r->check_local_header(layout), kReaderOk);
        EXPECT_EQ(layout.variable_size, 13u + 6u);
        EXPECT_EQ(layout.extra_size, 6u);
        EXPECT_EQ(layout.extra_offset, r->current_local_header_offset() + 30 + 13);

        ASSERT_EQ(r->go_to_next_entry(), kReaderOk);
        // The last entry: no further one, and it stays current.
        EXPECT_EQ(r->go_to_next_entry(), kReaderEndOfList);
        EXPECT_TRUE(r->current_valid());
        EXPECT_EQ(r->current_index(), 2u);
        ASSERT_TRUE(r->current_valid());
        EXPECT_EQ(r->current_name(), "empty");

        ASSERT_EQ(r->go_to_first_entry(), kReaderOk);
        ASSERT_TRUE(r->current_valid());
        EXPECT_EQ(r->current_name(), "dir/");
    }
}

TEST(ArchiveReader, RefusesUnusableEndRecords) {
    struct Case {
        const char* what;
        test::EndRecordPlan end;
    };
    // Each row spoils one property of an otherwise valid record. In the last, 0xFFFFFFF0 + 0x100
    // is 0xF0 in 32 bits, which would look like a directory well inside the file, so the sum has
    // to be checked without wrapping.
    const Case cases[] = {
        {"disk 1", {.disk = 1}},
        {"central directory on disk 1", {.cd_disk = 1}},
        {"counts differ", {.entries_total = 4}},
        {"directory runs past the record", {.cd_size = 10000}},
        {"offset and size wrap around", {.cd_size = 0x100, .cd_offset = 0xFFFFFFF0u}},
    };
    for (const Case& c : cases) {
        ArchivePlan plan = three_entries();
        plan.end = c.end;
        EXPECT_FALSE(open_built("bad-end.zip", plan)) << c.what;
    }
    // A record cut short by the end of the file.
    std::string bytes = test::build_zip(three_entries());
    // The archive has no comment, so 17 of the record's 22 bytes remain: the signature is still
    // there, but the fields behind it are not complete.
    bytes.resize(bytes.size() - 5);
    EXPECT_FALSE(ArchiveReader::open(test::write_temp_file("cut.zip", bytes).c_str()));
    EXPECT_FALSE(ArchiveReader::open("missing.zip"));
}

TEST(ArchiveReader, EndRecordSearchWindow) {
    // The comment length field allows the record to start at most 22 +
    // 65535 bytes before the end: the longest comment is found.
    ArchivePlan plan = three_entries();
    // With the 22-byte record these comments put its start 65,535, 65,536 and 65,557 bytes before
    // the end: just under 64 KiB, exactly 64 KiB and the furthest allowed. The loop leaves the
    // longest comment in `plan` for the check that follows.
    for (size_t length : {65513, 65514, 65535}) {
        plan.comment = std::string(length, 'c');
        auto r = open_built("comment-long.zip", plan);
        ASSERT_TRUE(r) << length;
        EXPECT_EQ(r->entry_count(), 3u);
        EXPECT_EQ(r->comment_length(), length);
    }
    // One byte more after the longest comment and the record is out of
    // reach.
    std::string bytes = test::build_zip(plan) + "x";
    // The record now starts 65,558 bytes before the end, one more than any valid comment length
    // can explain.
    EXPECT_FALSE(ArchiveReader::open(test::write_temp_file("comment-over.zip", bytes).c_str()));

    // The signature nearest the end wins, even inside a comment: here an
    // empty archive's end record ends the file, so the archive reads empty.
    ArchivePlan outer = three_entries();
    // The inner archive is just a 22-byte end record, so the outer comment is 23 bytes long and
    // its last 22 form a complete record of their own.
    outer.comment = "x" + test::build_zip(ArchivePlan{});
    auto r = open_built("nested-eocd.zip", outer);
    ASSERT_TRUE(r);
    // An archive without entries does open here, because its end record lies behind other data;
    // one that starts the file is refused, as a test below shows.
    EXPECT_EQ(r->entry_count(), 0u);
}

// The 76 bytes of a ZIP64 end record and locator, inserted in front of the
// end record of `plan`'s archive, as Info-ZIP writes them when it zips from
// a pipe. The record's fields are the classic record's unless given.
struct Zip64Plan {
    // A value left unset is copied from the classic record, so a case names only what it wants to
    // differ. `entries` fills both the count for this disk and the total.
    std::optional<uint64_t> entries, cd_size, cd_offset;
    uint32_t disk = 0;
    // Any other value leaves the locator pointing at bytes that are not a ZIP64 end record.
    uint32_t record_signature = 0x06064B50;
    bool classic_saturated = false;  // the classic record holds 0xFFFF and 0xFFFFFFFF
};

uint32_t load_u32(const unsigned char* p) {
    // Little-endian. The top byte is widened to unsigned before the shift, since as an int a value
    // of 0x80 or more would run into the sign bit.
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// Appends the low `bytes` bytes of the value, lowest first: 45 in 2 bytes becomes 2D 00. Higher
// bytes are dropped silently, and `bytes` must not exceed 8, the width of the value.
void put(std::string& out, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>(value >> (8 * i)));
}

std::string with_zip64_records(const ArchivePlan& plan, const Zip64Plan& z) {
    std::string bytes = test::build_zip(plan);
    // The classic end record is the last thing in the archive apart from its comment, so its start
    // is counted back from the end.
    const size_t end = bytes.size() - 22 - plan.comment.size();
    const unsigned char* record = reinterpret_cast<const unsigned char*>(bytes.data()) + end;
    const uint32_t count = record[10] | record[11] << 8;
    // Count, size and offset are copied out before `bytes` is changed; the replacement and
    // insertion below may move the buffer and leave `record` dangling.
    const uint32_t cd_size = load_u32(record + 12), cd_offset = load_u32(record + 16);
    std::string zip64;
    put(zip64, z.record_signature, 4);
    // The size field leaves out the signature and itself: 56 - 12 = 44 bytes follow.
    put(zip64, 44, 8);
    put(zip64, 45, 2);
    put(zip64, 45, 2);
    put(zip64, z.disk, 4);
    put(zip64, 0, 4);
    put(zip64, z.entries.value_or(count), 8);
    put(zip64, z.entries.value_or(count), 8);
    put(zip64, z.cd_size.value_or(cd_size), 8);
    put(zip64, z.cd_offset.value_or(cd_offset), 8);
    put(zip64, 0x07064B50, 4);  // the locator
    put(zip64, 0, 4);
    // The locator gives the position right behind the directory, where the ZIP64 record is
    // inserted. It uses the classic values, so overrides in `z` spoil the record's contents but
    // not the way to it.
    put(zip64, cd_offset + cd_size, 8);
    put(zip64, 1, 4);
    if (z.classic_saturated) {
        // Bytes 8 to 19 of the classic record are the two counts, the directory's size and its
        // offset. The disk numbers before them and the comment length after them stay as they
        // were.
        bytes.replace(end + 8, 12, std::string("\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF", 12));
    }
    // The insertion goes last because it pushes the classic record 76 bytes back, after which
    // `end` no longer points at it.
    bytes.insert(end, zip64);
    return bytes;
}

TEST(ArchiveReader, Zip64EndRecordWithValuesThatFit) {
    struct Case {
        const char* what;
        Zip64Plan zip64;
        size_t leading;
        bool opens;
    };
    const Case cases[] = {
        {"classic values too", {}, 0, true},
        {"classic values saturated", {.classic_saturated = true}, 0, true},
        {"behind leading data", {.classic_saturated = true}, 300, true},
        // Not a ZIP64 record: the classic record alone counts.
        {"locator pointing at no record", {.record_signature = 0x12345678}, 0, true},
        {"directory beyond 4 GiB", {.cd_offset = 0x100000000ull}, 0, false},
        {"directory larger than 4 GiB", {.cd_size = 0x100000000ull}, 0, false},
        {"more entries than the directory holds", {.entries = 1000}, 0, false},
        {"on disk 1", {.disk = 1}, 0, false},
    };
    for (const Case& c : cases) {
        ArchivePlan plan = three_entries();
        plan.comment = "zipped from a pipe";
        plan.leading = std::string(c.leading, 'L');
        auto r = ArchiveReader::open(test::write_temp_file("zip64-end.zip", with_zip64_records(plan, c.zip64)).c_str());
        ASSERT_EQ(static_cast<bool>(r), c.opens) << c.what;
        if (!r || c.zip64.record_signature != 0x06064B50) continue;
        EXPECT_EQ(r->entry_count(), 3u) << c.what;
        EXPECT_EQ(r->leading_data_size(), c.leading) << c.what;
        for (const char* want : {"dir/", "dir/hello.txt", "empty"}) {
            ASSERT_TRUE(r->current_valid()) << c.what;
            EXPECT_EQ(r->current_name(), want) << c.what;
            LocalHeaderLayout layout;
            EXPECT_EQ(r->check_local_header(layout), kReaderOk) << c.what << " " << want;
            r->go_to_next_entry();
        }
    }
}

// The directory lies right before the end records, wherever its stated
// offset puts it: the difference is leading data only where the first local
// header lies that far after its stated offset too. An offset short by some
// bytes (as some writers leave it) keeps every local header where the
// entries say; a stub the offsets do not count shifts them all, also one
// whose bytes hold a local header's signature at the stated offset.
TEST(ArchiveReader, LeadingDataIsDecidedByTheFirstLocalHeader) {
    const std::string built = test::build_zip(three_entries());
    const size_t end = built.size() - 22;
    const uint32_t cd_offset = load_u32(reinterpret_cast<const unsigned char*>(built.data()) + end + 16);
    // A stub that begins like a local header with the first entry's name
    // length ("dir/"): where the offsets say so, it is still leading data.
    std::string lookalike = std::string("PK\3\4", 4) + std::string(22, '\0') + std::string("\4\0", 2);
    lookalike.resize(300, 'L');
    struct Case {
        const char* what;
        std::string leading;
        std::optional<uint32_t> stated_offset;
        bool in_zip64_record;
        size_t leading_size;
    };
    const Case cases[] = {
        {"offset one byte short", "", cd_offset - 1, false, 0},
        {"offset 40 bytes short", "", cd_offset - 40, false, 0},
        {"ZIP64 record's offset one byte short", "", cd_offset - 1, true, 0},
        {"stub the offsets do not count", std::string(300, 'L'), std::nullopt, false, 300},
        {"stub holding a local header's start", lookalike, std::nullopt, false, 300},
        {"stub, in a ZIP64 archive", std::string(300, 'L'), std::nullopt, true, 300},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ArchivePlan plan = three_entries();
        plan.leading = c.leading;
        std::string bytes;
        if (c.in_zip64_record) {
            bytes = with_zip64_records(plan, {.cd_offset = c.stated_offset, .classic_saturated = true});
        } else {
            plan.end.cd_offset = c.stated_offset;
            bytes = test::build_zip(plan);
        }
        auto r = ArchiveReader::open(test::write_temp_file("leading.zip", bytes).c_str());
        ASSERT_TRUE(r);
        EXPECT_EQ(r->leading_data_size(), c.leading_size);
        ASSERT_EQ(r->entry_count(), 3u);
        for (const char* want : {"dir/", "dir/hello.txt", "empty"}) {
            ASSERT_TRUE(r->current_valid());
            EXPECT_EQ(r->current_name(), want);
            LocalHeaderLayout layout;
            EXPECT_EQ(r->check_local_header(layout), kReaderOk) << want;
            r->go_to_next_entry();
        }
    }
}

TEST(ArchiveReader, EmptyArchiveEndRecordAtStartIsNeverOpened) {
    const std::string only_end = test::build_zip(ArchivePlan{});
    ASSERT_EQ(only_end.size(), 22u);
    const std::string path = test::write_temp_file("empty22.zip", only_end);
    EXPECT_FALSE(ArchiveReader::open(path.c_str()));
    EXPECT_TRUE(is_empty_archive_file(path.c_str()));

    // An end record at the start that says 0 entries, with its comment, is
    // what deleting every entry of a commented archive leaves: empty too.
    struct Case {
        const char* file;
        std::string bytes;
        bool empty;
    };
    const std::string commented = test::build_zip(ArchivePlan{.comment = "hello"});
    const std::string counted = test::build_zip(ArchivePlan{.comment = "hello", .end = {.entries_this_disk = 1,
                                                                                   .entries_total = 1}});
    const Case cases[] = {
        {"zero.zip", "", true},
        {"garbage22.zip", std::string(22, 'g'), false},
        {"garbage23.zip", std::string(23, 'g'), false},
        {"end23.zip", only_end + "x", false},
        {"commented.zip", commented, true},
        {"longest-comment.zip", test::build_zip(ArchivePlan{.comment = std::string(65535, 'c')}), true},
        {"comment-cut.zip", commented.substr(0, commented.size() - 1), false},
        {"comment-then-more.zip", commented + "x", false},
        {"counted-entries.zip", counted, false},
        // 22 bytes hold nothing an end record might count: empty whatever
        // its fields say, for the listing and the add alike.
        {"counting22.zip", test::build_zip(ArchivePlan{.end = {.entries_this_disk = 3, .entries_total = 3,
                                                               .cd_size = 138, .comment_length = 5}}),
         true},
        // A later signature, in the comment, is the end record every reader
        // takes.
        {"signature-in-comment.zip", test::build_zip(ArchivePlan{.comment = std::string("PK\5\6", 4) + "x"}), false},
        {"directory-size.zip", test::build_zip(ArchivePlan{.comment = "c", .end = {.cd_size = 1}}), false},
    };
    for (const Case& c : cases) {
        const std::string p = test::write_temp_file(c.file, c.bytes);
        EXPECT_EQ(is_empty_archive_file(p.c_str()), c.empty) << c.file;
        EXPECT_FALSE(ArchiveReader::open(p.c_str())) << c.file;
    }
    EXPECT_FALSE(is_empty_archive_file("missing.zip"));
}

// A ZIP64 extra field block (tag 1) with both sizes.
std::string zip64_sizes(uint64_t uncompressed, uint64_t compressed) {
    // Tag 1 and length 16, both little-endian, then two 8-byte sizes. The explicit length of 4
    // keeps the zero bytes in the string.
    std::string block("\x01\x00\x10\x00", 4);
    put(block, uncompressed, 8);
    put(block, compressed, 8);
    // The empty "XY" block in front takes 4 bytes, so the sizes are found only by stepping from
    // block to block.
    return "XY" + std::string("\x00\x00", 2) + block;  // behind another block
}

TEST(ArchiveReader, LocalHeaderChecks) {
    struct Case {
        const char* what;
        EntryPlan entry;
        int32_t status;
    };
    const std::string data = "some data";
    const Case cases[] = {
        {"matching", {.name = "f", .data = data}, kReaderOk},
        {"descriptor waives CRC and sizes",
         {.name = "f", .data = data, .flags = 8, .local_crc = 0, .local_compressed_size = 0,
          .local_uncompressed_size = 0},
         kReaderOk},
        {"no descriptor: zero CRC",
         {.name = "f", .data = data, .local_crc = 0}, kReaderBadArchive},
        {"no descriptor: sizes differ",
         {.name = "f", .data = data, .local_uncompressed_size = 1}, kReaderBadArchive},
        {"central bit 3 alone does not waive",
         {.name = "f", .data = data, .flags = 8, .local_crc = 0, .local_flags = 0}, kReaderBadArchive},
        {"imploded", {.name = "f", .data = data, .method = 6}, kReaderOk},
        {"unsupported method 97 (WavPack)", {.name = "f", .data = data, .method = 97}, kReaderBadArchive},
        {"methods differ", {.name = "f", .data = data, .local_method = 8}, kReaderBadArchive},
        {"name lengths differ", {.name = "f", .data = data, .local_name_length = 2}, kReaderBadArchive},
        {"bad signature", {.name = "f", .data = data, .local_signature = 0x04034B51}, kReaderBadArchive},
        // Saturated local sizes stand for a ZIP64 extra field's.
        {"ZIP64 sizes that fit",
         {.name = "f", .data = data, .extra = zip64_sizes(9, 9), .local_compressed_size = 0xFFFFFFFF,
          .local_uncompressed_size = 0xFFFFFFFF},
         kReaderOk},
        {"ZIP64 sizes that differ",
         {.name = "f", .data = data, .extra = zip64_sizes(9, 8), .local_compressed_size = 0xFFFFFFFF,
          .local_uncompressed_size = 0xFFFFFFFF},
         kReaderBadArchive},
        {"saturated sizes without a ZIP64 field",
         {.name = "f", .data = data, .extra = std::string("XY\x00\x00", 4), .local_compressed_size = 0xFFFFFFFF,
          .local_uncompressed_size = 0xFFFFFFFF},
         kReaderBadArchive},
    };
    for (const Case& c : cases) {
        ArchivePlan plan;
        plan.leading = "lead";
        plan.entries = {c.entry};
        auto r = open_built("local.zip", plan);
        ASSERT_TRUE(r) << c.what;
        LocalHeaderLayout layout;
        EXPECT_EQ(r->check_local_header(layout), c.status) << c.what;
    }
}

TEST(ArchiveReader, DamagedCentralDirectoryEndsTheWalk) {
    ArchivePlan plan = three_entries();
    plan.entries[1].central_signature = 0x12345678;
    auto r = open_built("damaged-cd.zip", plan);
    ASSERT_TRUE(r);
    // The move onto the damaged second header reports the damage once. After that there is no
    // current entry, and further moves report the end of the list instead of trying the third
    // entry.
    EXPECT_EQ(r->go_to_next_entry(), kReaderBadArchive);
    EXPECT_FALSE(r->current_valid());
    EXPECT_EQ(r->go_to_next_entry(), kReaderEndOfList);

    // A first header that cannot be read still gives a reader, without a
    // current entry.
    plan.entries[0].central_signature = 0;
    // The reader is still given because the end record and the directory's place are sound;
    // callers must therefore ask current_valid before they use the first entry.
    r = open_built("damaged-first.zip", plan);
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->current_valid());
    EXPECT_EQ(r->go_to_next_entry(), kReaderEndOfList);
}

TEST(ArchiveReader, LongNamesAreWhole) {
    ArchivePlan plan;
    plan.entries = {EntryPlan{.name = std::string(300, 'n')}, EntryPlan{.name = "next"}};
    auto r = open_built("long-name.zip", plan);
    ASSERT_TRUE(r);
    ASSERT_TRUE(r->current_valid());
    EXPECT_EQ(r->current_name(), std::string(300, 'n'));
    EXPECT_EQ(r->current_entry().name_length, 300u);
    ASSERT_EQ(r->go_to_next_entry(), kReaderOk);
    ASSERT_TRUE(r->current_valid());
    EXPECT_EQ(r->current_name(), "next");
}

TEST(ArchiveReader, ManyEntriesAcrossBufferBlocks) {
    ArchivePlan plan;
    for (int i = 0; i < 3000; ++i)
        plan.entries.push_back(EntryPlan{.name = "folder/entry-" + std::to_string(i) + std::string(i % 97, 'x'),
                                         .data = std::to_string(i)});
    auto r = open_built("many.zip", plan);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->entry_count(), 3000u);
    for (int i = 0; i < 3000; ++i) {
        ASSERT_TRUE(r->current_valid()) << i;
        ASSERT_EQ(r->current_name(), plan.entries[i].name);
        ASSERT_EQ(r->current_entry().crc32, test::crc32_of(std::to_string(i)));
        LocalHeaderLayout layout;
        ASSERT_EQ(r->check_local_header(layout), kReaderOk) << i;
        if (i + 1 < 3000) {
            ASSERT_EQ(r->go_to_next_entry(), kReaderOk) << i;
        }
    }
}

}  // namespace
}  // namespace oxv::zip

namespace oxv::zip {
namespace {

// The model parses each central header's extra field once: where its ZIP64,
// Unicode Path and AES records start, the first of each ID, none past a
// record that runs beyond the block. Whether the headers are all there and
// fill the directory exactly is what an update asks of it.
TEST(ArchiveModel, ExtraFieldRecordsAndTheDirectoryAsAWhole) {
    const std::string unicode("up\x06\x00\x01" "abcd" "x", 10);
    const std::string zip64("\x01\x00\x08\x00" "\x05\0\0\0\0\0\0\0", 12);
    const std::string aes("\x01\x99\x07\x00" "\x02\x00" "AE" "\x03" "\x08\x00", 11);
    struct Case {
        std::string extra;
        uint16_t zip64_at, unicode_path_at, aes_at;
    };
    constexpr uint16_t kNone = Entry::kNoRecord;
    const Case cases[] = {
        {"", kNone, kNone, kNone},
        {std::string("XY\x02\x00" "ab", 6) + unicode, kNone, 6, kNone},
        {zip64 + aes + unicode + aes, 0, 23, 12},
        // A record running past the block ends the parse there.
        {aes + std::string("up\x30\x00", 4) + unicode, kNone, kNone, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.extra.size());
        ArchivePlan plan = three_entries();
        plan.entries[2].extra = c.extra;
        BufferedFile file;
        ASSERT_TRUE(file.attach(platform::File::open_read(test::write_temp_file("model.zip", test::build_zip(plan)).c_str())));
        const std::shared_ptr<const ArchiveModel> model = ArchiveModel::read(file);
        ASSERT_TRUE(model);
        ASSERT_EQ(model->entries.size(), 3u);
        EXPECT_TRUE(model->complete());
        EXPECT_TRUE(model->headers_fill_directory());
        const Entry& e = model->entries[2];
        EXPECT_EQ(e.zip64_at, c.zip64_at);
        EXPECT_EQ(e.unicode_path_at, c.unicode_path_at);
        EXPECT_EQ(e.aes_at, c.aes_at);
    }

    // A count short of the headers there, and a header that cannot be read.
    ArchivePlan fewer = three_entries();
    fewer.end.entries_this_disk = fewer.end.entries_total = 2;
    ArchivePlan damaged = three_entries();
    damaged.entries[1].central_signature = 0x12345678;
    for (const ArchivePlan& plan : {fewer, damaged}) {
        BufferedFile file;
        ASSERT_TRUE(file.attach(platform::File::open_read(test::write_temp_file("model-bad.zip", test::build_zip(plan)).c_str())));
        const std::shared_ptr<const ArchiveModel> model = ArchiveModel::read(file);
        ASSERT_TRUE(model);
        EXPECT_FALSE(model->complete() && model->headers_fill_directory());
    }
}

}  // namespace
}  // namespace oxv::zip
