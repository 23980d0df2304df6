/*
 * Adds files to an archive through the add fixture and then takes the written bytes apart to check
 * the central directory and end record. The parser starts at the end record, follows its offset to
 * the directory and cuts out each raw header, so the tests can compare bytes with the local
 * headers or with the archive before the add. The cases cover a new archive, an add to existing
 * entries, a stop part way through and a short write at every write position. The last two first
 * make an undisturbed run, because the call or write number to disturb is taken from what that run
 * recorded.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "fixtures/add_run.h"
#include "fixtures/zip_builder.h"
#include "platform/platform.h"
#include "zipread/archive_reader.h"
#include "zipread/format.h"
#include "zipwrite/central_directory.h"

namespace oxv::zipwrite {
namespace {

std::string read_file(const std::string& path) { return test::read_whole_file(path); }

// Does no bounds check, so the offset must lie within the string together with all bytes the
// caller decodes. The pointer lasts only as long as the string is alive and unchanged.
const unsigned char* at(const std::string& s, size_t offset) {
    return reinterpret_cast<const unsigned char*>(s.data()) + offset;
}

// An archive taken apart from its end: the end record, the raw central
// headers (with their variable parts) and the comment.
struct Parsed {
    EndRecord end;
    std::vector<std::string> headers;
    std::string comment;
};

// Reports a missing end record with EXPECT, since ASSERT cannot be used in a function that returns
// a value, and then returns without headers.
Parsed parse(const std::string& bytes) {
    Parsed p;
    // Searching backwards skips signature bytes that happen to occur in entry data. An archive
    // comment holding the signature would be taken for the record, so the comments used here must
    // not contain it.
    size_t pos = bytes.rfind(std::string("PK\5\6", 4));
    EXPECT_NE(pos, std::string::npos);
    if (pos == std::string::npos) return p;
    p.end = EndRecord::decode(at(bytes, pos));
    // Takes everything after the 22 fixed bytes, whatever the length field says, so text and
    // stated length can be checked independently.
    p.comment = bytes.substr(pos + 22);
    size_t h = p.end.central_dir_offset;
    // The bounds check stops a wrong count or offset from reading past the end. The caller then
    // sees fewer headers than the record states.
    for (int i = 0; i < p.end.entries_total && h + 46 <= bytes.size(); ++i) {
        // Name, extra field and comment lengths follow one another at 28, 30 and 32. A header for
        // "a/x.txt" with neither of the other two is 46 + 7 = 53 bytes.
        const size_t length = 46u + zip::load_u16(at(bytes, h + 28)) + zip::load_u16(at(bytes, h + 30)) +
                              zip::load_u16(at(bytes, h + 32));
        p.headers.push_back(bytes.substr(h, length));
        h += length;
    }
    return p;
}

using Adder = test::AddRun;

// A fresh empty file to add to: an empty archive.
std::string empty_archive(const std::string& name) { return test::write_temp_file(name, ""); }

TEST(CentralDirectory, NewArchiveDescribesEveryEntry) {
    const std::string dir_probe = test::write_temp_file("cd-a.txt", "alpha alpha alpha alpha");
    // The directory to add is the one holding the temporary file, so it surely exists.
    const std::string dir = dir_probe.substr(0, dir_probe.find_last_of("/\\"));
    const std::string empty = test::write_temp_file("cd-empty.txt", "");
    Adder adder{.paths = {dir_probe, dir, empty}, .names = {"a\\x.txt", "sub", "e"}};
    const std::string out = test::write_temp_file("cd-new.zip", "");
    ASSERT_EQ(adder.run(empty_archive("cd-none.zip"), out), 0);
    const std::string bytes = read_file(out);
    const Parsed p = parse(bytes);

    EXPECT_EQ(p.end.disk_number, 0);
    EXPECT_EQ(p.end.central_dir_disk, 0);
    EXPECT_EQ(p.end.entries_this_disk, 3);
    EXPECT_EQ(p.end.entries_total, 3);
    EXPECT_EQ(p.end.comment_length, 0);
    EXPECT_TRUE(p.comment.empty());
    ASSERT_EQ(p.headers.size(), 3u);
    uint32_t size = 0;
    for (const std::string& h : p.headers) size += static_cast<uint32_t>(h.size());
    EXPECT_EQ(p.end.central_dir_size, size);
    // With no comment, the directory and the 22-byte record must reach exactly to the end of the
    // file, which rules out stray bytes after either.
    EXPECT_EQ(p.end.central_dir_offset + size + 22, bytes.size());

    const std::string names[] = {"a/x.txt", "sub/", "e"};
    uint32_t expected_offset = 0;
    // Central bytes 6 to 31 hold the same fields in the same order as local bytes 4 to 29, from
    // the version needed to the extra length, so one 26-byte comparison covers them all.
    for (int i = 0; i < 3; ++i) {
        const std::string& h = p.headers[i];
        SCOPED_TRACE(names[i]);
        EXPECT_EQ(h.substr(46), names[i]);
        EXPECT_EQ(zip::load_u16(at(h, 4)), 20);
        EXPECT_EQ(zip::load_u16(at(h, 6)), 20);
        const uint32_t offset = zip::load_u32(at(h, 42));
        EXPECT_EQ(offset, expected_offset);  // entries follow one another
        // The local header was rewritten with the final values, field for field.
        EXPECT_EQ(bytes.substr(offset + 4, 26), h.substr(6, 26));
        EXPECT_EQ(bytes.substr(offset + 30, names[i].size()), names[i]);
        // Only header, name and compressed data are counted, so an extra field or data descriptor
        // in between would make the next offset check fail.
        expected_offset = offset + 30 + static_cast<uint32_t>(names[i].size()) + zip::load_u32(at(h, 20));
    }
    EXPECT_EQ(expected_offset, p.end.central_dir_offset);
    // The directory: method 0, sizes 0, attributes of a directory.
    const std::string& d = p.headers[1];
    EXPECT_EQ(zip::load_u16(at(d, 10)), 0);
    EXPECT_EQ(zip::load_u32(at(d, 20)) | zip::load_u32(at(d, 24)), 0u);
    EXPECT_EQ(zip::load_u16(at(d, 36)), 1);
    EXPECT_EQ(zip::load_u32(at(d, 38)), 0x10u);
    // The length includes the slash appended to "sub".
    EXPECT_EQ(zip::load_u16(at(d, 28)), 4);
    // A file: attributes 0, CRC and sizes final.
    const std::string& a = p.headers[0];
    EXPECT_EQ(zip::load_u16(at(a, 36)) | zip::load_u32(at(a, 38)), 0u);
    EXPECT_EQ(zip::load_u32(at(a, 16)), test::crc32_of("alpha alpha alpha alpha"));
    EXPECT_EQ(zip::load_u32(at(a, 24)), 23u);
    EXPECT_EQ(zip::load_u16(at(p.headers[2], 10)), 8);  // empty file: still Deflate
    // An empty Deflate stream needs a 3-bit block header and a 7-bit end code, 10 bits in all,
    // which round up to 2 bytes.
    EXPECT_EQ(zip::load_u32(at(p.headers[2], 20)), 2u);

    // Our own reader takes it too.
    auto reader = zip::ArchiveReader::open(out.c_str());
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(reader->entry_count(), 3u);

    ASSERT_EQ(adder.added.size(), 3u);
    EXPECT_STREQ(adder.added[0].name.c_str(), "a\\x.txt");  // as given
    EXPECT_EQ(adder.added[0].entry.crc32, test::crc32_of("alpha alpha alpha alpha"));
    EXPECT_NE(adder.added[0].last_write_time, 0u);
}

TEST(CentralDirectory, OldEntriesAndCommentKeptByteForByte) {
    for (size_t comment_length : {0u, 1u, 3u, 65535u}) {
        SCOPED_TRACE(comment_length);
        test::ArchivePlan plan;
        plan.entries.push_back({.name = "one", .data = "1", .extra = "xx\2\0ab", .comment = "first"});
        // The data is already compressed, so the plan has to give the original size and CRC
        // itself.
        plan.entries.push_back({.name = "two", .data = test::deflate_raw("twotwotwo"), .method = 8,
                                .uncompressed_size = 9, .crc = test::crc32_of("twotwotwo")});
        plan.entries.push_back({.name = "three/", .data = ""});
        plan.comment = std::string(comment_length, 'c');
        // A distinct first byte exposes a comment shifted by one. The empty comment has no byte to
        // replace.
        if (comment_length) plan.comment[0] = 'K';
        const std::string old_bytes = test::build_zip(plan);
        const Parsed old = parse(old_bytes);
        const std::string old_path = test::write_temp_file("cd-old.zip", old_bytes);
        const std::string out = test::write_temp_file("cd-old-out.zip", "");

        const std::string src = test::write_temp_file("cd-new-1.bin", std::string(1000, 'n'));
        Adder adder{.paths = {src, src}, .names = {"n1", "n2"}};
        ASSERT_EQ(adder.run(old_path, out), 0);
        const std::string bytes = read_file(out);
        const Parsed p = parse(bytes);
        EXPECT_EQ(p.end.entries_this_disk, 5);
        EXPECT_EQ(p.end.entries_total, 5);
        ASSERT_EQ(p.headers.size(), 5u);
        // The raw headers include the local header offsets, so equality also shows that no old
        // entry was moved.
        for (int i = 0; i < 3; ++i) EXPECT_EQ(p.headers[i], old.headers[i]) << i;
        EXPECT_EQ(p.end.central_dir_size, old.end.central_dir_size + 2 * (46 + 2));
        EXPECT_EQ(p.comment, plan.comment);
        EXPECT_EQ(p.end.comment_length, comment_length);
        // Everything before the old central directory is untouched; the new
        // entries start where it was.
        EXPECT_TRUE(bytes.substr(0, old.end.central_dir_offset) == old_bytes.substr(0, old.end.central_dir_offset));
        EXPECT_EQ(zip::load_u32(at(p.headers[3], 42)), old.end.central_dir_offset);
    }
}

TEST(CentralDirectory, StopInTheSecondOfThreeKeepsTheFirstOnly) {
    const std::string src = test::write_temp_file("cd-stop.bin", std::string(70000, 's'));
    // Calls: line 1, reports of file 1, its closing line, then the second file's line.
    Adder probe{.paths = {src, src, src}, .names = {"f1", "f2", "f3"}};
    const std::string out_probe = test::write_temp_file("cd-stop-probe.zip", "");
    ASSERT_EQ(probe.run(empty_archive("cd-stop-old.zip"), out_probe), 0);
    size_t second_line = 0;
    // The counter rises only on texts containing "f", and the second such call is the one wanted.
    // Storing i + 1 makes the number count from 1 and leaves 0 to mean not found.
    for (size_t i = 0, opened = 0; i < probe.calls.size(); ++i)
        if (probe.calls[i].has_text && probe.calls[i].text.find("f") != std::string::npos && ++opened == 2)
            second_line = i + 1;
    ASSERT_GT(second_line, 0u);

    Adder adder{.paths = {src, src, src}, .names = {"f1", "f2", "f3"}, .stop_at_call = static_cast<int>(second_line)};
    const std::string out = test::write_temp_file("cd-stop.zip", "");
    // A stopped run returns 3, unlike the 2 of a failed write, and still leaves a readable
    // archive.
    EXPECT_EQ(adder.run(empty_archive("cd-stop-old.zip"), out), 3);
    const std::string bytes = read_file(out);
    const Parsed p = parse(bytes);
    ASSERT_EQ(p.headers.size(), 1u);
    EXPECT_EQ(p.headers[0].substr(46), "f1");
    EXPECT_EQ(p.end.entries_total, 1);
    // The first entry, then the directory and the end record: nothing of f2.
    EXPECT_EQ(p.end.central_dir_offset, 30 + 2 + zip::load_u32(at(p.headers[0], 20)));
    EXPECT_EQ(bytes.size(), p.end.central_dir_offset + p.end.central_dir_size + 22u);
}

TEST(CentralDirectory, EveryShortWriteFailsTheAddAndTheDirectoryPassGoesOn) {
    const std::string src = test::write_temp_file("cd-fault.bin", std::string(100000, 'f'));
    const std::string out = test::write_temp_file("cd-fault.zip", "");
    Adder clean{.paths = {src, src}, .names = {"a", "b"}, .password = "pw"};
    const std::string old_path = empty_archive("cd-fault-old.zip");
    ASSERT_EQ(clean.run(old_path, out, platform::FaultPlan{}), 0);
    const uint64_t total = clean.counts.writes;
    // The directory pass of two new entries: header, central header and name
    // for each, then the end record (no comment).
    const uint64_t directory_writes = 2 * 3 + 1;
    ASSERT_GT(total, directory_writes);

    for (uint64_t k = 1; k <= total; ++k) {
        Adder adder{.paths = {src, src}, .names = {"a", "b"}, .password = "pw"};
        const std::string faulted = test::write_temp_file("cd-faulted.zip", "");
        EXPECT_EQ(adder.run(old_path, faulted, platform::FaultPlan{.short_write_at = k}), 2) << "write " << k;
        // The last 7 writes are the directory pass. With a total of 20 this selects 14 to 19 and
        // leaves out 20, the end record, which is itself cut short there.
        if (k > total - directory_writes && k < total) {
            // A fault inside the directory pass: the pass went on to the end record.
            const std::string bytes = read_file(faulted);
            ASSERT_GE(bytes.size(), 22u);
            // Decoded from the last 22 bytes rather than searched for, so the record must be the
            // final thing written even though an earlier write fell short.
            const EndRecord end = EndRecord::decode(at(bytes, bytes.size() - 22));
            EXPECT_EQ(zip::load_u32(at(bytes, bytes.size() - 22)), zip::eocd::kSignature) << "write " << k;
            EXPECT_EQ(end.entries_total, 2) << "write " << k;
        }
    }
}

}  // namespace
}  // namespace oxv::zipwrite
