// Reading ZIP64: the extra field of central and local headers, the ZIP64
// end record used in full, counts that wrapped, and the listing's limits.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "fixtures/zip64_builder.h"
#include "fixtures/zip_builder.h"
#include "plugin/archive_handle.h"
#include "plugin/exports.h"
#include "plugin/result_codes.h"
#include "zipread/archive_reader.h"
#include "zipread/entry_stream.h"
#include "zipread/format.h"

namespace oxv::zip {
namespace {

using test::Zip64Archive;
using test::Zip64Entry;

// Writes `head`, then a hole up to `hole_end` (sparse where the file
// system allows), then `tail`; false with the reason when it cannot.
bool write_with_hole(const std::string& path, const std::string& head, uint64_t hole_end, const std::string& tail,
                     std::string& why) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    const bool head_written = std::fwrite(head.data(), 1, head.size(), f) == head.size();
    std::fclose(f);
    std::error_code ec;
    std::filesystem::resize_file(path, hole_end, ec);
    if (!head_written || ec) {
        why = ec.message();
        return false;
    }
    f = std::fopen(path.c_str(), "ab");
    if (f == nullptr) return false;
    const bool tail_written = std::fwrite(tail.data(), 1, tail.size(), f) == tail.size();
    std::fclose(f);
    return tail_written;
}

// Opens `path` through the exports and lists it: the handle, null when it
// does not open; `listed` is the listing's result.
ArchiveHandle* open_listed(const std::string& path, ArchiveInfoRecord& info, int32_t& listed) {
    if (OXV_Init(nullptr) != kOk) return nullptr;
    OpenRequest request{};
    request.path = path.c_str();
    ArchiveHandle* handle = nullptr;
    if (OXV_OpenArchive(&request, &handle) != kOk) return nullptr;
    listed = OXV_GetArchiveInfo(handle, &info);
    return handle;
}

struct Read {
    std::vector<std::string> names, data;
    int32_t status = kReaderOk;  // of the first entry that failed
};

// Every entry, through the reader and the entry stream, with the overlap
// check that extraction makes.
Read read_all(const std::string& bytes, bool& opened) {
    Read out;
    auto r = ArchiveReader::open(test::write_temp_file("zip64.zip", bytes).c_str());
    opened = static_cast<bool>(r);
    if (!r) return out;
    const EntryExtents* extents = r->entry_extents();
    for (uint64_t i = 0; i < r->entry_count(); ++i) {
        int32_t status = i == 0 ? r->go_to_first_entry() : r->go_to_next_entry();
        if (status == kReaderOk) status = open_entry(r.get(), extents);
        std::string data;
        unsigned char block[kEntryBlockSize];
        for (int32_t n = 1; status == kReaderOk && n > 0;) {
            n = read_entry(r.get(), block, sizeof block, nullptr);
            if (n < 0) status = n;
            if (n > 0) data.append(reinterpret_cast<char*>(block), static_cast<size_t>(n));
        }
        if (status == kReaderOk) status = close_entry(r.get());
        if (status != kReaderOk) {
            out.status = status;
            return out;
        }
        out.names.emplace_back(r->current_name());
        out.data.push_back(data);
    }
    return out;
}

Zip64Archive two_entries(unsigned central, unsigned local = 0) {
    Zip64Archive a;
    a.entries = {Zip64Entry{.name = "first.txt", .data = std::string(700, 'f'), .central = central, .local = local},
                 Zip64Entry{.name = "second.txt", .data = "second entry", .central = central, .local = local}};
    a.comment = "ZIP64";
    return a;
}

TEST(Zip64Read, ForcedRecordsListAndExtract) {
    struct Case {
        const char* what;
        Zip64Archive archive;
    };
    Zip64Archive leading = two_entries(test::kZ64All, test::kZ64Sizes);
    leading.leading = std::string(5000, 'S');  // a self-extractor in front
    Zip64Archive classic_too = two_entries(test::kZ64Offset);
    classic_too.saturate_end = false;  // some zippers fill both records
    Zip64Archive extensible = two_entries(test::kZ64Sizes);
    extensible.extensible_data = 30;
    Zip64Archive other_extra = two_entries(test::kZ64Offset | test::kZ64Disk);
    for (Zip64Entry& e : other_extra.entries) e.other_extra = std::string("UT\x05\x00\x01\x00\x00\x00\x00", 9);
    Zip64Archive descriptors = two_entries(test::kZ64Sizes, test::kZ64Sizes);
    for (Zip64Entry& e : descriptors.entries) e.descriptor64 = true;
    const Case cases[] = {
        {"every central field left to ZIP64", two_entries(test::kZ64All)},
        {"sizes only, local field too", two_entries(test::kZ64Sizes, test::kZ64Sizes)},
        {"the offset only", two_entries(test::kZ64Offset)},
        {"the compressed size only", two_entries(test::kZ64Compressed)},
        {"behind leading data", leading},
        {"classic record filled too", classic_too},
        {"record with extensible data", extensible},
        {"ZIP64 field behind another", other_extra},
        {"64-bit data descriptors", descriptors},
    };
    for (const Case& c : cases) {
        bool opened = false;
        const Read got = read_all(test::build_zip64(c.archive), opened);
        ASSERT_TRUE(opened) << c.what;
        EXPECT_EQ(got.status, kReaderOk) << c.what;
        ASSERT_EQ(got.names.size(), 2u) << c.what;
        EXPECT_EQ(got.names[1], "second.txt") << c.what;
        EXPECT_EQ(got.data[0], std::string(700, 'f')) << c.what;
        EXPECT_EQ(got.data[1], "second entry") << c.what;
    }
}

TEST(Zip64Read, DamagedRecordsAreRefused) {
    struct Case {
        const char* what;
        Zip64Archive archive;
        bool opens;  // else no archive at all
    };
    Zip64Archive wrong_locator = two_entries(0);
    wrong_locator.locator_offset = 12345;  // the record right before it is still found
    Zip64Archive wrong_locator_far = wrong_locator;
    wrong_locator_far.extensible_data = 8;  // and now it is not: saturated classic values
    Zip64Archive outside = two_entries(0);
    outside.locator_offset = 1ull << 40;
    outside.extensible_data = 8;
    Zip64Archive cut = two_entries(0);
    cut.cut_record = 10;
    Zip64Archive too_many = two_entries(0);
    too_many.record_entries = 1000;
    Zip64Archive short_field = two_entries(test::kZ64All);
    short_field.entries[1].central_value_size = 16;  // three fields saturated, two values
    const Case cases[] = {
        {"locator with a wrong offset", wrong_locator, true},
        {"locator with a wrong offset, record elsewhere", wrong_locator_far, false},
        {"record pointed at outside the file", outside, false},
        {"record cut short", cut, false},
        {"record counting more entries than its directory holds", too_many, false},
        {"ZIP64 field too short for its saturated fields", short_field, true},
    };
    for (const Case& c : cases) {
        bool opened = false;
        const Read got = read_all(test::build_zip64(c.archive), opened);
        ASSERT_EQ(opened, c.opens) << c.what;
        if (!opened) continue;
        if (c.archive.entries[1].central_value_size) {
            EXPECT_EQ(got.status, kReaderBadArchive) << c.what;
            EXPECT_EQ(got.names.size(), 1u) << c.what;
        } else {
            EXPECT_EQ(got.status, kReaderOk) << c.what;
            EXPECT_EQ(got.names.size(), 2u) << c.what;
        }
    }
}

TEST(Zip64Read, SaturatedFieldWithoutZip64FieldStandsAsItIs) {
    // Writers before ZIP64 stored such values as they were: the offset of
    // 0xFFFFFFFF lies beyond this small file, so the entry cannot open, but
    // the header itself is read.
    test::ArchivePlan plan;
    plan.entries = {test::EntryPlan{.name = "a", .data = "abc"}};
    std::string bytes = test::build_zip(plan);
    const size_t central = bytes.size() - 22 - 46 - 1;
    bytes.replace(central + 42, 4, "\xFF\xFF\xFF\xFF");
    auto r = ArchiveReader::open(test::write_temp_file("saturated.zip", bytes).c_str());
    ASSERT_TRUE(r);
    ASSERT_TRUE(r->current_valid());
    EXPECT_EQ(r->current_local_header_offset(), 0xFFFFFFFFu);
}

// A directory of more than 65,535 entries behind a classic record whose
// count wrapped, as some zippers write them: every entry is listed.
TEST(Zip64Read, WrappedCountIsReadToTheDirectoryEnd) {
    test::ArchivePlan plan;
    constexpr uint32_t kEntries = 65536 + 3;
    plan.entries.reserve(kEntries);
    for (uint32_t i = 0; i < kEntries; ++i) plan.entries.push_back(test::EntryPlan{.name = std::to_string(i)});
    plan.entries.back().data = "last";
    const std::string bytes = test::build_zip(plan);  // counts 3, in 16 bits
    auto r = ArchiveReader::open(test::write_temp_file("wrapped.zip", bytes).c_str());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->entry_count(), kEntries);
    for (uint32_t i = 1; i < kEntries; ++i) ASSERT_EQ(r->go_to_next_entry(), kReaderOk) << i;
    EXPECT_EQ(r->current_name(), "65538");
    EXPECT_EQ(r->go_to_next_entry(), kReaderEndOfList);

