#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixtures/ppmd_encoder.h"
#include "fixtures/zip_builder.h"
#include "zipread/recovery.h"

namespace oxv::zip {
namespace {

using test::ArchivePlan;
using test::EntryPlan;

RecoveredEntries recover(const std::string& name, const std::string& bytes,
                         const RecoveryLimits& limits = kRecoveryLimits) {
    BufferedFile file;
    RecoveredEntries out;
    EXPECT_TRUE(file.attach(platform::File::open_read(test::write_temp_file(name, bytes).c_str())));
    EXPECT_TRUE(recover_entries(file, out, kNoDirectory, limits));
    return out;
}

using test::streamed;

// Where each entry the walk found ends with its descriptor: where the next
// one's local header starts, the last one's where the unused tail does.
std::vector<uint64_t> entry_ends(const RecoveredEntries& r, uint64_t file_size) {
    std::vector<uint64_t> ends;
    for (size_t i = 0; i < r.entries.size(); ++i)
        ends.push_back(i + 1 < r.entries.size() ? r.entries[i + 1].local_header_offset : file_size - r.unused_tail);
    return ends;
}

uint64_t descriptor_size(EntryPlan::Descriptor d) {
    return d == EntryPlan::Descriptor::kSigned ? 16 : d == EntryPlan::Descriptor::kUnsigned ? 12 : 0;
}

// Repeatable filler whose bytes run from seed to seed + 22. The i / 13 term shifts the pattern
// slowly, so it is not a plain 23-byte cycle: text(3, 'a') is "aho" from the steps 0, 7 and 14,
// and i = 13 gives (91 + 1) % 23 = 0, an 'a' again.
std::string text(size_t n, char seed) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += static_cast<char>(seed + (i * 7 + i / 13) % 23);
    return s;
}

// An extra record: ID, size, value.
std::string record(uint16_t id, const std::string& value) {
    std::string r;
    for (const uint32_t v : {uint32_t{id}, static_cast<uint32_t>(value.size())}) {
        r += static_cast<char>(v & 0xFF);
        r += static_cast<char>(v >> 8);
    }
    return r + value;
}

std::string u64(uint64_t v) {
    std::string s;
    for (int i = 0; i < 8; ++i) s += static_cast<char>(v >> (8 * i));
    return s;
}

// A local header becomes an entry through the codec: its sizes from its
// ZIP64 field where it saturates them (the two sizes only), the places of
// the records an entry keeps, and a refusal where no size can be trusted.
TEST(Recovery, LocalHeadersBecomeEntriesThroughTheCodec) {
    constexpr uint32_t kMark = 0xFFFFFFFF;
    const std::string zip64 = record(0x0001, u64(5000000000) + u64(4000000000));
    const std::string other = record(0x5455, std::string(5, 't'));
    struct Case {
        const char* what;
        uint32_t compressed, uncompressed;
        uint16_t flags;
        std::string extra;
        bool taken;
        uint64_t want_compressed, want_uncompressed;
        uint16_t zip64_at, unicode_path_at, aes_at;
    };
    constexpr uint16_t kNo = Entry::kNoRecord;
    const Case cases[] = {
        {"plain sizes", 10, 20, 0, "", true, 10, 20, kNo, kNo, kNo},
        {"saturated sizes from the ZIP64 field behind another record", kMark, kMark, 0, other + zip64, true,
         4000000000, 5000000000, 9, kNo, kNo},
        {"saturated sizes without a field", kMark, kMark, 0, other, false, 0, 0, kNo, kNo, kNo},
        {"a field too short for both sizes", kMark, kMark, 0, record(0x0001, u64(7)), false, 0, 0, kNo, kNo, kNo},
        {"sizes beyond any file", kMark, kMark, 0, record(0x0001, u64(1) + u64(uint64_t{1} << 63)), false, 0, 0,
         kNo, kNo, kNo},
        {"with a descriptor the sizes wait for the data's end", kMark, kMark, 8, "", true, kMark, kMark, kNo, kNo,
         kNo},
        {"the Unicode Path and AES records found", 10, 20, 1,
         other + record(kUnicodePathExtraId, std::string("\x01\0\0\0\0n", 6)) + record(kAesExtraId, std::string("\x02\0AE\x03\x08\0", 7)),
         true, 10, 20, kNo, 9, 19},
    };
    for (const Case& c : cases) {
        LocalHeader h;
        h.version_needed = 45;
        h.flags = c.flags;
        h.method = 8;
        h.dos_time = 0x12345678;
        h.crc32 = 0xCAFEF00D;
        h.compressed_size = c.compressed;
        h.uncompressed_size = c.uncompressed;
        h.name_length = 1;
        h.extra_length = static_cast<uint16_t>(c.extra.size());
        Entry e;
        const auto* extra = reinterpret_cast<const unsigned char*>(c.extra.data());
        ASSERT_EQ(parse_local_header(h, extra, 1234, e), c.taken) << c.what;
        if (!c.taken) continue;
        EXPECT_EQ(e.origin, Entry::Origin::kLocalHeader) << c.what;
        EXPECT_EQ(e.local_header_offset, 1234u) << c.what;
        EXPECT_EQ(e.compressed_size, c.want_compressed) << c.what;
        EXPECT_EQ(e.uncompressed_size, c.want_uncompressed) << c.what;
        EXPECT_EQ(e.zip64_at, c.zip64_at) << c.what;
        EXPECT_EQ(e.unicode_path_at, c.unicode_path_at) << c.what;
        EXPECT_EQ(e.aes_at, c.aes_at) << c.what;
        EXPECT_EQ(e.crc32, 0xCAFEF00Du) << c.what;
        EXPECT_EQ(e.dos_time, 0x12345678u) << c.what;
        EXPECT_EQ(e.extra_length, c.extra.size()) << c.what;
        // Nothing of the maker or the attributes is known from a local header.
        EXPECT_EQ(e.version_made_by, 0u) << c.what;
        EXPECT_EQ(e.external_attributes, 0u) << c.what;
    }
}

// Every kind of entry end the walk finds: sizes in the header, Deflate
// decoded to its end, stored data up to its descriptor, with and without
// the descriptor's signature, and an empty entry.
ArchivePlan mixed_archive() {
    ArchivePlan plan;
    // The stub holds a local header signature with text behind it. The walk must reject it by its
    // fields and go on to the real first header, which starts right after the stub.
    plan.leading = "MZ stub \x50\x4B\x03\x04 not a header";
    plan.entries = {
        EntryPlan{.name = "a.txt", .data = text(3000, 'a'), .deflate = true},
        streamed(EntryPlan{.name = "b.txt", .data = text(5000, 'b'), .deflate = true}),
        streamed(EntryPlan{.name = "c.bin", .data = text(700, 'c')}),
        streamed(EntryPlan{.name = "d.txt", .data = text(900, 'd'), .deflate = true},
                 EntryPlan::Descriptor::kUnsigned),
        streamed(EntryPlan{.name = "e.bin", .data = text(400, 'e')}, EntryPlan::Descriptor::kUnsigned),
        streamed(EntryPlan{.name = "empty", .data = ""}),
        EntryPlan{.name = "f.bin", .data = text(100, 'f')},
    };
    return plan;
}

TEST(Recovery, FindsEveryEntryOfAWholeArchiveWithItsValues) {
    const ArchivePlan plan = mixed_archive();
    const std::string bytes = test::build_zip(plan);
    const RecoveredEntries r = recover("whole.zip", bytes);
    ASSERT_TRUE(r.header_found);
    ASSERT_EQ(r.entries.size(), plan.entries.size());
    uint64_t at = plan.leading.size();
    for (size_t i = 0; i < plan.entries.size(); ++i) {
        const EntryPlan& p = plan.entries[i];
        const Entry& e = r.entries[i];
        const std::string data = p.deflate ? test::deflate_raw(p.data) : p.data;
        EXPECT_EQ(e.origin, Entry::Origin::kLocalHeader) << p.name;
        EXPECT_EQ(e.local_header_offset, at) << p.name;
        EXPECT_EQ(e.central_offset, at) << p.name;
        // Name and extra field come with the entry, as the header holds them.
        EXPECT_EQ(r.bytes.name(e), p.name);
        EXPECT_EQ(e.extra_length, 0u) << p.name;
        EXPECT_EQ(e.comment_length, 0u) << p.name;
        // Only an empty entry whose name ends in a slash is a folder.
        EXPECT_EQ(e.external_attributes, 0u) << p.name;
        EXPECT_EQ(e.crc32, test::crc32_of(p.data)) << p.name;
        EXPECT_EQ(e.uncompressed_size, p.data.size()) << p.name;
        EXPECT_EQ(e.compressed_size, data.size()) << p.name;
        EXPECT_EQ(e.method, p.deflate ? 8u : 0u);
        EXPECT_EQ(e.flags, p.flags | (p.descriptor != EntryPlan::Descriptor::kNone ? 8u : 0u));
        EXPECT_EQ(e.dos_time, p.dos_time);
        at = e.extra_offset() + e.extra_length + data.size() + descriptor_size(p.descriptor);
    }
    // The directory and end record held no entry.
    EXPECT_EQ(r.unused_tail, bytes.size() - at);
    EXPECT_EQ(bytes.substr(at, 4), "PK\x01\x02");
}

// Cut at every byte: exactly the entries whose header, data and descriptor
// lie whole in front of the cut are found, and the rest counts as unused.
TEST(Recovery, ArchiveCutAnywhereGivesTheWholeEntriesInFront) {
    const std::string bytes = test::build_zip(mixed_archive());
    const RecoveredEntries whole = recover("whole.zip", bytes);
    const std::vector<uint64_t> ends = entry_ends(whole, bytes.size());
    for (size_t cut = 0; cut <= bytes.size(); ++cut) {
        const RecoveredEntries r = recover("cut.zip", bytes.substr(0, cut));
        size_t expected = 0;
        while (expected < ends.size() && ends[expected] <= cut) ++expected;
        ASSERT_EQ(r.entries.size(), expected) << "cut at " << cut;
        const uint64_t last = expected > 0 ? ends[expected - 1] : whole.entries[0].local_header_offset;
        if (r.header_found) {
            EXPECT_EQ(r.unused_tail, cut - last) << "cut at " << cut;
        }
        EXPECT_EQ(r.header_found, cut >= whole.entries[0].name_offset() + 5) << "cut at " << cut;
    }
}

struct HostileCase {
    const char* what;
    std::vector<EntryPlan> entries;
    // Counts the entries up to the point where the walk ends. A good entry behind a damaged one is
    // not looked for, so a, damaged s, t gives 1 and not 2.
    size_t expected;
};

TEST(Recovery, HostileAndDamagedArchivesEndTheWalkWhereTheyMust) {
    const std::string page = text(2000, 'p');
    // Stored data holding what looks like a descriptor of the bytes in
    // front of it, but with a CRC that does not match, or followed by
    // neither header nor end: the scan goes past it to the real one.
    std::string fake_crc = page.substr(0, 100);
    fake_crc += std::string("PK\x07\x08", 4) + std::string(4, '\x11') + std::string("\x64\0\0\0\x64\0\0\0", 8) + "PK\x03\x04";
    std::string fake_follow = page.substr(0, 100);
    {
        const uint32_t crc = test::crc32_of(fake_follow);
        std::string d("PK\x07\x08", 4);
        for (int i = 0; i < 4; ++i) d += static_cast<char>(crc >> (8 * i));
        d += std::string("\x64\0\0\0\x64\0\0\0", 8);
        fake_follow += d + "garbage";
    }
    const std::string inner = test::build_zip(ArchivePlan{.entries = {EntryPlan{.name = "inner", .data = page}}});
    const std::string streamed_inner = test::build_zip(ArchivePlan{
        .entries = {streamed(EntryPlan{.name = "i1", .data = page}), streamed(EntryPlan{.name = "i2", .data = page})}});
    const std::vector<HostileCase> cases = {
        {"descriptor with a wrong CRC inside stored data",
         {streamed(EntryPlan{.name = "s", .data = fake_crc}), EntryPlan{.name = "t", .data = page}}, 2},
        {"matching descriptor inside stored data not followed by a header",
         {streamed(EntryPlan{.name = "s", .data = fake_follow}), EntryPlan{.name = "t", .data = page}}, 2},
        {"a stored descriptor that lies about the CRC ends the walk",
         {EntryPlan{.name = "a", .data = page}, streamed(EntryPlan{.name = "s", .data = page, .crc = 1234}),
          EntryPlan{.name = "t", .data = page}}, 1},
        {"a Deflate descriptor that lies about the size ends the walk",
         {EntryPlan{.name = "a", .data = page},
          streamed(EntryPlan{.name = "d", .data = page, .uncompressed_size = 5, .deflate = true}),
          EntryPlan{.name = "t", .data = page}}, 1},
        {"damaged Deflate data ends the walk",
         {EntryPlan{.name = "a", .data = page}, streamed(EntryPlan{.name = "d", .data = "\xff\xff\xff\xff", .method = 8})},
         1},
        {"an archive inside a stored entry is skipped over, not listed",
         {EntryPlan{.name = "outer.zip", .data = inner}, EntryPlan{.name = "t", .data = page}}, 2},
        {"a streamed archive inside a streamed stored entry: its descriptors count its own data",
         {streamed(EntryPlan{.name = "outer.zip", .data = streamed_inner}), EntryPlan{.name = "t", .data = page}}, 2},
        {"encrypted data with a descriptor shows no end",
         {EntryPlan{.name = "a", .data = page}, streamed(EntryPlan{.name = "x", .data = page, .password = "pw"})}, 1},
        {"Implode with a descriptor marks no end",
         {EntryPlan{.name = "a", .data = page}, streamed(EntryPlan{.name = "i", .data = page, .method = 6})}, 1},
        {"a header with sizes beyond the file ends the walk",
         {EntryPlan{.name = "a", .data = page}, EntryPlan{.name = "big", .data = page, .local_compressed_size = 0x7FFFFFFF}},
         1},
        {"a header of an unknown method ends the walk",
         {EntryPlan{.name = "a", .data = page}, EntryPlan{.name = "m", .data = page, .method = 77}}, 1},
        {"a header without a name ends the walk",
         {EntryPlan{.name = "a", .data = page}, EntryPlan{.name = "", .data = page}}, 1},
        {"a damaged signature ends the walk",
         {EntryPlan{.name = "a", .data = page}, EntryPlan{.name = "b", .data = page, .local_signature = 0x04034B51}}, 1},
    };
    for (const HostileCase& c : cases) {
        const std::string bytes = test::build_zip(ArchivePlan{.entries = c.entries});
        const RecoveredEntries r = recover("hostile.zip", bytes);
        EXPECT_EQ(r.entries.size(), c.expected) << c.what;
        for (const uint64_t end : entry_ends(r, bytes.size())) EXPECT_LE(end, bytes.size()) << c.what;
        for (const Entry& e : r.entries)
            EXPECT_LE(e.extra_offset() + e.extra_length + e.compressed_size, bytes.size()) << c.what;
    }
}

TEST(Recovery, FilesWithoutALocalHeaderThatPassesTheCheck) {
    // In turn: nothing at all, a bare signature, no signature, an end record alone, and a full
    // 30-byte header with a 4-byte name whose version field, 0x63 = 99, is what rules it out. All
    // must leave the whole file counted as unused.
    for (const std::string& bytes :
         {std::string(), std::string("PK\x03\x04", 4), std::string(5000, 'x'), std::string("PK\x05\x06") + std::string(18, '\0'),
          // A header of version 9.9 is no zipper's.
          std::string("PK\x03\x04\x63\x00", 6) + std::string(20, '\0') + std::string("\x04\0\0\0name", 8)}) {
        const RecoveredEntries r = recover("none.zip", bytes);
        EXPECT_FALSE(r.header_found);
        EXPECT_TRUE(r.entries.empty());
        EXPECT_EQ(r.unused_tail, bytes.size());
    }
    // Only the start of the file is searched for the first header.
    const std::string archive = test::build_zip(ArchivePlan{.entries = {EntryPlan{.name = "a", .data = "x"}}});
    // A header starting 100 bytes before the search limit is found, one starting exactly at the
    // limit is not.
    EXPECT_EQ(recover("near.zip", std::string(kFirstHeaderSearch - 100, 'L') + archive).entries.size(), 1u);
    EXPECT_FALSE(recover("far.zip", std::string(kFirstHeaderSearch, 'L') + archive).header_found);
}

// Deflate entries with descriptors are found by one call of the whole-buffer
// inflater where they fit its limits, by streaming where not: a small one,
// one whose data runs past the first read (four times the last entry's), and
// one whose output passes the limit.
TEST(Recovery, DeflateEntriesWithDescriptorsOfEverySize) {
    std::string noise(400000, '\0');
    uint32_t x = 1;
    // A fixed generator, so each run gets the same bytes. Taking the top 8 bits of the wrapping
    // 32-bit state gives data that Deflate can hardly shrink, which keeps the second entry's
    // packed size large.
    for (char& c : noise) c = static_cast<char>((x = x * 1103515245 + 12345) >> 24);
    // The third page is 5 MiB of output from well-packing text, so it is the output and not the
    // input that gets large there.
    const std::vector<std::string> pages = {text(1000, 'a'), noise, text(5u << 20, 'b'), text(3000, 'c')};
    ArchivePlan plan;
    for (size_t i = 0; i < pages.size(); ++i)
        plan.entries.push_back(streamed(EntryPlan{.name = "p" + std::to_string(i), .data = pages[i], .deflate = true}));
    const RecoveredEntries r = recover("deflate-sizes.zip", test::build_zip(plan));
    ASSERT_EQ(r.entries.size(), pages.size());
    for (size_t i = 0; i < pages.size(); ++i) {
        EXPECT_EQ(r.entries[i].uncompressed_size, pages[i].size()) << i;
        EXPECT_EQ(r.entries[i].crc32, test::crc32_of(pages[i])) << i;
    }
    // Guards the test itself: if the noise packed well, the second entry would fit the first read
    // and the streaming path would go untested.
    EXPECT_GT(r.entries[1].compressed_size, 4 * r.entries[0].compressed_size + (64u << 10));
}

// A Zstandard entry ends where its last frame does: the decoder stops at a
// frame's end, and a frame (or a skippable one) right behind it is the
// entry's too.
TEST(Recovery, ZstandardEntriesWithADescriptorEndWhereTheirFramesDo) {
    const std::string page = text(70000, 'q');
    // A skippable frame: 4 bytes of magic, a little-endian length of 3 and the 3 bytes "abc", 11
    // in all. It adds to the packed size but nothing to the output.
    const std::string skippable = std::string("\x5A\x2A\x4D\x18\x03\0\0\0abc", 11);
    const struct {
        const char* what;
        std::string frames;
    } cases[] = {
        {"one frame", test::zstd_raw_frame(page)},
        {"two frames", test::zstd_raw_frame(page.substr(0, 1000)) + test::zstd_raw_frame(page.substr(1000))},
        {"a skippable frame between", test::zstd_raw_frame(page.substr(0, 5)) + skippable +
                                          test::zstd_raw_frame(page.substr(5))},
    };
    for (const auto& c : cases) {
        for (const auto descriptor : {EntryPlan::Descriptor::kSigned, EntryPlan::Descriptor::kUnsigned}) {
            SCOPED_TRACE(c.what);
            // The data is already packed, so the size and CRC of the unpacked page are given by
            // hand for the descriptor to carry.
            const EntryPlan zstd{.name = "z", .data = c.frames, .method = kMethodZstandard,
                                 .uncompressed_size = static_cast<uint32_t>(page.size()), .crc = test::crc32_of(page)};
            const std::string bytes = test::build_zip(ArchivePlan{
                .entries = {EntryPlan{.name = "a", .data = "x"}, streamed(zstd, descriptor), EntryPlan{.name = "t", .data = "y"}}});
            const RecoveredEntries r = recover("zstd.zip", bytes);
            ASSERT_EQ(r.entries.size(), 3u);
            // Counts all frames, the skippable one too. Stopping after the first would give a
            // shorter size and a descriptor that does not match.
            EXPECT_EQ(r.entries[1].compressed_size, c.frames.size());
            EXPECT_EQ(r.entries[1].uncompressed_size, page.size());
            EXPECT_EQ(r.entries[1].crc32, test::crc32_of(page));
        }
    }
}

// A PPMd entry with a descriptor ends at its end mark (as 7-Zip writes
// it), small and large models alike; one without the mark has no end to
// find, and the walk stops in front of it.
TEST(Recovery, PpmdEntriesWithADescriptorEndAtTheirEndMark) {
    const std::string page = text(60000, 'p');
    for (const test::PpmdOptions& o : {test::PpmdOptions{6, 16, 0, true}, test::PpmdOptions{16, 1, 1, true},
                                       test::PpmdOptions{4, 2, 0, false}}) {
        SCOPED_TRACE("order " + std::to_string(o.order) + (o.end_mark ? "" : ", no end mark"));
        const std::string data = test::ppmd_of(page, o);
        const EntryPlan ppmd{.name = "m", .data = data, .method = kMethodPpmd,
                             .uncompressed_size = static_cast<uint32_t>(page.size()), .crc = test::crc32_of(page)};
        const RecoveredEntries r = recover("ppmd.zip", test::build_zip(ArchivePlan{
            .entries = {EntryPlan{.name = "a", .data = "x"}, streamed(ppmd), EntryPlan{.name = "t", .data = "y"}}}));
        if (!o.end_mark) {
            EXPECT_EQ(r.entries.size(), 1u);
            continue;
        }
        ASSERT_EQ(r.entries.size(), 3u);
        EXPECT_EQ(r.entries[1].compressed_size, data.size());
        EXPECT_EQ(r.entries[1].uncompressed_size, page.size());
        EXPECT_EQ(r.entries[1].crc32, test::crc32_of(page));
    }
}

// A ZIP64 descriptor: the local header's ZIP64 field says the sizes are 64
// bits wide, so the 24-byte form is matched.
TEST(Recovery, Zip64DescriptorsOfStoredAndDeflateEntries) {
    // Stored data is searched for its descriptor while Deflate data is decoded to its end, so both
    // ways have to cope with the wide form.
    for (const bool deflate : {false, true}) {
        const std::string page = text(3000, 'z');
        const std::string data = deflate ? test::deflate_raw(page) : page;
        const uint32_t crc = test::crc32_of(page);
        // Built by hand: signature, version 0x2d = 45 and flag bit 3 for a descriptor.
        std::string h("PK\x03\x04\x2d\x00\x08\x00", 8);
        h += deflate ? std::string("\x08\x00", 2) : std::string("\x00\x00", 2);
        // Time, date and CRC are zero, and both 32-bit sizes are 0xFFFFFFFF, which sends the
        // reader to the ZIP64 field.
        h += std::string(4, '\0') + std::string(4, '\0') + std::string("\xff\xff\xff\xff\xff\xff\xff\xff", 8);
        h += std::string("\x01\x00\x14\x00", 4);  // name length 1, extra length 20
        h += "z";
        // Field id 1 with 16 bytes for the two sizes, left at zero since the descriptor has the
        // real ones. With its 4-byte head it makes the extra length of 20.
        h += std::string("\x01\x00\x10\x00", 4) + std::string(16, '\0');
        std::string d("PK\x07\x08", 4);
        for (int i = 0; i < 4; ++i) d += static_cast<char>(crc >> (8 * i));
        // Compressed size first, then uncompressed, 8 bytes each: 4 + 4 + 8 + 8 = 24 bytes.
        for (uint64_t v : {uint64_t{data.size()}, uint64_t{page.size()}})
            for (int i = 0; i < 8; ++i) d += static_cast<char>(v >> (8 * i));
        const RecoveredEntries r = recover("zip64.zip", h + data + d);
        ASSERT_EQ(r.entries.size(), 1u) << deflate;
        EXPECT_EQ(r.entries[0].compressed_size, data.size());
        EXPECT_EQ(r.entries[0].uncompressed_size, page.size());
        EXPECT_EQ(r.entries[0].crc32, crc);
        // No directory follows, so the end of the file right behind the descriptor must be
        // accepted as well as another header.
        EXPECT_EQ(r.unused_tail, 0u);
    }
}

// Stored data is scanned a chunk at a time: a descriptor, or the signature
// behind it, across a chunk's edge is found as one inside a chunk, and the
// CRC runs on across chunks (the second page spans three).
TEST(Recovery, StoredDescriptorsAcrossTheScanChunksEdges) {
    const std::string second = text(2 * kStoredScanChunk + 5000, 's');
    for (const auto descriptor : {EntryPlan::Descriptor::kSigned, EntryPlan::Descriptor::kUnsigned}) {
        const size_t length = descriptor == EntryPlan::Descriptor::kSigned ? 16 : 12;
        // The first page's descriptor ends `d` bytes from the first chunk's
        // end: the signature behind it starts there.
        for (int d = -30; d <= 4; ++d) {
            SCOPED_TRACE(d);
            const size_t data_start = 30 + 1;
            const std::string first = text(kStoredScanChunk + d - data_start - length, 'f');
            const ArchivePlan plan{.entries = {streamed(EntryPlan{.name = "f", .data = first}, descriptor),
                                               streamed(EntryPlan{.name = "s", .data = second}, descriptor)}};
            const std::string bytes = test::build_zip(plan);
            const RecoveredEntries r = recover("edges.zip", bytes.substr(0, bytes.find("PK\x01\x02")));
            ASSERT_EQ(r.entries.size(), 2u);
            EXPECT_EQ(r.entries[1].local_header_offset, kStoredScanChunk + d);
            EXPECT_EQ(r.entries[0].crc32, test::crc32_of(first));
            EXPECT_EQ(r.entries[1].uncompressed_size, second.size());
            EXPECT_EQ(r.entries[1].crc32, test::crc32_of(second));
            EXPECT_EQ(r.unused_tail, 0u);
        }
    }
}

// Zstandard frames of one repeated byte: 10 bytes each, for `size` (at most
// 255) bytes of output.
std::string rle_frames(uint32_t count, uint32_t size, std::string& data) {
    std::string frames;
    const uint32_t block = 1 | 1 << 1 | size << 3;  // the last block, of one byte repeated
    for (uint32_t i = 0; i < count; ++i) {
        frames += std::string("\x28\xB5\x2F\xFD\x20", 5) + static_cast<char>(size);
        frames += {static_cast<char>(block), static_cast<char>(block >> 8), static_cast<char>(block >> 16), 'z'};
        data += std::string(size, 'z');
    }
    return frames;
}

// The walk's budget, with small limits: each limit ends the walk at the
// entry where it runs out, and that entry and those behind it are not
// listed; data within the limits walks on.
TEST(Recovery, TheDecodingBudgetEndsTheWalkWhereItRunsOut) {
    std::string noise(300000, '\0');
    uint32_t x = 7;
    for (char& c : noise) c = static_cast<char>((x = x * 1103515245 + 12345) >> 24);
    std::string many_frames_data;
    const std::string many_frames = rle_frames(400, 255, many_frames_data);
    const EntryPlan front{.name = "a", .data = "sizes in the header"};
    const EntryPlan tail{.name = "t", .data = "after"};
    const auto deflated = [](const char* name, const std::string& data) {
        return streamed(EntryPlan{.name = name, .data = data, .deflate = true});
    };
    const EntryPlan zstd = streamed(EntryPlan{.name = "z", .data = many_frames, .method = kMethodZstandard,
                                              .uncompressed_size = static_cast<uint32_t>(many_frames_data.size()),
                                              .crc = test::crc32_of(many_frames_data)});
    constexpr uint64_t kLots = uint64_t{1} << 40;
    constexpr uint32_t kLong = 600000;
    const struct {
        const char* what;
        std::vector<EntryPlan> entries;
        RecoveryLimits limits;
        size_t expected;
    } cases[] = {
        {"zeros past the free output, inflated in one call", {front, deflated("z", std::string(1 << 20, '\0')), tail},
         {64 << 10, 64, kLots, kLong}, 1},
        {"zeros past the free output, streamed", {front, deflated("z", std::string(5 << 20, '\0')), tail},
         {1 << 20, 64, kLots, kLong}, 1},
        {"zeros within the free output", {front, deflated("z", std::string(1 << 20, '\0')), tail},
         {2 << 20, 64, kLots, kLong}, 3},
        {"data below the ratio needs no free output", {front, deflated("n", noise), deflated("m", noise), tail},
         {0, 2, kLots, kLong}, 4},
        {"Zstandard frames past the ratio", {front, zstd, tail}, {1000, 8, kLots, kLong}, 1},
        {"Zstandard frames below the ratio", {front, zstd, tail}, {1000, 32, kLots, kLong}, 3},
        {"the output in all", {front, deflated("n", noise), deflated("m", noise), tail},
         {kLots, 1000, 500000, kLong}, 2},
        {"no time left: nothing more is decoded, stored data still scanned",
         {front, streamed(EntryPlan{.name = "s", .data = noise}), deflated("n", noise), tail}, {kLots, 1000, kLots, 0},
         2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string bytes = test::build_zip(ArchivePlan{.entries = c.entries});
        const RecoveredEntries r = recover("budget.zip", bytes, c.limits);
        ASSERT_EQ(r.entries.size(), c.expected);
        EXPECT_EQ(r.budget_spent, c.expected < c.entries.size());
        for (size_t i = 0; i < r.entries.size(); ++i)
            EXPECT_EQ(r.entries[i].uncompressed_size, c.entries[i].uncompressed_size != UINT32_MAX
                                                          ? c.entries[i].uncompressed_size
                                                          : c.entries[i].data.size());
        // Within the plug-in's own limits every entry is found.
        EXPECT_EQ(recover("budget.zip", bytes).entries.size(), c.entries.size());
    }
}

}  // namespace
}  // namespace oxv::zip
