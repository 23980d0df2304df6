// The records' codec: each field read from its own place, every byte of a
// fixed part kept through decode and encode, short or unsigned bytes
// refused, the data descriptor's four forms and the extra field's records.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "zipread/archive_model.h"
#include "zipread/entry.h"
#include "zipread/records.h"

namespace oxv::zip {
namespace {

std::vector<unsigned char> bytes_of(std::initializer_list<unsigned> values) {
    return std::vector<unsigned char>(values.begin(), values.end());
}

// Headers whose every field holds a value of its own, laid out by hand as
// the format gives them, so that a field read from a neighbour's place
// shows.
TEST(Records, EachFieldIsReadFromItsOwnPlace) {
    const auto local = bytes_of({0x50, 0x4B, 0x03, 0x04, 0x14, 0x00, 0x08, 0x08, 0x08, 0x00, 0x21, 0x43, 0x65, 0x87,
                                 0xA1, 0xB2, 0xC3, 0xD4, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x05, 0x00,
                                 0x09, 0x01});
    const LocalHeader l = LocalHeader::decode(local.data(), local.size()).value();
    EXPECT_EQ(l.version_needed, 0x14);
    EXPECT_EQ(l.flags, 0x0808);
    EXPECT_EQ(l.method, 8);
    EXPECT_EQ(l.dos_time, 0x87654321u);
    EXPECT_EQ(l.crc32, 0xD4C3B2A1u);
    EXPECT_EQ(l.compressed_size, 0x44332211u);
    EXPECT_EQ(l.uncompressed_size, 0x88776655u);
    EXPECT_EQ(l.name_length, 5);
    EXPECT_EQ(l.extra_length, 0x109);

    const auto central = bytes_of({0x50, 0x4B, 0x01, 0x02, 0x3F, 0x03, 0x2D, 0x00, 0x01, 0x08, 0x0E, 0x00, 0x21, 0x43,
                                   0x65, 0x87, 0xA1, 0xB2, 0xC3, 0xD4, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88,
                                   0x05, 0x00, 0x09, 0x01, 0x0C, 0x00, 0xFF, 0xFF, 0x01, 0x00, 0x10, 0x00, 0xED, 0x41,
                                   0x99, 0xAA, 0xBB, 0x0C});
    const CentralHeader c = CentralHeader::decode(central.data(), central.size()).value();
    EXPECT_EQ(c.version_made_by, 0x33F);
    EXPECT_EQ(c.version_needed, 45);
    EXPECT_EQ(c.flags, 0x0801);
    EXPECT_EQ(c.method, 14);
    EXPECT_EQ(c.dos_time, 0x87654321u);
    EXPECT_EQ(c.crc32, 0xD4C3B2A1u);
    EXPECT_EQ(c.compressed_size, 0x44332211u);
    EXPECT_EQ(c.uncompressed_size, 0x88776655u);
    EXPECT_EQ(c.name_length, 5);
    EXPECT_EQ(c.extra_length, 0x109);
    EXPECT_EQ(c.comment_length, 12);
    EXPECT_EQ(c.disk_start, 0xFFFF);
    EXPECT_EQ(c.internal_attributes, 1);
    EXPECT_EQ(c.external_attributes, 0x41ED0010u);
    EXPECT_EQ(c.local_header_offset, 0x0CBBAA99u);
    EXPECT_EQ(c.length(), 46u + 5 + 0x109 + 12);

    const auto end = bytes_of({0x50, 0x4B, 0x05, 0x06, 0x01, 0x00, 0x02, 0x00, 0x03, 0x00, 0x04, 0x00, 0x11, 0x22,
                               0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x07, 0x01});
    const EndRecord e = EndRecord::decode(end.data(), end.size()).value();
    EXPECT_EQ(e.disk_number, 1);
    EXPECT_EQ(e.central_dir_disk, 2);
    EXPECT_EQ(e.entries_this_disk, 3);
    EXPECT_EQ(e.entries_total, 4);
    EXPECT_EQ(e.central_dir_size, 0x44332211u);
    EXPECT_EQ(e.central_dir_offset, 0x88776655u);
    EXPECT_EQ(e.comment_length, 0x107);
    const Zip64EndRecord wide = e.widened();
    EXPECT_EQ(wide.entries_total, 4u);
    EXPECT_EQ(wide.central_dir_offset, 0x88776655u);

    std::vector<unsigned char> zip64(56);
    for (size_t i = 0; i < zip64.size(); ++i) zip64[i] = static_cast<unsigned char>(i);
    store_u32(zip64.data(), zip64_eocd::kSignature);
    const Zip64EndRecord z = Zip64EndRecord::decode(zip64.data(), zip64.size()).value();
    EXPECT_EQ(z.record_size, 0x0B0A090807060504u);
    EXPECT_EQ(z.version_made_by, 0x0D0C);
    EXPECT_EQ(z.version_needed, 0x0F0E);
    EXPECT_EQ(z.disk_number, 0x13121110u);
    EXPECT_EQ(z.central_dir_disk, 0x17161514u);
    EXPECT_EQ(z.entries_this_disk, 0x1F1E1D1C1B1A1918u);
    EXPECT_EQ(z.entries_total, 0x2726252423222120u);
    EXPECT_EQ(z.central_dir_size, 0x2F2E2D2C2B2A2928u);
    EXPECT_EQ(z.central_dir_offset, 0x3736353433323130u);

    const auto locator = bytes_of({0x50, 0x4B, 0x06, 0x07, 0x02, 0x00, 0x00, 0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06,
                                   0x07, 0x08, 0x03, 0x00, 0x00, 0x00});
    const Zip64Locator k = Zip64Locator::decode(locator.data(), locator.size()).value();
    EXPECT_EQ(k.record_disk, 2u);
    EXPECT_EQ(k.record_offset, 0x0807060504030201u);
    EXPECT_EQ(k.disk_count, 3u);
}

// Decoding a fixed part and encoding it again gives back every byte, as
// delete and rename rely on when they patch one field of a header: bytes
// of every value behind each signature.
template <class Record>
void expect_every_byte_kept(uint32_t signature, uint32_t size) {
    std::vector<unsigned char> in(size), out(size, 0);
    for (uint32_t seed : {1u, 77u, 0xFFFFFFFFu}) {
        uint32_t x = seed;
        for (unsigned char& b : in) b = static_cast<unsigned char>((x = x * 1103515245u + 12345u) >> 23);
        store_u32(in.data(), signature);
        const std::optional<Record> r = Record::decode(in.data(), in.size());
        ASSERT_TRUE(r.has_value()) << std::hex << signature;
        r->encode(out.data());
        EXPECT_EQ(in, out) << std::hex << signature << " seed " << seed;
    }
}

TEST(Records, DecodeAndEncodeKeepEveryByteOfAFixedPart) {
    expect_every_byte_kept<LocalHeader>(lfh::kSignature, lfh::kSize);
    expect_every_byte_kept<CentralHeader>(cdh::kSignature, cdh::kSize);
    expect_every_byte_kept<EndRecord>(eocd::kSignature, eocd::kSize);
    expect_every_byte_kept<Zip64Locator>(zip64_locator::kSignature, zip64_locator::kSize);
    expect_every_byte_kept<Zip64EndRecord>(zip64_eocd::kSignature, zip64_eocd::kSize);
}

// One byte short, or another record's signature: nothing.
template <class Record>
void expect_refused(uint32_t signature, uint32_t size) {
    std::vector<unsigned char> in(size, 0);
    store_u32(in.data(), signature);
    EXPECT_TRUE(Record::decode(in.data(), size).has_value());
    EXPECT_FALSE(Record::decode(in.data(), size - 1).has_value()) << std::hex << signature;
    store_u32(in.data(), signature ^ 0x00010000u);
    EXPECT_FALSE(Record::decode(in.data(), size).has_value()) << std::hex << signature;
}

TEST(Records, ShortOrUnsignedBytesAreNoRecord) {
    expect_refused<LocalHeader>(lfh::kSignature, lfh::kSize);
    expect_refused<CentralHeader>(cdh::kSignature, cdh::kSize);
    expect_refused<EndRecord>(eocd::kSignature, eocd::kSize);
    expect_refused<Zip64Locator>(zip64_locator::kSignature, zip64_locator::kSize);
    expect_refused<Zip64EndRecord>(zip64_eocd::kSignature, zip64_eocd::kSize);
}

TEST(Records, ADataDescriptorInEachOfItsFourForms) {
    struct Case {
        bool signed_form, wide;
        uint32_t length;
    };
    for (const Case c : {Case{false, false, 12}, Case{true, false, 16}, Case{false, true, 20}, Case{true, true, 24}}) {
        std::vector<unsigned char> d;
        const auto put = [&d](uint64_t v, int n) {
            for (int i = 0; i < n; ++i) d.push_back(static_cast<unsigned char>(v >> (8 * i)));
        };
        if (c.signed_form) put(descriptor::kSignature, 4);
        put(0xCAFEF00D, 4);
        put(c.wide ? 0x100000001ull : 0x1234, c.wide ? 8 : 4);
        put(c.wide ? 0x200000002ull : 0x5678, c.wide ? 8 : 4);
        ASSERT_EQ(DataDescriptor::length(c.signed_form, c.wide), c.length);
        ASSERT_EQ(d.size(), c.length);
        const std::optional<DataDescriptor> got = DataDescriptor::decode(d.data(), d.size(), c.signed_form, c.wide);
        ASSERT_TRUE(got.has_value()) << c.length;
        EXPECT_EQ(got->crc32, 0xCAFEF00Du);
        EXPECT_EQ(got->compressed_size, c.wide ? 0x100000001ull : 0x1234u);
        EXPECT_EQ(got->uncompressed_size, c.wide ? 0x200000002ull : 0x5678u);
        EXPECT_EQ(DataDescriptor::signature_at(d.data()), c.signed_form);
        EXPECT_EQ(DataDescriptor::crc32_at(d.data(), c.signed_form), 0xCAFEF00Du);
        EXPECT_FALSE(DataDescriptor::decode(d.data(), d.size() - 1, c.signed_form, c.wide).has_value());
    }
    // The signed form without its signature is none.
    const auto unsigned_form = bytes_of({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16});
    EXPECT_FALSE(DataDescriptor::decode(unsigned_form.data(), unsigned_form.size(), true, false).has_value());
}

// An extra field block: the first record of each ID is taken, a record
// whose size runs past the block ends the walk, and the ZIP64 field's
// values go to the saturated fields in their order.
TEST(Records, ExtraFieldRecords) {
    std::vector<unsigned char> block(64, 0);
    uint32_t at = 0;
    const auto record = [&](uint16_t id, std::initializer_list<unsigned> value) {
        ExtraRecordHead{id, static_cast<uint16_t>(value.size())}.encode(block.data() + at);
        at += kExtraRecordHead;
        for (unsigned v : value) block[at++] = static_cast<unsigned char>(v);
    };
    record(0xCAFE, {1, 2, 3});
    record(kUnicodePathExtraId, {1, 0x78, 0x56, 0x34, 0x12, 'a', 'b'});
    record(kUnicodePathExtraId, {1, 0, 0, 0, 0, 'z'});  // a second one is not taken
    const uint32_t aes_at = at;
    record(kAesExtraId, {2, 0, 'A', 'E', 3, 8, 0});
    const uint32_t whole = at;
    record(kZip64ExtraId, {1, 2, 3, 4, 5, 6, 7, 8});
    // This last record claims one byte more than the block holds.
    const uint32_t length = at - 1;

    const ExtraFields fields = parse_extra_fields(block.data(), length);
    EXPECT_EQ(fields.zip64.value, nullptr);
    const std::optional<UnicodePathField> path = UnicodePathField::decode(fields.unicode_path);
    ASSERT_TRUE(path.has_value());
    EXPECT_EQ(path->version, 1u);
    EXPECT_EQ(path->name_crc, 0x12345678u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(path->utf8), path->utf8_size), "ab");
    AesField aes;
    ASSERT_TRUE(find_aes_field(block.data(), length, aes));
    EXPECT_EQ(aes.version, 2u);
    EXPECT_EQ(aes.strength, 3u);
    EXPECT_EQ(aes.method, 8u);
    unsigned char stored[kAesExtraRecordSize];
    store_aes_extra(aes, stored);
    EXPECT_EQ(std::memcmp(stored, block.data() + aes_at, sizeof stored), 0);