    // A count that wrapped only by the directory's room but not by what it
    // holds stays as it is: headers that do not fill the directory exactly.
    std::string padded = bytes;
    const size_t end = padded.size() - 22;
    padded.insert(end, std::string(66000 * 46, '\0'));
    const uint32_t cd_size = zip::load_u32(reinterpret_cast<const unsigned char*>(padded.data()) + padded.size() - 10);
    const uint32_t grown = cd_size + 66000 * 46;
    padded.replace(padded.size() - 10, 4, std::string(reinterpret_cast<const char*>(&grown), 4));
    auto p = ArchiveReader::open(test::write_temp_file("padded.zip", padded).c_str());
    ASSERT_TRUE(p);
    EXPECT_EQ(p->entry_count(), 3u);
}

TEST(Zip64Read, ManyEntriesThroughZip64Records) {
    Zip64Archive a;
    constexpr uint32_t kEntries = 70000;
    a.entries.reserve(kEntries);
    for (uint32_t i = 0; i < kEntries; ++i) a.entries.push_back(Zip64Entry{.name = std::to_string(i)});
    a.entries.back().data = "last";
    const std::string path = test::write_temp_file("many64.zip", test::build_zip64(a));
    ArchiveInfoRecord info{};
    int32_t listed = 0;
    ArchiveHandle* handle = open_listed(path, info, listed);
    ASSERT_NE(handle, nullptr);
    ASSERT_EQ(listed, kOk);
    ASSERT_EQ(info.count, static_cast<int32_t>(kEntries));
    EXPECT_STREQ(info.entries[kEntries - 1].name, "69999");
    EXPECT_EQ(info.entries[kEntries - 1].uncompressed_size, 4u);
    std::vector<unsigned char> memory(8, 0);
    DecodeRequest decode{};
    decode.output_buffer = memory.data();
    EXPECT_EQ(OXV_FileDecode(handle, &info.entries[kEntries - 1], &decode), kOk);
    EXPECT_EQ(std::string(memory.begin(), memory.begin() + 4), "last");
    OXV_CloseArchive(handle);
}

