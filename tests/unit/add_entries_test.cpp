#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "fixtures/add_run.h"
#include "fixtures/zip64_builder.h"
#include "fixtures/zip_builder.h"
#include "platform/platform.h"
#include "zipread/archive_reader.h"
#include "zipread/format.h"
#include "zipread/traditional_cipher.h"
#include "zipwrite/add_entries.h"
#include "zipwrite/chunk_deflate.h"
#include "zipwrite/compress_pool.h"

namespace oxv::zipwrite {
namespace {

using test::AddRun;
using test::read_whole_file;
using test::ArchivePlan;
using test::EntryPlan;

const unsigned char* at(const std::string& s, size_t offset) {
    return reinterpret_cast<const unsigned char*>(s.data()) + offset;
}

// One entry as the central directory describes it.
struct Entry {
    std::string name;
    uint16_t flags, method, internal_attributes;
    uint32_t external_attributes, crc, compressed_size, uncompressed_size, offset;
    std::string header;  // the whole central header with its variable part
};

// An archive taken apart from its end record. `leading` is the data in
// front that its offsets do not count.
struct Archive {
    EndRecord end;
    uint32_t leading = 0;
    std::vector<Entry> entries;
    std::string comment;
};

Archive parse(const std::string& bytes) {
    Archive a;
    const size_t pos = bytes.rfind(std::string("PK\5\6", 4));
    if (pos == std::string::npos) {
        ADD_FAILURE() << "no end record";
        return a;
    }
    a.end = EndRecord::decode(at(bytes, pos));
    a.comment = bytes.substr(pos + 22);
    a.leading = static_cast<uint32_t>(pos - a.end.central_dir_size - a.end.central_dir_offset);
    size_t h = a.leading + a.end.central_dir_offset;
    for (int i = 0; i < a.end.entries_total && h + 46 <= bytes.size(); ++i) {
        EXPECT_EQ(zip::load_u32(at(bytes, h)), zip::cdh::kSignature);
        const uint16_t n = zip::load_u16(at(bytes, h + 28));
        const size_t length = 46u + n + zip::load_u16(at(bytes, h + 30)) + zip::load_u16(at(bytes, h + 32));
        a.entries.push_back({bytes.substr(h + 46, n), zip::load_u16(at(bytes, h + 8)), zip::load_u16(at(bytes, h + 10)),
                             zip::load_u16(at(bytes, h + 36)), zip::load_u32(at(bytes, h + 38)),
                             zip::load_u32(at(bytes, h + 16)), zip::load_u32(at(bytes, h + 20)),
                             zip::load_u32(at(bytes, h + 24)), zip::load_u32(at(bytes, h + 42)),
                             bytes.substr(h, length)});
        h += length;
    }
    EXPECT_EQ(a.entries.size(), a.end.entries_total);
    return a;
}

// The local header and data of an entry, checked against its central
// header, then deciphered and inflated.
std::string contents(const std::string& bytes, const Archive& a, const Entry& e, const char* password = nullptr) {
    const size_t local = a.leading + e.offset;
    EXPECT_EQ(zip::load_u32(at(bytes, local)), zip::lfh::kSignature) << e.name;
    EXPECT_EQ(bytes.substr(local + 6, 24), e.header.substr(8, 24)) << e.name;  // flags to lengths
    EXPECT_EQ(bytes.substr(local + 30, e.name.size()), e.name);
    std::string data = bytes.substr(local + 30 + e.name.size() + zip::load_u16(at(bytes, local + 28)),
                                    e.compressed_size);
    if (e.flags & zip::kFlagEncrypted) {
        zip::CipherKeys keys;
        keys.init(password);
        keys.decrypt(reinterpret_cast<unsigned char*>(data.data()), data.size());
        EXPECT_GE(data.size(), 12u);
        if (data.size() < 12) return {};
        EXPECT_EQ(static_cast<unsigned char>(data[11]), e.crc >> 24) << e.name;
        data.erase(0, 12);
    }
    if (e.method == zip::kMethodDeflated) data = test::inflate_raw(data);
    EXPECT_EQ(data.size(), e.uncompressed_size) << e.name;
    EXPECT_EQ(test::crc32_of(data), e.crc) << e.name;
    return data;
}

// Compressible text with stretches of noise, in several 64 KiB blocks.
std::string sample(size_t n, uint32_t seed = 7) {
    std::string s(n, '\0');
    uint32_t x = seed;
    for (size_t i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345u;
        s[i] = (i / 5000) % 3 == 2 ? static_cast<char>(x >> 24) : "text of an entry\r\n"[i % 18];
    }
    return s;
}

std::string temp_dir(const std::string& name) {
    const std::string probe = test::write_temp_file(name + ".probe", "");
    const std::string dir = probe.substr(0, probe.find_last_of("/\\") + 1) + name;
    std::filesystem::create_directories(dir);
    return dir;
}

std::string empty_archive(const std::string& name) { return test::write_temp_file(name, ""); }

std::string line(StringId verb, const std::string& name) {
    return std::string(load_ring_string(verb)) + ": " + name + " ";
}

// GBK: 乗 (81 5C) and 誠 (D5 5C) end in a backslash byte, which must stay.
const std::string kGbkName = "\x81\x5C\xD5\x5C\\x.bin";

TEST(AddEntries, NewArchiveWithEveryKindOfEntry) {
    const std::string text = sample(150000);
    const std::string text_path = test::write_temp_file("add-text.txt", text);
    const std::string empty_path = test::write_temp_file("add-empty.txt", "");
    const std::string one_path = test::write_temp_file("add-one.bin", "1");
    const std::string dir = temp_dir("add-folder");
    AddRun run{.paths = {text_path, empty_path, dir, one_path, dir, text_path},
               .names = {"dir\\sub\\text.txt", "C:\\x\\e.txt", "folder", kGbkName, "ends\\", "\\lead\\t"}};
    const std::string out = test::write_temp_file("add-new.zip", "");
    ASSERT_EQ(run.run(empty_archive("add-new-old.zip"), out), 0);
    const std::string bytes = read_whole_file(out);
    const Archive a = parse(bytes);

    // Entries from offset 0 on, the directory right after them, no comment.
    EXPECT_EQ(a.leading, 0u);
    EXPECT_EQ(a.end.comment_length, 0);
    EXPECT_EQ(a.end.central_dir_offset + a.end.central_dir_size + 22, bytes.size());
    ASSERT_EQ(a.entries.size(), 6u);
    // The GBK name in UTF-8: 乗誠/x.bin, its backslash bytes kept as parts
    // of their characters. A folder's name that ends in a separator gets no
    // second one.
    const std::string stored[] = {"dir/sub/text.txt", "/C/x/e.txt", "folder/", "\xE4\xB9\x97\xE8\xAA\xA0/x.bin",
                                  "ends/", "\\lead/t"};
    uint32_t next = 0;
    for (size_t i = 0; i < 6; ++i) {
        const Entry& e = a.entries[i];
        SCOPED_TRACE(e.name);
        EXPECT_EQ(e.name, stored[i]);
        EXPECT_EQ(e.offset, next);  // contiguous
        // A name beyond ASCII is UTF-8 with bit 11 in both headers; no
        // entry has an extra field.
        const std::string extra = e.header.substr(46 + e.name.size(), zip::load_u16(at(e.header, 30)));
        EXPECT_EQ(bytes.substr(e.offset + 30, e.name.size()), e.name);
        EXPECT_EQ(zip::load_u16(at(bytes, e.offset + 28)), 0);
        EXPECT_EQ(extra, "");
        next = e.offset + 30 + static_cast<uint32_t>(e.name.size()) + e.compressed_size;
        EXPECT_EQ(e.flags, i == 3 ? zip::kFlagUtf8 : 0);
        EXPECT_EQ(zip::load_u16(at(bytes, e.offset + 6)), e.flags);
        EXPECT_EQ(zip::load_u16(at(e.header, 4)) >> 8, i == 3 ? 11 : 0);  // NTFS for a UTF-8 name
    }
    EXPECT_EQ(next, a.end.central_dir_offset);
    EXPECT_EQ(contents(bytes, a, a.entries[0]), text);
    EXPECT_EQ(a.entries[0].method, 8);
    EXPECT_LT(a.entries[0].compressed_size, text.size() / 2);
    EXPECT_EQ(contents(bytes, a, a.entries[1]), "");
    EXPECT_EQ(a.entries[1].compressed_size, 2u);  // the empty Deflate stream
    EXPECT_EQ(contents(bytes, a, a.entries[3]), "1");
    for (int d : {2, 4}) {
        const Entry& e = a.entries[d];
        EXPECT_EQ(e.method, 0);
        EXPECT_EQ(e.compressed_size | e.uncompressed_size | e.crc, 0u);
        EXPECT_EQ(e.internal_attributes, 1);
        EXPECT_EQ(e.external_attributes, 0x10u);
    }

    // Lines: the copy of the (empty) old archive, then one per entry.
    const std::vector<std::string> lines = run.lines();
    ASSERT_EQ(lines.size(), 13u);
    EXPECT_EQ(lines[0], std::string(load_ring_string(StringId::kCreatingTemporary)) + "\r\n");
    for (size_t i = 0; i < 6; ++i) EXPECT_EQ(lines[1 + 2 * i], line(StringId::kVerbAdd, run.names[i])) << i;
    EXPECT_EQ(lines[2].substr(0, 1), "(");  // space saved
    EXPECT_EQ(lines[4], "\r\n");            // an empty file
    EXPECT_EQ(lines[6], "\r\n");            // a directory
    EXPECT_EQ(lines[8], "(-200%)\r\n");     // 1 byte deflated into 3
    // Progress ends where its total said: 64 KiB units of every file plus one
    // per entry.
    EXPECT_EQ(run.calls.back().total, 2 * (150000 / 65536 + 1) + 4u);
    EXPECT_EQ(run.calls.back().done, run.calls.back().total);

    // The records handed back: one per entry, names as given.
    ASSERT_EQ(run.added.size(), 6u);
    for (size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(std::string(run.added[i].name), run.names[i]);
        EXPECT_EQ(run.added[i].entry.compressed_size, a.entries[i].compressed_size);
        EXPECT_EQ(run.added[i].entry.uncompressed_size, a.entries[i].uncompressed_size);
        EXPECT_EQ(run.added[i].entry.crc32, a.entries[i].crc);
        EXPECT_NE(run.added[i].last_write_time, 0u);
    }
}

TEST(AddEntries, LevelsAndEncryption) {
    const std::string text = sample(200000, 3);
    const std::string path = test::write_temp_file("add-levels.txt", text);
    const std::string empty = test::write_temp_file("add-levels-empty.txt", "");
    const std::string dir = temp_dir("add-levels-dir");
    for (int level : {0, 1, 6, 9}) {
        for (const char* password : {static_cast<const char*>(nullptr), "pässword"}) {
            SCOPED_TRACE(testing::Message() << "level " << level << (password ? " encrypted" : ""));
            AddRun run{.paths = {path, empty, dir}, .names = {"t.txt", "e", "d"}, .password = password, .level = level};
            const std::string out = test::write_temp_file("add-levels.zip", "");
            ASSERT_EQ(run.run(empty_archive("add-levels-old.zip"), out), 0);
            const std::string bytes = read_whole_file(out);
            const Archive a = parse(bytes);
            ASSERT_EQ(a.entries.size(), 3u);
            const Entry &t = a.entries[0], &e = a.entries[1], &d = a.entries[2];
            EXPECT_EQ(t.method, level ? 8 : 0);
            EXPECT_EQ(contents(bytes, a, t, password), text);
            EXPECT_EQ(contents(bytes, a, e, password), "");
            const uint32_t header = password ? 12 : 0;
            if (level == 0) {
                EXPECT_EQ(t.compressed_size, text.size() + header);
            }
            // Every encrypted file carries its header, an empty stored one too.
            EXPECT_EQ(e.compressed_size, (level ? 2u : 0u) + header);
            EXPECT_EQ(t.flags, password ? 1 : 0);
            EXPECT_EQ(e.flags, password ? 1 : 0);
            EXPECT_EQ(d.flags, 0);  // a directory has no data to encipher
            EXPECT_EQ(d.compressed_size, 0u);
            EXPECT_EQ(run.added[0].entry.compressed_size, t.compressed_size);
        }
    }
}

// An archive of another program's making: extra fields, comments, an entry
// with a data descriptor, and an archive comment.
test::ArchivePlan old_plan() {
    test::ArchivePlan plan;
    plan.entries.push_back({.name = "a.txt", .data = "old a", .extra = std::string("xx\2\0ab", 6), .comment = "c"});
    plan.entries.push_back({.name = "Dir/B.txt", .data = test::deflate_raw("old b old b"), .method = 8,
                            .uncompressed_size = 11, .crc = test::crc32_of("old b old b")});
    plan.entries.push_back({.name = "keep.txt", .data = "kept", .flags = 8,
                            .descriptor = test::EntryPlan::Descriptor::kSigned});
    plan.entries.push_back({.name = "sub/", .data = ""});
    plan.comment = "the archive's comment";
    return plan;
}

TEST(AddEntries, AppendingKeepsTheOldArchiveAndItsComment) {
    const std::string old_bytes = test::build_zip(old_plan());
    const Archive old = parse(old_bytes);
    const std::string old_path = test::write_temp_file("add-append-old.zip", old_bytes);
    const std::string src = test::write_temp_file("add-append.txt", sample(1000));
    AddRun run{.paths = {src}, .names = {"new.txt"}};
    const std::string out = test::write_temp_file("add-append.zip", "");
    ASSERT_EQ(run.run(old_path, out), 0);
    const std::string bytes = read_whole_file(out);
    const Archive a = parse(bytes);
    EXPECT_EQ(bytes.substr(0, old.end.central_dir_offset), old_bytes.substr(0, old.end.central_dir_offset));
    ASSERT_EQ(a.entries.size(), 5u);
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(a.entries[i].header, old.entries[i].header) << i;
    EXPECT_EQ(a.entries[4].offset, old.end.central_dir_offset);
    EXPECT_EQ(contents(bytes, a, a.entries[4]), sample(1000));
    EXPECT_EQ(a.comment, "the archive's comment");
    EXPECT_EQ(run.lines()[1], line(StringId::kVerbAdd, "new.txt"));

    // And appending once more to what we wrote.
    AddRun again{.paths = {src}, .names = {"newer.txt"}, .level = 0};
    const std::string out2 = test::write_temp_file("add-append2.zip", "");
    ASSERT_EQ(again.run(out, out2), 0);
    const Archive b = parse(read_whole_file(out2));
    ASSERT_EQ(b.entries.size(), 6u);
    EXPECT_EQ(b.entries[4].header, a.entries[4].header);
    EXPECT_EQ(b.entries[5].name, "newer.txt");
}

TEST(AddEntries, ReplacesEntriesOfTheSameName) {
    const std::string old_bytes = test::build_zip(old_plan());
    const Archive old = parse(old_bytes);
    const std::string old_path = test::write_temp_file("add-replace-old.zip", old_bytes);
    const std::string src = test::write_temp_file("add-replace.txt", "new data");
    // Case and separators do not matter; two sources of one name make two
    // entries; a name the archive lacks is added.
    AddRun run{.paths = {src, src, src, src}, .names = {"A.TXT", "dir\\b.txt", "dir\\b.txt", "other"}};
    const std::string out = test::write_temp_file("add-replace.zip", "");
    ASSERT_EQ(run.run(old_path, out), 0);
    const std::string bytes = read_whole_file(out);
    const Archive a = parse(bytes);
    std::vector<std::string> names;
    for (const Entry& e : a.entries) names.push_back(e.name);
    EXPECT_EQ(names, (std::vector<std::string>{"keep.txt", "sub/", "A.TXT", "dir/b.txt", "dir/b.txt", "other"}));
    // The kept entries are the old ones, moved up, with their descriptor.
    ASSERT_EQ(a.entries.size(), 6u);
    EXPECT_EQ(a.entries[0].header.substr(0, 42), old.entries[2].header.substr(0, 42));
    EXPECT_EQ(a.entries[0].offset, 0u);
    const size_t old_keep = old.entries[2].offset;
    const size_t keep_length = old.entries[3].offset - old_keep;
    EXPECT_EQ(bytes.substr(0, keep_length), old_bytes.substr(old_keep, keep_length));
    for (size_t i = 2; i < 6; ++i) EXPECT_EQ(contents(bytes, a, a.entries[i]), "new data");
    EXPECT_EQ(a.comment, "the archive's comment");

    // The old entries are removed first (announced without counts), and the
    // lines say which names update an entry.
    const std::string updating = load_ring_string(StringId::kUpdatingArchive);
    ASSERT_FALSE(run.calls.empty());
    EXPECT_EQ(run.calls[0].text, updating);
    EXPECT_EQ(run.calls[0].done + run.calls[0].total, 0u);
    const std::vector<std::string> lines = run.lines();
    ASSERT_EQ(lines.size(), 9u);
    EXPECT_EQ(lines[1], line(StringId::kVerbUpdate, "A.TXT"));
    EXPECT_EQ(lines[3], line(StringId::kVerbUpdate, "dir\\b.txt"));
    EXPECT_EQ(lines[5], line(StringId::kVerbUpdate, "dir\\b.txt"));
    EXPECT_EQ(lines[7], line(StringId::kVerbAdd, "other"));
}

// The add writes its directory from what it holds: neither the new
// central headers nor the old directory are read back from the output, so
// its reads are those of the old archive and the sources, however many
// entries it adds. Folders are added, which are not read; the old
// archive is copied whole, or rewritten without the entry a file replaces.
TEST(AddEntries, TheOutputIsNeverReadBack) {
    const std::string old_bytes = test::build_zip(old_plan());
    const std::string old_path = test::write_temp_file("add-noread-old.zip", old_bytes);
    const std::string src = test::write_temp_file("add-noread.txt", "new data");
    const std::string folder = temp_dir("add-noread-folder");
    for (const char* file_name : {"new.txt", "A.TXT"}) {
        SCOPED_TRACE(file_name);
        uint64_t reads[2] = {};
        for (int run_index = 0; run_index < 2; ++run_index) {
            AddRun run{.paths = {src}, .names = {file_name}};
            for (int i = 0; i < (run_index == 0 ? 1 : 24); ++i) {
                run.paths.push_back(folder);
                run.names.push_back("folder" + std::to_string(i));
            }
            const std::string out = test::write_temp_file("add-noread.zip", "");
            ASSERT_EQ(run.run(old_path, out, platform::FaultPlan{}), 0);
            reads[run_index] = run.counts.reads;
            const Archive a = parse(read_whole_file(out));
            ASSERT_FALSE(a.entries.empty());
            EXPECT_EQ(a.entries.back().name, run.names.back() + "/");
            EXPECT_EQ(a.comment, "the archive's comment");
        }
        EXPECT_EQ(reads[0], reads[1]);
    }
}

// The host names entries by their listed names: a UTF-8 name (bit 11, a
// Unix-made name, a Unicode Path field) is replaced by its GBK spelling.
TEST(AddEntries, ReplacesEntriesByTheirListedNames) {
    ArchivePlan plan;
    EntryPlan flagged{.name = "第01话.txt", .data = "old 1"};
    flagged.flags = zip::kFlagUtf8;
    EntryPlan unix_made{.name = "卷/02.jpg", .data = "old 2"};
    unix_made.version_made_by = (3 << 8) | 30;
    EntryPlan with_field{.name = "x.txt", .data = "old 3", .extra = test::unicode_path_extra("第03话.txt", "x.txt")};
    plan.entries = {flagged, unix_made, with_field, {.name = "kept.txt", .data = "kept"}};
    const std::string old_path = test::write_temp_file("add-replace-utf8.zip", test::build_zip(plan));
    const std::string src = test::write_temp_file("add-replace-utf8.txt", "new data");
    const std::string gbk[] = {"\xB5\xDA" "01\xBB\xB0.txt", "\xBE\xED\\02.jpg", "\xB5\xDA" "03\xBB\xB0.txt"};
    AddRun run{.paths = {src, src, src}, .names = {gbk[0], gbk[1], gbk[2]}};
    const std::string out = test::write_temp_file("add-replace-utf8-out.zip", "");
    ASSERT_EQ(run.run(old_path, out), 0);
    const std::string bytes = read_whole_file(out);
    const Archive a = parse(bytes);
    std::vector<std::string> names;
    for (const Entry& e : a.entries) names.push_back(e.name);
    // Written anew in UTF-8.
    EXPECT_EQ(names, (std::vector<std::string>{"kept.txt", "第01话.txt", "卷/02.jpg", "第03话.txt"}));
    const std::vector<std::string> lines = run.lines();
    ASSERT_EQ(lines.size(), 7u);
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(lines[1 + 2 * i], line(StringId::kVerbUpdate, gbk[i])) << i;
}

TEST(AddEntries, LeadingDataIsNotWrittenOver) {
    // Offsets of an archive behind leading data count from the archive's
    // own start; new entries go after the old ones and agree with them.
    for (const bool with_entries : {true, false}) {
        SCOPED_TRACE(with_entries ? "entries" : "empty archive");
        test::ArchivePlan plan;
        plan.leading = std::string(5001, 'L');
        if (with_entries) plan.entries = old_plan().entries;
        const std::string old_bytes = test::build_zip(plan);
        const Archive old = parse(old_bytes);
        ASSERT_EQ(old.leading, 5001u);
        const std::string old_path = test::write_temp_file("add-leading-old.zip", old_bytes);
        const std::string src = test::write_temp_file("add-leading.txt", "after the old entries");
        AddRun run{.paths = {src}, .names = {"new.txt"}};
        const std::string out = test::write_temp_file("add-leading.zip", "");
        ASSERT_EQ(run.run(old_path, out), 0);
        const std::string bytes = read_whole_file(out);
        const size_t old_directory = old.leading + old.end.central_dir_offset;
        EXPECT_EQ(bytes.substr(0, old_directory), old_bytes.substr(0, old_directory));
        const Archive a = parse(bytes);
        EXPECT_EQ(a.leading, 5001u);
        ASSERT_EQ(a.entries.size(), old.entries.size() + 1);
        for (size_t i = 0; i < old.entries.size(); ++i) EXPECT_EQ(a.entries[i].header, old.entries[i].header);
        EXPECT_EQ(a.entries.back().offset, old.end.central_dir_offset);
        EXPECT_EQ(contents(bytes, a, a.entries.back()), "after the old entries");
        if (!with_entries) continue;

        // Replacing behind leading data finds the old names all the same.
        AddRun replace{.paths = {src}, .names = {"A.TXT"}};
        const std::string replaced = test::write_temp_file("add-leading-replaced.zip", "");
        ASSERT_EQ(replace.run(old_path, replaced), 0);
        const std::string replaced_bytes = read_whole_file(replaced);
        const Archive r = parse(replaced_bytes);
        std::vector<std::string> names;
        for (const Entry& e : r.entries) names.push_back(e.name);
        EXPECT_EQ(names, (std::vector<std::string>{"Dir/B.txt", "keep.txt", "sub/", "A.TXT"}));
        if (names.size() == 4) {
            EXPECT_EQ(contents(replaced_bytes, r, r.entries[3]), "after the old entries");
        }
        EXPECT_EQ(replace.lines()[1], line(StringId::kVerbUpdate, "A.TXT"));
    }
    // Replacing the only entry behind leading data leaves no old entry to
    // place the directory by: what stands before the end record stays
    // leading data, and the new entry follows it, its offset counted from
    // there.
    test::ArchivePlan only;
    only.leading = std::string(5001, 'L');
    only.entries = {old_plan().entries[0]};
    only.comment = "only";
    const std::string only_path = test::write_temp_file("add-leading-only.zip", test::build_zip(only));
    const std::string src = test::write_temp_file("add-leading-only.txt", "the one entry");
    AddRun replace{.paths = {src}, .names = {"A.TXT"}};
    const std::string out = test::write_temp_file("add-leading-only-out.zip", "");
    ASSERT_EQ(replace.run(only_path, out), 0);
    const std::string bytes = read_whole_file(out);
    EXPECT_EQ(bytes.substr(0, 5001), only.leading);
    const Archive a = parse(bytes);
    EXPECT_EQ(a.leading, 5001u);
    ASSERT_EQ(a.entries.size(), 1u);
    EXPECT_EQ(a.entries[0].name, "A.TXT");
    EXPECT_EQ(a.entries[0].offset, 0u);
    EXPECT_EQ(contents(bytes, a, a.entries[0]), "the one entry");
    EXPECT_EQ(a.comment, "only");
}

TEST(AddEntries, SourceThatCannotBeOpenedIsSkipped) {
    const std::string a_path = test::write_temp_file("add-skip-a.txt", "first");
    const std::string c_path = test::write_temp_file("add-skip-c.txt", "third");
    const std::string missing = a_path + ".missing";
    AddRun run{.paths = {a_path, missing, c_path}, .names = {"a", "b", "c"}};
    const std::string out = test::write_temp_file("add-skip.zip", "");
    ASSERT_EQ(run.run(empty_archive("add-skip-old.zip"), out), 0);
    const std::string bytes = read_whole_file(out);
    const Archive a = parse(bytes);
    ASSERT_EQ(a.entries.size(), 2u);
    EXPECT_EQ(a.entries[0].name, "a");
    EXPECT_EQ(a.entries[1].name, "c");
    EXPECT_EQ(a.entries[1].offset, 30 + 1 + a.entries[0].compressed_size);  // contiguous
    EXPECT_EQ(contents(bytes, a, a.entries[1]), "third");

    const std::vector<std::string> lines = run.lines();
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines[3], line(StringId::kVerbAdd, "b"));
    char cannot_open[512];
    std::snprintf(cannot_open, sizeof cannot_open, load_ring_string(StringId::kCannotOpenSource), missing.c_str());
    EXPECT_EQ(lines[4], cannot_open);
    EXPECT_EQ(lines[5], line(StringId::kVerbAdd, "c"));  // the skipped entry's line stays open
    ASSERT_EQ(run.added.size(), 3u);  // a slot per source path, the last one empty
    EXPECT_STREQ(run.added[0].name.c_str(), "a");
    EXPECT_STREQ(run.added[1].name.c_str(), "c");
    EXPECT_EQ(run.added[2].name[0], '\0');
    EXPECT_EQ(run.added[2].entry.crc32 | run.added[2].entry.compressed_size, 0u);
}

// A name that names no entry, and a file where a folder of the request
// is: each skipped with its line as a source that cannot be opened is, the
// rest added in order, the records one per entry added and a slot per
// source path.
TEST(AddEntries, FilesWhoseNamesCannotBeStoredAreSkipped) {
    const std::string a_path = test::write_temp_file("add-names-a.txt", "first");
    const std::string dir = temp_dir("add-names-folder");
    AddRun run{.paths = {a_path, a_path, dir, a_path, a_path},
               .names = {"a\\..\\..\\", "a", "d", "D", "d\\e"}};
    const std::string out = test::write_temp_file("add-names.zip", "");
    ASSERT_EQ(run.run(empty_archive("add-names-old.zip"), out), 0);
    const Archive a = parse(read_whole_file(out));
    ASSERT_EQ(a.entries.size(), 3u);
    EXPECT_EQ(a.entries[0].name, "a");
    EXPECT_EQ(a.entries[1].name, "d/");
    EXPECT_EQ(a.entries[2].name, "d/e");

    const std::vector<std::string> lines = run.lines();
    char no_entry[512], one_path[512];
    std::snprintf(no_entry, sizeof no_entry, load_ring_string(StringId::kNameNamesNoEntry), "a\\..\\..\\");
    std::snprintf(one_path, sizeof one_path, load_ring_string(StringId::kFileAndFolderOnOnePath), "D");
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], no_entry);
    EXPECT_EQ(lines[1], one_path);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), line(StringId::kVerbAdd, "D")), 0);
    ASSERT_EQ(run.added.size(), 5u);
    EXPECT_STREQ(run.added[0].name.c_str(), "a");
    EXPECT_STREQ(run.added[1].name.c_str(), "d");
    EXPECT_STREQ(run.added[2].name.c_str(), "d\\e");
    EXPECT_EQ(run.added[3].name[0], '\0');
}