    std::vector<uint16_t> ids;
    const uint32_t stopped = walk_extra_records(block.data(), length, [&ids](uint16_t id, const unsigned char*, uint32_t) {
        ids.push_back(id);
        return true;
    });
    EXPECT_EQ(stopped, whole);
    EXPECT_EQ(ids, (std::vector<uint16_t>{0xCAFE, kUnicodePathExtraId, kUnicodePathExtraId, kAesExtraId}));
    EXPECT_TRUE(parse_extra_fields(block.data(), at).zip64.value != nullptr);
}

TEST(Records, Zip64ValuesGoWhereTheHeaderSaturatesItsFields) {
    unsigned char field[4 + 24];
    const Zip64Values wide{0x100000001ull, 0x200000002ull, 0x300000003ull, 0};
    // Only the compressed size and the offset saturated: two values, in order.
    ASSERT_EQ(encode_zip64_extra(field, wide, 2 | 4), 4u + 16);
    const ExtraRecord r = parse_extra_fields(field, 4 + 16).zip64;
    ASSERT_NE(r.value, nullptr);
    Zip64Values v{7, kZip64Mark32, kZip64Mark32, 0};
    ASSERT_TRUE(apply_zip64_extra(r.value, r.size, v));
    EXPECT_EQ(v.uncompressed_size, 7u);
    EXPECT_EQ(v.compressed_size, wide.compressed_size);
    EXPECT_EQ(v.local_header_offset, wide.local_header_offset);
    // A saturated disk wants four more bytes than the field holds.
    Zip64Values short_of_disk{7, kZip64Mark32, kZip64Mark32, kZip64Mark16};
    EXPECT_FALSE(apply_zip64_extra(r.value, r.size, short_of_disk));
}

// An entry encoded through the codec's mirror of load_fields and read back
// by the directory reader's own parser: every value comes back, those of
// 0xFFFFFFFF and more through the ZIP64 field (0xFFFFFFFF itself is the
// mark, 0xFFFFFFFE is not), and a local header with a ZIP64 field marks
// both sizes whatever they are.
TEST(Records, AnEntryEncodedReadsBackAsItWas) {
    constexpr uint64_t kBig = 0x100000005ull;
    struct Case {
        uint64_t uncompressed, compressed, offset;
        unsigned present;  // the values its ZIP64 field holds
    } cases[] = {
        {10, 7, 0x1234, 0},
        {0xFFFFFFFEu, 0xFFFFFFFEu, 0xFFFFFFFEu, 0},
        {0xFFFFFFFFu, 7, 0x1234, 1},
        {10, kBig, 0x1234, 2},
        {10, 7, 0xFFFFFFFFu, 4},
        {kBig, kBig + 1, kBig + 2, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.present);
        Entry e{};
        e.version_made_by = 0x0A2D;
        e.version_needed = 45;
        e.flags = 0x0809;
        e.method = 8;
        e.dos_time = 0x50211234;
        e.crc32 = 0xCAFEF00D;
        e.uncompressed_size = c.uncompressed;
        e.compressed_size = c.compressed;
        e.local_header_offset = c.offset;
        e.name_length = 3;
        e.internal_attributes = 1;
        e.external_attributes = 0x10;
        EXPECT_EQ(zip64_present(c.uncompressed, c.compressed, c.offset), c.present);
        unsigned char zip64[4 + 24];
        const uint32_t zip64_length =
            c.present == 0 ? 0 : encode_zip64_extra(zip64, Zip64Values{c.uncompressed, c.compressed, c.offset, 0}, c.present);
        std::vector<unsigned char> bytes(cdh::kSize);
        CentralHeader::store_fields(e, zip64_length).encode(bytes.data());
        bytes.insert(bytes.end(), {'a', '/', 'b'});
        bytes.insert(bytes.end(), zip64, zip64 + zip64_length);
        Entry back{};
        ASSERT_EQ(parse_central_header(bytes.data(), bytes.data() + cdh::kSize + 3, 0, back), 0);
        EXPECT_EQ(back.uncompressed_size, c.uncompressed);
        EXPECT_EQ(back.compressed_size, c.compressed);
        EXPECT_EQ(back.local_header_offset, c.offset);
        EXPECT_EQ(back.saturated, c.present);  // the same bits, uncompressed first
        EXPECT_EQ(back.extra_length, zip64_length);
        EXPECT_EQ(back.zip64_at, c.present == 0 ? Entry::kNoRecord : 0);
        EXPECT_EQ(std::make_tuple(back.version_made_by, back.version_needed, back.flags, back.method, back.dos_time,
                                  back.crc32, back.name_length, back.comment_length, back.internal_attributes,
                                  back.external_attributes, back.disk_start),
                  std::make_tuple(e.version_made_by, e.version_needed, e.flags, e.method, e.dos_time, e.crc32,
                                  e.name_length, e.comment_length, e.internal_attributes, e.external_attributes,
                                  e.disk_start));

        unsigned char local_bytes[lfh::kSize];
        for (const bool field : {false, true}) {
            if (!field && c.present != 0) continue;  // sizes past the mark need the local field
            LocalHeader::store_fields(e, 20, field).encode(local_bytes);
            const LocalHeader l = LocalHeader::decode(local_bytes, sizeof local_bytes).value();
            EXPECT_EQ(l.uncompressed_size, field ? kZip64Mark32 : c.uncompressed);
            EXPECT_EQ(l.compressed_size, field ? kZip64Mark32 : c.compressed);
            EXPECT_EQ(std::make_tuple(l.version_needed, l.flags, l.method, l.dos_time, l.crc32, l.name_length,
                                      l.extra_length),
                      std::make_tuple(e.version_needed, e.flags, e.method, e.dos_time, e.crc32, e.name_length,
                                      uint16_t{20}));
        }
    }
}

}  // namespace
}  // namespace oxv::zip