// The host counts entries in a signed 32-bit value: an archive that says it
// holds more is refused before any record is made. The file is sparse: its
// directory is a hole of 100 GB.
TEST(Zip64Read, CountBeyondTheHostsIsRefused) {
    constexpr uint64_t kEntries = 0x80000000ull;
    constexpr uint64_t kDirectory = kEntries * 46;
    const std::string path = test::write_temp_file("huge-count.zip", "");
    std::string tail = "PK\6\6";
    auto put = [&tail](uint64_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) tail.push_back(static_cast<char>(v >> (8 * i)));
    };
    put(44, 8); put(45, 2); put(45, 2); put(0, 4); put(0, 4);
    put(kEntries, 8); put(kEntries, 8); put(kDirectory, 8); put(0, 8);
    tail += "PK\6\7"; put(0, 4); put(kDirectory, 8); put(1, 4);
    tail += "PK\5\6"; put(0, 4); put(0xFFFF, 2); put(0xFFFF, 2); put(0xFFFFFFFF, 4); put(0xFFFFFFFF, 4); put(0, 2);
    std::string why;
    if (!write_with_hole(path, "", kDirectory, tail, why)) GTEST_SKIP() << "no sparse file of 100 GB here: " << why;
    ArchiveInfoRecord info{};
    int32_t listed = 0;
    ArchiveHandle* handle = open_listed(path, info, listed);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(listed, kNoEntryCount);
    OXV_CloseArchive(handle);
    std::filesystem::remove(path);
}