TEST(AddEntries, WithoutCallbackRunsToTheEnd) {
    const std::string src = test::write_temp_file("add-nocb.txt", sample(140000));
    const std::string old_path = test::write_temp_file("add-nocb-old.zip", test::build_zip(old_plan()));
    for (const char* name : {"a.txt", "fresh.txt"}) {  // replacing and copying
        AddRun with{.paths = {src}, .names = {name}};
        AddRun without{.paths = {src}, .names = {name}, .with_callback = false};
        const std::string out_with = test::write_temp_file("add-cb.zip", "");
        const std::string out_without = test::write_temp_file("add-nocb.zip", "");
        ASSERT_EQ(with.run(old_path, out_with), 0);
        ASSERT_EQ(without.run(old_path, out_without), 0);
        EXPECT_TRUE(without.calls.empty());
        EXPECT_TRUE(read_whole_file(out_with) == read_whole_file(out_without)) << name;
    }
}

// Refused with 2 before a byte is written, and nothing sent to the host.
void expect_refused(AddRun& run, const std::string& old_path) {
    const std::string out = test::write_temp_file("add-refused.zip", "");
    EXPECT_EQ(run.run(old_path, out, platform::FaultPlan{}), 2);
    EXPECT_EQ(run.counts.writes, 0u);
    EXPECT_EQ(read_whole_file(out).size(), 0u);
    EXPECT_TRUE(run.calls.empty());
    EXPECT_EQ(run.added.size(), run.paths.size());
    for (const AddedEntry& r : run.added) EXPECT_EQ(r.name[0], '\0');
}

