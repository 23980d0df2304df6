// The local header offset placed into a central header that delete or
// rename writes again, read back by the archive model's own header parser:
// the 32-bit field, the ZIP64 value in place, and the room made for an
// offset that no longer fits 32 bits, with the other extra field records
// and the comment kept.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zipread/archive_model.h"
#include "zipread/records.h"
#include "zipwrite/header_patch.h"

namespace oxv::zipwrite {
namespace {

struct Header {
    std::vector<unsigned char> bytes;
    zip::Entry entry{};  // as the archive model reads the header
};

// A central header of "a.txt" with an extra field of a foreign record and,
// where asked, a ZIP64 record holding the uncompressed size (saturated)
// and, with `offset_in_zip64`, the offset; then a comment. Room for 12
// bytes more follows it.
Header make_header(bool zip64_record, bool offset_in_zip64, uint32_t offset32) {
    std::string extra("XY\x01\x00z", 5);
    if (zip64_record) {
        unsigned char field[4 + 16];
        const zip::Zip64Values values{0x123456789ull, 0, 0x1111111111ull, 0};
        const uint32_t n = zip::encode_zip64_extra(field, values, offset_in_zip64 ? 1 | 4 : 1);
        extra.append(reinterpret_cast<const char*>(field), n);
    }
    zip::CentralHeader h;
    h.version_made_by = h.version_needed = 45;
    h.uncompressed_size = zip64_record ? zip::kZip64Mark32 : 10;
    h.compressed_size = 10;
    h.local_header_offset = offset_in_zip64 ? zip::kZip64Mark32 : offset32;
    h.name_length = 5;
    h.extra_length = static_cast<uint16_t>(extra.size());
    h.comment_length = 2;
    Header out;
    out.bytes.resize(h.length() + 12);
    h.encode(out.bytes.data());
    const std::string variable = "a.txt" + extra + "cm";
    std::copy(variable.begin(), variable.end(), out.bytes.begin() + zip::cdh::kSize);
    EXPECT_EQ(zip::parse_central_header(out.bytes.data(), out.bytes.data() + zip::cdh::kSize + h.name_length, 0,
                                        out.entry),
              0);
    return out;
}

TEST(HeaderPatch, TheLocalOffsetIsPlacedWhereReadersLookForIt) {
    struct Case {
        const char* what;
        bool zip64_record, offset_in_zip64;
        uint64_t offset;
        uint32_t growth;
    } cases[] = {
        {"32 bits, no ZIP64 field", false, false, 0x1234, 0},
        {"32 bits beside a ZIP64 size", true, false, 0x1234, 0},
        {"the ZIP64 value rewritten in place", true, true, 0x100000007ull, 0},
        {"past 4 GiB: a ZIP64 record of its own", false, false, 0x100000005ull, 12},
        {"past 4 GiB: after the size in the ZIP64 record", true, false, 0x100000005ull, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Header h = make_header(c.zip64_record, c.offset_in_zip64, 0x999);
        EXPECT_EQ(zip64_growth(h.entry, c.offset), c.growth);
        zip::CentralHeader central = zip::CentralHeader::decode(h.bytes.data(), h.bytes.size()).value();
        const uint32_t length = place_local_offset(h.entry, central, h.bytes.data(), c.offset);
        ASSERT_EQ(length, h.entry.central_length() + c.growth);

        const zip::CentralHeader back = zip::CentralHeader::decode(h.bytes.data(), length).value();
        EXPECT_EQ(back.length(), length);
        zip::Entry e{};
        ASSERT_EQ(zip::parse_central_header(h.bytes.data(), h.bytes.data() + zip::cdh::kSize + back.name_length, 0, e), 0);
        EXPECT_EQ(e.local_header_offset, c.offset);
        EXPECT_EQ(e.uncompressed_size, c.zip64_record ? 0x123456789ull : 10u);
        EXPECT_EQ(e.compressed_size, 10u);
        const std::string variable(h.bytes.begin() + zip::cdh::kSize, h.bytes.begin() + length);
        EXPECT_EQ(variable.substr(0, 10), std::string("a.txtXY\x01\x00z", 10));
        EXPECT_EQ(variable.substr(variable.size() - 2), "cm");
    }
}

// The end record for the directory written: with a ZIP64 end record the
// fields flagged take their marks, without one the disks become 0; the
// comment length stays.
TEST(HeaderPatch, EndRecordFields) {
    zip::EndRecord old;
    old.disk_number = old.central_dir_disk = 0xFFFF;
    old.comment_length = 9;
    unsigned char bytes[zip::eocd::kSize];
    for (const bool zip64 : {false, true}) {
        old.encode(bytes);
        EndRecordValues v;
        v.zip64 = zip64;
        v.count64 = zip64;
        v.entries = 70000;
        v.cd_size = 4096;
        v.cd_offset = 0x200;
        ASSERT_TRUE(patch_end_record(bytes, v));
        const zip::EndRecord e = zip::EndRecord::decode(bytes, sizeof bytes).value();
        EXPECT_EQ(e.disk_number, zip64 ? 0xFFFF : 0);
        EXPECT_EQ(e.entries_total, zip64 ? 0xFFFF : 70000 & 0xFFFF);
        EXPECT_EQ(e.entries_this_disk, e.entries_total);
        EXPECT_EQ(e.central_dir_size, 4096u);
        EXPECT_EQ(e.central_dir_offset, 0x200u);
        EXPECT_EQ(e.comment_length, 9);
    }
    bytes[0] = 0;
    EXPECT_FALSE(patch_end_record(bytes, EndRecordValues{}));
}

}  // namespace
}  // namespace oxv::zipwrite