#if !defined(_WIN32)
// An entry of more than 4 GiB (sparse: its data is a hole of zeros; natively
// only, under wine it would be written out) lists with sizes clamped to
// 0xFFFFFFFF and extracts whole into a file, its CRC checked; progress counts
// in units of 2 bytes here, done and total within 32 bits and meeting at the
// end.
TEST(Zip64Read, AnEntryBeyondFourGibibytesExtractsWholeIntoAFile) {
    constexpr uint64_t kSize = (uint64_t{1} << 32) + (1 << 20);
    const std::string zeros(1 << 20, '\0');
    uint32_t crc = 0;
    for (uint64_t left = kSize; left > 0; left -= zeros.size())
        crc = static_cast<uint32_t>(::crc32(crc, reinterpret_cast<const Bytef*>(zeros.data()), zeros.size()));
    std::string head = "PK\3\4";
    auto put = [](std::string& s, uint64_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) s.push_back(static_cast<char>(v >> (8 * i)));
    };
    const std::string name = "big.bin";
    put(head, 45, 2); put(head, 0, 2); put(head, 0, 2); put(head, 0x50216000, 4); put(head, crc, 4);
    put(head, 0xFFFFFFFF, 4); put(head, 0xFFFFFFFF, 4); put(head, name.size(), 2); put(head, 20, 2);
    head += name;
    put(head, 1, 2); put(head, 16, 2); put(head, kSize, 8); put(head, kSize, 8);
    std::string tail = "PK\1\2";
    put(tail, 45, 2); put(tail, 45, 2); put(tail, 0, 2); put(tail, 0, 2); put(tail, 0x50216000, 4); put(tail, crc, 4);
    put(tail, 0xFFFFFFFF, 4); put(tail, 0xFFFFFFFF, 4); put(tail, name.size(), 2); put(tail, 20, 2);
    put(tail, 0, 2); put(tail, 0, 2); put(tail, 0, 2); put(tail, 0, 4); put(tail, 0, 4);
    tail += name;
    put(tail, 1, 2); put(tail, 16, 2); put(tail, kSize, 8); put(tail, kSize, 8);
    const uint64_t directory = head.size() + kSize, directory_size = tail.size();
    const uint64_t record = directory + directory_size;
    tail += "PK\6\6";
    put(tail, 44, 8); put(tail, 45, 2); put(tail, 45, 2); put(tail, 0, 4); put(tail, 0, 4);
    put(tail, 1, 8); put(tail, 1, 8); put(tail, directory_size, 8); put(tail, directory, 8);
    tail += "PK\6\7"; put(tail, 0, 4); put(tail, record, 8); put(tail, 1, 4);
    tail += "PK\5\6"; put(tail, 0, 4); put(tail, 1, 2); put(tail, 1, 2); put(tail, directory_size, 4);
    put(tail, 0xFFFFFFFF, 4); put(tail, 0, 2);
    const std::string path = test::write_temp_file("big-entry.zip", "");
    std::string why;
    ASSERT_TRUE(write_with_hole(path, head, directory, tail, why)) << why;
    ArchiveInfoRecord info{};
    int32_t listed = 0;
    ArchiveHandle* handle = open_listed(path, info, listed);
    ASSERT_NE(handle, nullptr);
    ASSERT_EQ(listed, kOk);
    ASSERT_EQ(info.count, 1);
    EXPECT_EQ(info.entries[0].uncompressed_size, 0xFFFFFFFFu);
    EXPECT_EQ(info.entries[0].compressed_size, 0xFFFFFFFFu);
    struct Reports {
        uint32_t calls = 0, last_done = 0, total = 0;
        bool monotonic = true, one_total = true;
    } reports;
    DecodeRequest decode{};
    decode.output_path = "/dev/null";
    decode.user = &reports;
    decode.progress = [](void* user, uint32_t done, uint32_t total) -> int32_t {
        auto* r = static_cast<Reports*>(user);
        r->monotonic = r->monotonic && done >= r->last_done && done <= total;
        r->one_total = r->one_total && (r->calls == 0 || total == r->total);
        r->last_done = done;
        r->total = total;
        ++r->calls;
        return 1;
    };
    // 0 only when every byte came and the CRC matched.
    EXPECT_EQ(OXV_FileDecode(handle, &info.entries[0], &decode), kOk);
    EXPECT_EQ(reports.calls, kSize / kEntryBlockSize);
    EXPECT_TRUE(reports.monotonic);
    EXPECT_TRUE(reports.one_total);
    EXPECT_EQ(reports.total, static_cast<uint32_t>(kSize >> 1));
    EXPECT_EQ(reports.last_done, reports.total);
    OXV_CloseArchive(handle);
    std::filesystem::remove(path);
}
#endif

}  // namespace
}  // namespace oxv::zip