TEST(AddEntries, NamesOfTwoHundredSixtyBytesAreRefused) {
    const std::string src = test::write_temp_file("add-long.txt", "x");
    const std::string old_path = empty_archive("add-long-old.zip");
    AddRun fits{.paths = {src}, .names = {std::string(259, 'n')}};
    EXPECT_EQ(fits.run(old_path, test::write_temp_file("add-long.zip", "")), 0);
    EXPECT_EQ(std::string(fits.added[0].name), std::string(259, 'n'));
    AddRun too_long{.paths = {src, src}, .names = {"short", std::string(260, 'n')}};
    expect_refused(too_long, old_path);
}

// More than 65,535 entries: the end record counts 0xFFFF and a ZIP64 end
// record the rest; 65,535 are written as they always were.
TEST(AddEntries, MoreThan65535EntriesGetAZip64EndRecord) {
    // 65534 old entries; replaced ones do not count, new ones do.
    test::ArchivePlan plan;
    for (int i = 0; i < 65534; ++i) plan.entries.push_back({.name = std::to_string(i)});
    const std::string old_path = test::write_temp_file("add-many-old.zip", test::build_zip(plan));
    const std::string src = test::write_temp_file("add-many.txt", "x");
    AddRun fits{.paths = {src, src}, .names = {"0", "new"}, .with_callback = false};
    ASSERT_EQ(fits.run(old_path, test::write_temp_file("add-many.zip", "")), 0);
    for (const bool replacing : {false, true}) {
        SCOPED_TRACE(replacing);
        AddRun more{.paths = {src, src}, .names = {replacing ? "0" : "new", "newer"}};
        const std::string out = test::write_temp_file("add-more.zip", "");
        ASSERT_EQ(more.run(old_path, out), 0);
        const std::string bytes = read_whole_file(out);
        const auto* end = reinterpret_cast<const unsigned char*>(bytes.data()) + bytes.size() - zip::eocd::kSize;
        // Replacing one leaves 65,535 entries: no ZIP64 record.
        EXPECT_EQ(zip::load_u16(end + zip::eocd::kEntriesTotal), 0xFFFFu);
        EXPECT_EQ(zip::load_u32(end - zip::zip64_locator::kSize) == zip::zip64_locator::kSignature, !replacing);
        auto reader = zip::ArchiveReader::open(out.c_str());
        ASSERT_TRUE(reader);
        EXPECT_EQ(reader->entry_count(), replacing ? 65535u : 65536u);
    }
}

// New entries follow the directory of a ZIP64 archive; its headers, their
// ZIP64 fields with them, are kept as they are. Records that disagree are
// refused as the walk refuses them.
TEST(AddEntries, Zip64ArchivesTakeNewEntries) {
    const std::string src = test::write_temp_file("add-z64.txt", "new entry");
    test::Zip64Archive archive;
    for (const char* name : {"one.txt", "two.txt"})
        archive.entries.push_back({.name = name, .data = std::string(500, name[0]), .central = test::kZ64All,
                                   .local = test::kZ64Sizes});
    archive.leading = "SFX stub";
    // An end record that leaves its disk numbers to the ZIP64 record too:
    // a result without one must not keep them.
    std::string saturated_disks = test::build_zip64(archive);
    saturated_disks.replace(saturated_disks.size() - zip::eocd::kSize + zip::eocd::kDiskNumber, 4, "\xFF\xFF\xFF\xFF");
    test::Zip64Archive disagreeing = archive;
    disagreeing.saturate_end = false;
    disagreeing.classic_count = 7;
    for (const bool replacing : {false, true}) {
        SCOPED_TRACE(replacing);
        AddRun run{.paths = {src}, .names = {replacing ? "one.txt" : "three.txt"}};
        const std::string out = test::write_temp_file("add-z64.zip", "");
        ASSERT_EQ(run.run(test::write_temp_file("add-z64-old.zip", test::build_zip64(archive)), out), 0);
        auto reader = zip::ArchiveReader::open(out.c_str());
        ASSERT_TRUE(reader);
        ASSERT_EQ(reader->entry_count(), replacing ? 2u : 3u);
        std::vector<std::string> names;
        for (int32_t status = reader->go_to_first_entry(); status == zip::kReaderOk; status = reader->go_to_next_entry()) {
            const std::string name(reader->current_name());
            zip::LocalHeaderLayout layout;
            EXPECT_EQ(reader->check_local_header(layout), zip::kReaderOk) << name;
            names.push_back(name);
        }
        const std::vector<std::string> want =
            replacing ? std::vector<std::string>{"two.txt", "one.txt"} : std::vector<std::string>{"one.txt", "two.txt", "three.txt"};
        EXPECT_EQ(names, want);
    }
    AddRun small{.paths = {src}, .names = {"three.txt"}};
    const std::string small_out = test::write_temp_file("add-z64-disks.zip", "");
    ASSERT_EQ(small.run(test::write_temp_file("add-z64-disks-old.zip", saturated_disks), small_out), 0);
    auto reopened = zip::ArchiveReader::open(small_out.c_str());
    ASSERT_TRUE(reopened);
    EXPECT_EQ(reopened->entry_count(), 3u);
    // A central header whose ZIP64 size lies beyond any file ends the
    // reader's walk: no new header may go behind it.
    std::string beyond = test::build_zip64(archive);
    const size_t central = beyond.find("one.txt", beyond.find("one.txt") + 1);
    beyond.replace(central + 7 + 4, 8, "\x05\0\0\0fuzz", 8);
    for (const std::string& bad : {test::build_zip64(disagreeing), beyond}) {
        AddRun refused{.paths = {src}, .names = {"three.txt"}};
        EXPECT_EQ(refused.run(test::write_temp_file("add-z64-bad.zip", bad), test::write_temp_file("add-z64-bad-out.zip", "")),
                  2);
    }
}

// The local header of an entry whose source is below 4 GiB has no room for
// larger sizes: a source that grows past that while it is read fails the
// add (2), rather than writing sizes its headers cannot hold. The limit is
// lowered here so that small files reach it.
// A source that another program cuts or lengthens after its size was taken
// is stored as it was read, and a line tells the host so; one that stays
// as it was gets no such line.
TEST(AddEntries, ASourceThatChangesWhileItIsReadIsStoredAsRead) {
    const std::string old_path = test::write_temp_file("add-changed-old.zip", test::build_zip(old_plan()));
    struct Case {
        const char* what;
        std::string before, after;  // empty after: left as it was
        int level;
    };
    const Case cases[] = {
        {"cut short, stored", std::string(5000, 'a'), "cut", 0},
        {"lengthened, stored", "short", std::string(3000, 'b'), 0},
        {"cut short, deflated", std::string(300000, 'c'), "cut", 6},
        {"unchanged", "same", "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string src = test::write_temp_file("add-changed.txt", c.before);
        AddRun run{.paths = {src}, .names = {"changed.txt"}, .level = c.level};
        run.on_text = [&](const std::string& text) {
            if (!c.after.empty() && text.find("changed.txt") != std::string::npos && text.find(src) == std::string::npos)
                test::write_temp_file("add-changed.txt", c.after);
        };
        const std::string out = test::write_temp_file("add-changed.zip", "");
        ASSERT_EQ(run.run(old_path, out), 0);
        const std::string bytes = read_whole_file(out);
        const Archive a = parse(bytes);
        ASSERT_FALSE(a.entries.empty());
        // Read ahead before its line or after it: either way what was read.
        const std::string stored = contents(bytes, a, a.entries.back());
        const bool changed = stored != c.before;
        if (c.level == 0 && !c.after.empty()) EXPECT_EQ(stored, c.after);
        char expected[1024];
        std::snprintf(expected, sizeof expected, load_ring_string(StringId::kSourceChanged), src.c_str());
        const std::vector<std::string> lines = run.lines();
        EXPECT_EQ(std::count(lines.begin(), lines.end(), std::string(expected)), changed ? 1 : 0);
        EXPECT_EQ(run.added[0].entry.uncompressed_size, stored.size());
    }
}

TEST(AddEntries, AnEntryOutgrowingItsLocalHeaderFailsTheAdd) {
    struct Limit {
        explicit Limit(uint64_t limit) { set_classic_entry_size_limit_for_testing(limit); }
        ~Limit() { set_classic_entry_size_limit_for_testing(0); }
    } lowered(1000);
    const std::string old_path = test::write_temp_file("add-grow-old.zip", test::build_zip(old_plan()));
    const std::string fits = test::write_temp_file("add-grow-fits.bin", sample(900, 3));
    const std::string grows = test::write_temp_file("add-grow.bin", sample(1001, 4));
    for (int level : {0, 6}) {
        for (const char* password : {static_cast<const char*>(nullptr), "pw"}) {
            SCOPED_TRACE(level);
            AddRun ok{.paths = {fits}, .names = {"fits"}, .password = password, .level = level};
            EXPECT_EQ(ok.run(old_path, test::write_temp_file("add-grow-ok.zip", "")), 0);
            AddRun grown{.paths = {fits, grows}, .names = {"fits", "grows"}, .password = password, .level = level};
            EXPECT_EQ(grown.run(old_path, test::write_temp_file("add-grow-out.zip", "")), 2);
        }
    }
}

// An old archive whose end record disagrees with its directory (a count
// other than the headers there, anything but headers in it, another disk,
// a ZIP64 record placing it elsewhere) is refused, as a delete or rename
// refuses it: new headers behind such a directory would not be what
// readers find, and the host was not shown the entries a repair would keep.
TEST(AddEntries, OldDirectoriesThatDisagreeWithTheirRecordsAreRefused) {
    const std::string src = test::write_temp_file("add-count.txt", "new entry");
    test::ArchivePlan three;
    for (const char* name : {"one", "two", "three"}) three.entries.push_back({.name = name, .data = name});
    const Archive plain = parse(test::build_zip(three));
    struct Case {
        const char* what;
        test::ArchivePlan plan;
        std::string signature;  // a record put between the headers and the end record
    };
    test::ArchivePlan claims_many;
    claims_many.entries = {three.entries[0]};
    claims_many.end.entries_this_disk = claims_many.end.entries_total = 0xFFFF;
    test::ArchivePlan claims_one = three;
    claims_one.end.entries_this_disk = claims_one.end.entries_total = 1;
    // ZIP64 end record and locator that place the directory a byte before
    // the end record does.
    std::string zip64_records;
    const auto put = [&zip64_records](uint64_t value, int bytes) {
        for (int i = 0; i < bytes; ++i) zip64_records.push_back(static_cast<char>(value >> (8 * i)));
    };
    put(0x06064B50, 4), put(44, 8), put(45, 2), put(45, 2), put(0, 4), put(0, 4), put(3, 8), put(3, 8);
    put(plain.end.central_dir_size, 8), put(plain.end.central_dir_offset - 1, 8);
    put(0x07064B50, 4), put(0, 4), put(plain.end.central_dir_offset + plain.end.central_dir_size, 8), put(1, 4);
    test::ArchivePlan other_disk = three;
    other_disk.end.cd_disk = 1;
    test::ArchivePlan signed_directory = three;
    const std::string signature("PK\5\5\2\0sg", 8);
    signed_directory.end.cd_size = plain.end.central_dir_size + static_cast<uint32_t>(signature.size());
    const Case cases[] = {
        {"65535 claimed, one there", claims_many, ""},
        {"one claimed, three there", claims_one, ""},
        {"a signature after the headers", signed_directory, signature},
        {"the directory on another disk", other_disk, ""},
        {"a ZIP64 end record that places the directory elsewhere", three, zip64_records},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string old_bytes = test::build_zip(c.plan);
        old_bytes.insert(old_bytes.rfind(std::string("PK\5\6", 4)), c.signature);
        const std::string old_path = test::write_temp_file("add-count-old.zip", old_bytes);
        AddRun run{.paths = {src}, .names = {"new.txt"}};
        const std::string out = test::write_temp_file("add-count.zip", "");
        EXPECT_EQ(run.run(old_path, out), 2);
        EXPECT_EQ(read_whole_file(out), "");
        EXPECT_EQ(read_whole_file(old_path), old_bytes);
    }
}

// An archive behind another one, its offsets not counting it: the
// directory at the offset it names is the front archive's, but the
// entries are those behind, where the reader finds them, right before the
// end record. New entries go after those, and the archive in front stays.
TEST(AddEntries, NewEntriesFollowTheDirectoryTheReaderFinds) {
    const std::string src = test::write_temp_file("add-twice.txt", "new entry");
    test::ArchivePlan three;
    for (const char* name : {"one", "two", "three"}) three.entries.push_back({.name = name, .data = name});
    const std::string plain = test::build_zip(three);
    const std::string old_path = test::write_temp_file("add-twice-old.zip", plain + plain);
    AddRun run{.paths = {src}, .names = {"new.txt"}};
    const std::string out = test::write_temp_file("add-twice.zip", "");
    ASSERT_EQ(run.run(old_path, out), 0);
    const std::string bytes = read_whole_file(out);
    ASSERT_GT(bytes.size(), plain.size());
    EXPECT_EQ(bytes.substr(0, plain.size()), plain);
    const std::string behind = bytes.substr(plain.size());
    const Archive a = parse(behind);
    ASSERT_EQ(a.entries.size(), 4u);
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(contents(behind, a, a.entries[i]), three.entries[i].data);
    EXPECT_EQ(contents(behind, a, a.entries[3]), "new entry");
}

// An entry whose local header lies after the directory (the reader finds
// it there): new entries are written over the directory and everything
// after it, so such an archive is refused rather than robbed of it.
TEST(AddEntries, AnEntryBehindTheDirectoryIsRefused) {
    const std::string src = test::write_temp_file("add-behind.txt", "new entry");
    test::ArchivePlan three;
    for (const char* name : {"one", "two", "three"}) three.entries.push_back({.name = name, .data = name});
    const std::string plain = test::build_zip(three);
    const Archive a = parse(plain);
    // The third entry's local header and data, moved from before the
    // directory to after the end record.
    const uint32_t third = a.entries[2].offset, directory = a.end.central_dir_offset;
    std::string moved = plain.substr(0, third) + plain.substr(directory) + plain.substr(third, directory - third);
    const auto store32 = [&moved](size_t at, uint32_t value) {
        for (int i = 0; i < 4; ++i) moved[at + i] = static_cast<char>(value >> (8 * i));
    };
    const size_t third_header = third + a.entries[0].header.size() + a.entries[1].header.size();
    store32(third_header + zip::cdh::kLocalHeaderOffset, static_cast<uint32_t>(plain.size() - (directory - third)));
    store32(moved.rfind(std::string("PK\5\6", 4)) + zip::eocd::kCentralDirOffset, third);
    const std::string old_path = test::write_temp_file("add-behind-old.zip", moved);
    AddRun run{.paths = {src}, .names = {"new.txt"}};
    const std::string out = test::write_temp_file("add-behind.zip", "");
    EXPECT_EQ(run.run(old_path, out), 2);
    EXPECT_EQ(read_whole_file(old_path), moved);
    // The same archive with its entries in front of the directory takes it.
    EXPECT_EQ(run.run(test::write_temp_file("add-behind-plain.zip", plain), out), 0);
}

// A file without an end record is no archive: an add that wrote its
// entries over it would leave an archive in place of what the file held.
// Only an empty file takes new entries so.
TEST(AddEntries, AFileThatIsNoArchiveIsRefused) {
    const std::string src = test::write_temp_file("add-no-archive.txt", "new entry");
    // An archive whose comment ends in an end record signature: the reader
    // takes that cut-off record for the end, and so no archive.
    test::ArchivePlan cut_end;
    cut_end.entries = {{.name = "a", .data = "a"}};
    cut_end.comment = std::string("PK\5\6", 4) + "abc";
    // An empty archive's end record with bytes after its comment: no empty
    // archive to the listing, and so none to the add.
    const std::string empty_then_more = test::build_zip(ArchivePlan{.comment = "c"}) + "x";
    for (const std::string& old_bytes : {std::string("PK\3\4 not an archive, and a whole line of it"),
                                         std::string(5000, 'x'), test::build_zip(cut_end), empty_then_more}) {
        const std::string old_path = test::write_temp_file("add-no-archive-old.zip", old_bytes);
        AddRun run{.paths = {src}, .names = {"new.txt"}};
        const std::string out = test::write_temp_file("add-no-archive.zip", "");
        EXPECT_EQ(run.run(old_path, out), 2);
        EXPECT_EQ(read_whole_file(old_path), old_bytes);
    }
    // What the listing shows empty takes new entries: an empty file, and
    // 22 bytes of an end record, also one that counts entries and a
    // directory and a comment it cannot hold.
    const std::string counting = test::build_zip(
        ArchivePlan{.end = {.entries_this_disk = 3, .entries_total = 3, .cd_size = 138, .comment_length = 9}});
    for (const std::string& old_bytes : {std::string(), counting}) {
        const std::string empty = test::write_temp_file("add-no-archive-empty.zip", old_bytes);
        AddRun run{.paths = {src}, .names = {"new.txt"}};
        const std::string out = test::write_temp_file("add-no-archive.zip", "");
        ASSERT_EQ(run.run(empty, out), 0);
        const std::string bytes = read_whole_file(out);
        const Archive a = parse(bytes);
        ASSERT_EQ(a.entries.size(), 1u);
        EXPECT_EQ(contents(bytes, a, a.entries[0]), "new entry");
        // The end record is written anew: one entry, no comment.
        EXPECT_EQ(a.end.entries_total, 1);
        EXPECT_EQ(a.leading, 0u);
        EXPECT_EQ(a.comment, "");
    }
}

// Data that Deflate cannot shrink.
std::string noise(size_t n, uint32_t seed) {
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>((seed = seed * 1103515245u + 12345u) >> 24);
    return s;
}

// The archive size limit lowered for one scope.
struct SizeLimit {
    explicit SizeLimit(uint64_t limit) { set_archive_size_limit_for_testing(limit); }
    ~SizeLimit() { set_archive_size_limit_for_testing(0); }
    SizeLimit(const SizeLimit&) = delete;
    SizeLimit& operator=(const SizeLimit&) = delete;
};

// With the limit lowered to around each place where the add writes a
// record (the copy of the old archive, each local header, encryption
// header and stretch of data, the directory, the end record), the add
// fails with 2 and the output never grows past the limit; at the exact size
// of the result it succeeds, with the same bytes as without a limit. The
// deflated data spans several output buffers, so it is stopped in the
// middle as well as at its ends.
TEST(AddEntries, NothingIsWrittenPastTheArchiveSizeLimit) {
    const std::string big = test::write_temp_file("add-limit-noise.bin", noise(150000, 9));
    const std::string small = test::write_temp_file("add-limit-small.txt", "small");
    const std::string old_path = test::write_temp_file("add-limit-old.zip", test::build_zip(old_plan()));
    const uint64_t old_size = read_whole_file(old_path).size();
    for (const int level : {0, 1}) {
        for (const char* password : {static_cast<const char*>(nullptr), "pw"}) {
            SCOPED_TRACE(testing::Message() << "level " << level << (password ? " encrypted" : ""));
            AddRun clean{.paths = {big, small}, .names = {"noise", "small"}, .password = password, .level = level};
            const std::string out = test::write_temp_file("add-limit.zip", "");
            ASSERT_EQ(clean.run(old_path, out), 0);
            const std::string bytes = read_whole_file(out);
            const Archive a = parse(bytes);
            ASSERT_EQ(a.entries.size(), 6u);
            const uint64_t size = bytes.size();
            std::vector<uint64_t> edges = {old_size, a.end.central_dir_offset,
                                           a.end.central_dir_offset + a.end.central_dir_size, size};
            for (size_t i = 4; i < 6; ++i) {
                const Entry& e = a.entries[i];
                const uint64_t data = e.offset + 30 + e.name.size();
                edges.insert(edges.end(), {e.offset, data, data + (password ? 12 : 0), data + 70000,
                                           data + e.compressed_size});
            }
            for (const uint64_t edge : edges) {
                for (const uint64_t limit : {edge - 1, edge, edge + 1}) {
                    if (limit >= size) continue;
                    SCOPED_TRACE(limit);
                    SizeLimit lowered(limit);
                    AddRun run{.paths = {big, small}, .names = {"noise", "small"}, .password = password,
                               .level = level, .with_callback = false};
                    const std::string limited = test::write_temp_file("add-limited.zip", "");
                    EXPECT_EQ(run.run(old_path, limited), 2);
                    EXPECT_LE(read_whole_file(limited).size(), limit);
                }
            }
            SizeLimit exact(size);
            AddRun fits{.paths = {big, small}, .names = {"noise", "small"}, .password = password, .level = level};
            const std::string fitted = test::write_temp_file("add-fitted.zip", "");
            ASSERT_EQ(fits.run(old_path, fitted), 0);
            const std::string fitted_bytes = read_whole_file(fitted);
            EXPECT_EQ(fitted_bytes.size(), size);
            // Encryption headers start with random bytes; the rest is the same.
            if (!password) {
                EXPECT_TRUE(fitted_bytes == bytes);
            }
        }
    }
}


// The sources of the stop and fault runs: a file of two blocks, a
// directory, an empty file and a small one, added encrypted.
struct Scenario {
    std::string old_path;
    std::vector<std::string> paths, names;
};

std::vector<Scenario> scenarios() {
    const std::string two_blocks = test::write_temp_file("add-sc-2.bin", sample(100000, 5));
    const std::string empty = test::write_temp_file("add-sc-e.txt", "");
    const std::string small = test::write_temp_file("add-sc-s.txt", "small");
    const std::string dir = temp_dir("add-sc-dir");
    const std::string old = test::write_temp_file("add-sc-old.zip", test::build_zip(old_plan()));
    const std::vector<std::string> paths = {two_blocks, dir, empty, small};
    return {
        {old, paths, {"two", "dir", "e", "s"}},           // copied whole
        {old, paths, {"two", "dir", "A.TXT", "keep.txt"}},  // through delete entries
    };
}

TEST(AddEntries, AnAnswerOfZeroAtAnyCallStops) {
    for (const Scenario& s : scenarios()) {
        for (int level : {0, 6}) {
            AddRun probe{.paths = s.paths, .names = s.names, .password = "pw", .level = level};
            ASSERT_EQ(probe.run(s.old_path, test::write_temp_file("add-stop-probe.zip", "")), 0);
            // Answers the engine does not look at: the announcement before
            // old entries are removed, and the reports of the whole copy.
            const std::string creating = std::string(load_ring_string(StringId::kCreatingTemporary)) + "\r\n";
            for (size_t k = 1; k <= probe.calls.size(); ++k) {
                const AddRun::Call& c = probe.calls[k - 1];
                const bool ignored = c.text == load_ring_string(StringId::kUpdatingArchive) ||
                                     (k == 2 && probe.calls[0].text == creating);
                AddRun stop{.paths = s.paths, .names = s.names, .password = "pw", .level = level,
                            .stop_at_call = static_cast<int>(k)};
                EXPECT_EQ(stop.run(s.old_path, test::write_temp_file("add-stop.zip", "")), ignored ? 0 : 3)
                    << s.names[2] << " level " << level << " call " << k << " '" << c.text << "'";
            }
        }
    }
}

TEST(AddEntries, AShortWriteAnywhereFailsAndTheOldArchiveStays) {
    for (const Scenario& s : scenarios()) {
        const std::string old_bytes = read_whole_file(s.old_path);
        // Both ciphers: AES entries write their field and code too.
        for (bool aes : {false, true}) {
            AddRun clean{.paths = s.paths, .names = s.names, .password = "pw", .aes = aes};
            ASSERT_EQ(clean.run(s.old_path, test::write_temp_file("add-fault.zip", ""), platform::FaultPlan{}), 0);
            ASSERT_GT(clean.counts.writes, 10u);
            for (uint64_t k = 1; k <= clean.counts.writes; ++k) {
                AddRun faulted{.paths = s.paths, .names = s.names, .password = "pw", .aes = aes};
                EXPECT_EQ(faulted.run(s.old_path, test::write_temp_file("add-fault.zip", ""),
                                      platform::FaultPlan{.short_write_at = k}),
                          2)
                    << s.names[2] << (aes ? " AES" : "") << " write " << k;
                ASSERT_TRUE(read_whole_file(s.old_path) == old_bytes);
            }
        }
        // A full disk from the first write on.
        AddRun full{.paths = s.paths, .names = s.names};
        EXPECT_EQ(full.run(s.old_path, test::write_temp_file("add-fault.zip", ""),
                           platform::FaultPlan{.short_write_at = 1, .persist = true}),
                  2);
    }
}

}  // namespace
}  // namespace oxv::zipwrite

namespace oxv::zipwrite {
namespace {

// Sets the pool's thread count for one scope.
struct Threads {
    explicit Threads(unsigned count) { set_compress_threads_for_testing(count); }
    ~Threads() { set_compress_threads_for_testing(0); }
};

// Sources for the pool: entries on both sides of the short-entry and
// whole-entry limits, one cut into several chunks (with noise and repeats
// across the cuts), many small ones, an empty one, a directory and a file
// that is not there.
struct PoolSources {
    std::vector<std::string> paths, names;
    std::vector<std::string> data;  // per path; empty for the directory and the missing file
};

PoolSources pool_sources() {
    PoolSources s;
    auto file = [&](const std::string& name, std::string bytes) {
        s.paths.push_back(test::write_temp_file("pool-" + name, bytes));
        s.names.push_back(name);
        s.data.push_back(std::move(bytes));
    };
    file("short.txt", sample(63));
    file("at-short.txt", sample(64));
    file("whole.bin", sample(kWholeEntryLimit, 3));
    file("just-over.bin", sample(kWholeEntryLimit + 1, 4));
    file("chunks.bin", sample(9 * kChunkSize + 12345, 5));
    file("empty.txt", "");
    s.paths.push_back(temp_dir("pool-dir"));
    s.names.push_back("dir");
    s.data.emplace_back();
    s.paths.push_back(test::write_temp_file("pool-gone.probe", "") + ".missing");
    s.names.push_back("gone.txt");
    s.data.emplace_back();
    for (int i = 0; i < 40; ++i) file("small-" + std::to_string(i) + ".txt", sample(1000 + 997 * i, 100 + i));
    return s;
}

// The archive, the callback calls and the records are the same on one
// thread, on two and on many; each entry holds its file, CRC and sizes
// checked by inflating it. On one thread nothing is compressed ahead, so
// that run is the reference the others are held to.
TEST(AddOnThePool, EveryThreadCountMakesTheSameArchiveAndCalls) {
    const PoolSources s = pool_sources();
    for (const char* password : {static_cast<const char*>(nullptr), "pw"}) {
        SCOPED_TRACE(password ? "encrypted" : "plain");
        std::string reference;
        std::vector<AddRun::Call> reference_calls;
        for (const unsigned threads : {1u, 2u, 8u}) {
            SCOPED_TRACE(threads);
            Threads pool(threads);
            AddRun run{.paths = s.paths, .names = s.names, .password = password};
            const std::string out = test::write_temp_file("pool-out.zip", "");
            ASSERT_EQ(run.run(empty_archive("pool-old.zip"), out), 0);
            EXPECT_FALSE(run.foreign_callback);
            const std::string bytes = read_whole_file(out);
            const Archive a = parse(bytes);
            ASSERT_EQ(a.entries.size(), s.paths.size() - 1);  // the missing file is skipped
            size_t entry = 0;
            for (size_t i = 0; i < s.paths.size(); ++i) {
                if (s.names[i] == "gone.txt") continue;
                const Entry& e = a.entries[entry++];
                EXPECT_EQ(e.name, s.names[i] == "dir" ? "dir/" : s.names[i]);
                if (s.names[i] != "dir") {
                    EXPECT_TRUE(contents(bytes, a, e, password) == s.data[i]) << e.name;
                }
            }
            ASSERT_EQ(run.added.size(), s.paths.size());
            if (reference.empty()) {
                reference = bytes;
                reference_calls = run.calls;
                continue;
            }
            ASSERT_EQ(run.calls.size(), reference_calls.size());
            for (size_t k = 0; k < run.calls.size(); ++k) {
                EXPECT_EQ(run.calls[k].done, reference_calls[k].done) << k;
                EXPECT_EQ(run.calls[k].text, reference_calls[k].text) << k;
            }
            // Encryption headers start with random bytes; without a password
            // every byte is the same.
            if (password == nullptr) {
                EXPECT_TRUE(bytes == reference);
            } else {
                EXPECT_EQ(bytes.size(), reference.size());
            }
        }
    }
}

// A large entry costs little for its cuts: within a thousandth of one zlib
// stream over the same data at the same level.
TEST(AddOnThePool, ChunksOfALargeEntryCostLittle) {
    const std::string text = sample(6 * kChunkSize, 11);
    AddRun run{.paths = {test::write_temp_file("pool-large.txt", text)}, .names = {"large.txt"}};
    const std::string out = test::write_temp_file("pool-large.zip", "");
    ASSERT_EQ(run.run(empty_archive("pool-large-old.zip"), out), 0);
    const double one_stream = static_cast<double>(test::deflate_raw(text, 6).size());
    EXPECT_LT(run.added[0].entry.compressed_size, one_stream * 1.001);
}

// A worker whose memory runs out fails the add (2) at whichever job it
// meets, and a stop at any call stops it (3), with the workers busy.
TEST(AddOnThePool, AFailedJobFailsTheAddAndAnyAnswerOfZeroStops) {
    Threads pool(4);
    const std::vector<std::string> paths = {test::write_temp_file("pool-f1.bin", sample(3 * kWholeEntryLimit, 21)),
                                            test::write_temp_file("pool-f2.txt", sample(70000, 22)),
                                            test::write_temp_file("pool-f3.txt", sample(300, 23))};
    const std::vector<std::string> names = {"f1", "f2", "f3"};
    const std::string old_path = test::write_temp_file("pool-f-old.zip", test::build_zip(old_plan()));
    // 12 chunks of the first file, one job each of the others.
    for (uint64_t job = 1; job <= 14; ++job) {
        fail_compress_job_for_testing(job);
        AddRun faulted{.paths = paths, .names = names};
        EXPECT_EQ(faulted.run(old_path, test::write_temp_file("pool-f.zip", "")), 2) << "job " << job;
    }
    fail_compress_job_for_testing(0);
    AddRun probe{.paths = paths, .names = names};
    ASSERT_EQ(probe.run(old_path, test::write_temp_file("pool-f.zip", "")), 0);
    for (size_t k = 3; k <= probe.calls.size(); k += 7) {
        AddRun stop{.paths = paths, .names = names, .stop_at_call = static_cast<int>(k)};
        EXPECT_EQ(stop.run(old_path, test::write_temp_file("pool-f.zip", "")), 3) << "call " << k;
        EXPECT_FALSE(stop.foreign_callback);
    }
}

}  // namespace
}  // namespace oxv::zipwrite

namespace oxv::zipwrite {
namespace {

void set_thread_knob(const char* value) {
#if defined(_WIN32)
    _putenv_s("OXV_THREADS", value);
#else
    setenv("OXV_THREADS", value, 1);
#endif
}

// OXV_THREADS caps the processor count; anything but a positive number is
// not taken.
TEST(AddOnThePool, TheEnvironmentCapsTheThreads) {
    set_thread_knob("");
    const unsigned all = compress_thread_count();
    ASSERT_GE(all, 1u);
    const struct {
        const char* value;
        unsigned expected;
    } cases[] = {{"1", 1}, {"2", std::min(all, 2u)}, {"100000", all}, {"0", all}, {"-3", all}, {"2x", all}};
    for (const auto& c : cases) {
        set_thread_knob(c.value);
        EXPECT_EQ(compress_thread_count(), c.expected) << c.value;
    }
    set_thread_knob("");
}

}  // namespace
}  // namespace oxv::zipwrite
