// The decoders behind the entry stream, each method's data made here: bzip2,
// LZMA and xz by their libraries' encoders, Deflate64 and Zstandard by hand
// (stored and fixed-code blocks, raw blocks), so that the streams hold
// exactly the constructs under test (Deflate64's long lengths and far
// distances, windows that ask for too much memory).
#include <bzlib.h>
#include <gtest/gtest.h>
#include <lzma.h>

#include <string>
#include <vector>

#include "fixtures/zip_builder.h"
#include "zipread/decoders.h"
#include "zipread/entry_stream.h"
#include "zipread/format.h"

namespace oxv::zip {
namespace {

using test::ArchivePlan;
using test::EntryPlan;

std::string sample(size_t n, uint32_t seed = 1) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) {
        seed = seed * 1103515245u + 12345u;
        s[i] = static_cast<char>(i % 7 == 0 ? seed >> 24 : "page of a comic "[i % 16]);
    }
    return s;
}

// Deflate64 streams, written bit by bit: codes of the fixed Huffman code
// (sent from their top bit), extra bits and stored blocks.
class BitWriter {
public:
    void bits(uint32_t value, unsigned n) {
        for (unsigned i = 0; i < n; ++i) put((value >> i) & 1);
    }
    void code(uint32_t value, unsigned n) {
        for (unsigned i = n; i-- > 0;) put((value >> i) & 1);
    }
    void literal_or_length(unsigned symbol) {
        if (symbol < 144) code(0x30 + symbol, 8);
        else if (symbol < 256) code(0x190 + symbol - 144, 9);
        else if (symbol < 280) code(symbol - 256, 7);
        else code(0xC0 + symbol - 280, 8);
    }
    void fixed_block(bool last) {
        bits(last, 1);
        bits(1, 2);
    }
    // A match: length and distance as code plus extra bits.
    void match(unsigned length_code, uint32_t length_extra, unsigned length_bits, unsigned distance_code,
               uint32_t distance_extra, unsigned distance_bits) {
        literal_or_length(length_code);
        bits(length_extra, length_bits);
        code(distance_code, 5);
        bits(distance_extra, distance_bits);
    }
    void stored_block(const std::string& data, bool last) {
        bits(last, 1);
        bits(0, 2);
        if (count_ % 8) bits(0, 8 - count_ % 8);
        bits(static_cast<uint32_t>(data.size()), 16);
        bits(~static_cast<uint32_t>(data.size()) & 0xFFFF, 16);
        for (unsigned char c : data) bits(c, 8);
    }
    std::string done() const { return out_; }

private:
    void put(uint32_t bit) {
        if (count_ % 8 == 0) out_.push_back('\0');
        out_.back() = static_cast<char>(out_.back() | (bit << (count_ % 8)));
        ++count_;
    }
    std::string out_;
    size_t count_ = 0;
};

std::string deflate64_stored(const std::string& data) {
    BitWriter w;
    size_t at = 0;
    do {
        const size_t n = std::min<size_t>(65535, data.size() - at);
        w.stored_block(data.substr(at, n), at + n == data.size());
        at += n;
    } while (at < data.size());
    return w.done();
}

std::string bzip2_of(const std::string& data) {
    std::string out(data.size() + data.size() / 100 + 700, '\0');
    unsigned size = static_cast<unsigned>(out.size());
    EXPECT_EQ(BZ2_bzBuffToBuffCompress(out.data(), &size, const_cast<char*>(data.data()),
                                       static_cast<unsigned>(data.size()), 9, 0, 0),
              BZ_OK);
    out.resize(size);
    return out;
}

// ZIP's LZMA data: version 9.20, properties size 5, the properties, then
// the raw stream with its end marker.
std::string lzma_of(const std::string& data) {
    lzma_options_lzma options;
    lzma_lzma_preset(&options, 1);
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    std::string out(data.size() + 1024, '\0');
    size_t pos = 0;
    EXPECT_EQ(lzma_raw_buffer_encode(filters, nullptr, reinterpret_cast<const uint8_t*>(data.data()), data.size(),
                                     reinterpret_cast<uint8_t*>(out.data()), &pos, out.size()),
              LZMA_OK);
    out.resize(pos);
    uint32_t props_size = 0;
    EXPECT_EQ(lzma_properties_size(&props_size, &filters[0]), LZMA_OK);
    std::string props(props_size, '\0');
    EXPECT_EQ(lzma_properties_encode(&filters[0], reinterpret_cast<uint8_t*>(props.data())), LZMA_OK);
    return std::string("\x09\x14\x05\x00", 4) + props + out;
}

std::string xz_of(const std::string& data) {
    std::string out(data.size() + 1024, '\0');
    size_t pos = 0;
    EXPECT_EQ(lzma_easy_buffer_encode(1, LZMA_CHECK_CRC64, nullptr, reinterpret_cast<const uint8_t*>(data.data()),
                                      data.size(), reinterpret_cast<uint8_t*>(out.data()), &pos, out.size()),
              LZMA_OK);
    out.resize(pos);
    return out;
}

using test::zstd_raw_frame;

struct Method {
    const char* what;
    uint16_t method;
    uint16_t flags;
    std::string (*encode)(const std::string&);
};
const Method kMethods[] = {
    {"Deflate64", kMethodDeflate64, 0, deflate64_stored},
    {"bzip2", kMethodBzip2, 0, bzip2_of},
    {"LZMA", kMethodLzma, 2, lzma_of},
    {"xz", kMethodXz, 0, xz_of},
    {"Zstandard", kMethodZstandard, 0, [](const std::string& d) { return zstd_raw_frame(d); }},
};

std::unique_ptr<ArchiveReader> open_single(const EntryPlan& entry) {
    ArchivePlan plan;
    plan.entries = {entry};
    return ArchiveReader::open(test::write_temp_file("method.zip", test::build_zip(plan)).c_str());
}

EntryPlan plan_of(const Method& m, const std::string& plain, const std::string& data) {
    return EntryPlan{.name = "e", .data = data, .method = m.method, .flags = m.flags,
                     .uncompressed_size = static_cast<uint32_t>(plain.size()), .crc = test::crc32_of(plain)};
}

// Opens the entry and reads it to the end: the step sizes (a negative one
// ends the list), the bytes and the verdict.
struct Outcome {
    int32_t opened = 0;
    std::vector<int32_t> steps;
    std::string bytes;
    int32_t verdict = 0;
};
Outcome read_entry_of(const EntryPlan& plan) {
    Outcome o;
    auto r = open_single(plan);
    if (!r) return {.opened = -1};
    o.opened = open_entry(r.get());
    if (o.opened != kReaderOk) return o;
    unsigned char buf[kEntryBlockSize];
    for (int guard = 0; guard < 10000; ++guard) {
        const int32_t n = read_entry(r.get(), buf, sizeof buf, nullptr);
        o.steps.push_back(n);
        if (n <= 0) break;
        o.bytes.append(reinterpret_cast<char*>(buf), static_cast<size_t>(n));
    }
    o.verdict = close_entry(r.get());
    return o;
}

// Every method delivers whole steps, the entry's bytes and a CRC verdict,
// for empty and one-byte entries and entries across the step.
TEST(Decoders, EveryMethodDeliversItsBytesInWholeSteps) {
    for (const Method& m : kMethods) {
        for (size_t size : {size_t{0}, size_t{1}, size_t{16384}, size_t{40000}, size_t{200000}}) {
            const std::string plain = sample(size, static_cast<uint32_t>(size));
            const Outcome o = read_entry_of(plan_of(m, plain, m.encode(plain)));
            SCOPED_TRACE(std::string(m.what) + " of " + std::to_string(size) + " bytes");
            ASSERT_EQ(o.opened, kReaderOk);
            EXPECT_EQ(o.bytes, plain);
            std::vector<int32_t> steps;
            for (size_t left = size; left > 0; left -= std::min<size_t>(left, kEntryBlockSize))
                steps.push_back(static_cast<int32_t>(std::min<size_t>(left, kEntryBlockSize)));
            steps.push_back(0);
            EXPECT_EQ(o.steps, steps);
            EXPECT_EQ(o.verdict, kReaderOk);
        }
    }
}

// Damaged data of every method gives a negative step (or, where the data
// happens to end early, fewer bytes), never a crash; a wrong CRC gives the
// verdict.
TEST(Decoders, DamagedTruncatedAndWrongCrcFail) {
    const std::string plain = sample(60000, 3);
    for (const Method& m : kMethods) {
        SCOPED_TRACE(m.what);
        const std::string data = m.encode(plain);
        EntryPlan wrong_crc = plan_of(m, plain, data);
        wrong_crc.crc = test::crc32_of(plain) ^ 1;
        const Outcome crc = read_entry_of(wrong_crc);
        EXPECT_EQ(crc.bytes, plain);
        EXPECT_EQ(crc.verdict, kReaderCrcMismatch);

        const Outcome cut = read_entry_of(plan_of(m, plain, data.substr(0, data.size() / 2)));
        EXPECT_TRUE(cut.opened != kReaderOk || cut.steps.back() < 0) << "bytes delivered: " << cut.bytes.size();

        std::string garbage = data;
        for (size_t i = garbage.size() / 3; i < garbage.size() / 3 + 40 && i < garbage.size(); ++i)
            garbage[i] = static_cast<char>(garbage[i] ^ 0x5A);
        const Outcome bad = read_entry_of(plan_of(m, plain, garbage));
        const bool failed = bad.opened != kReaderOk || bad.steps.back() < 0 || bad.bytes.size() < plain.size() ||
                            bad.verdict == kReaderCrcMismatch;
        EXPECT_TRUE(failed);
    }
}

// Deflate64's own codes: length code 285 with 16 extra bits (a match of
// 65538 bytes, cut by the steps and resumed), distance code 31 reaching
// 65536 bytes back.
TEST(Decoders, Deflate64LongLengthsAndFarDistances) {
    {
        BitWriter w;
        w.fixed_block(true);
        w.literal_or_length('a');
        w.match(285, 65535, 16, 0, 0, 0);  // 3 + 65535 bytes at distance 1
        w.literal_or_length('b');
        w.literal_or_length(256);
        const std::string plain = std::string(65539, 'a') + "b";
        const Outcome o = read_entry_of(plan_of(kMethods[0], plain, w.done()));
        EXPECT_EQ(o.bytes, plain);
        EXPECT_EQ(o.verdict, kReaderOk);
    }
    {
        const std::string first = sample(65536, 9);
        BitWriter w;
        w.stored_block(first.substr(0, 65535), false);
        w.stored_block(first.substr(65535), false);
        w.fixed_block(true);
        w.match(285, 97, 16, 31, 16383, 14);  // 100 bytes from 49153 + 16383 = 65536 back
        w.match(284, 30, 5, 30, 0, 14);       // 257 bytes from 32769 back
        w.literal_or_length(256);
        std::string plain = first + first.substr(0, 100);
        plain += plain.substr(plain.size() - 32769, 257);
        const Outcome o = read_entry_of(plan_of(kMethods[0], plain, w.done()));
        EXPECT_EQ(o.bytes, plain);
        EXPECT_EQ(o.verdict, kReaderOk);
    }
}

TEST(Decoders, Deflate64RefusesWhatDeflateRefuses) {
    struct Case {
        const char* what;
        std::string data;
    };
    BitWriter too_far;
    too_far.fixed_block(true);
    too_far.literal_or_length('x');
    too_far.match(257, 0, 0, 1, 0, 0);  // 3 bytes from 2 back, 1 byte decoded
    BitWriter block_type;
    block_type.bits(1, 1);
    block_type.bits(3, 2);
    BitWriter length_code;
    length_code.fixed_block(true);
    length_code.literal_or_length('x');
    length_code.literal_or_length(286);
    BitWriter cut;
    cut.fixed_block(true);
    for (int i = 0; i < 60; ++i) cut.literal_or_length('x');  // no end of block: the zeros after it would be one
    std::string stored = deflate64_stored("abc");

    stored[3] = 0x55;  // the length's complement no longer matches
    const Case cases[] = {{"distance before the data", too_far.done()},
                          {"block type 3", block_type.done() + std::string(8, '\0')},
                          {"length code 286", length_code.done()},
                          {"stored length and complement differ", stored},
                          {"data cut before the end of the block", cut.done()}};
    for (const Case& c : cases) {
        const std::string plain(100, 'x');
        const Outcome o = read_entry_of(plan_of(kMethods[0], plain, c.data));
        EXPECT_EQ(o.opened, kReaderOk) << c.what;
        EXPECT_EQ(o.steps.back(), kDecodeDamaged) << c.what;
    }
}

// The ZIP form of LZMA: a dictionary of 4 GiB is cut to the entry's size
// (no match reaches further) and refused only when the entry is that big;
// a properties size other than 5 is refused at open.
TEST(Decoders, LzmaHeaderAndDictionaryLimit) {
    const std::string plain = sample(30000, 5);
    std::string data = lzma_of(plain);
    data.replace(5, 4, "\xFF\xFF\xFF\xFF", 4);
    const Outcome cut = read_entry_of(plan_of(kMethods[2], plain, data));
    EXPECT_EQ(cut.bytes, plain);
    EXPECT_EQ(cut.verdict, kReaderOk);

    EntryPlan huge = plan_of(kMethods[2], plain, data);
    huge.uncompressed_size = 0xFFFFFFF0u;
    EXPECT_EQ(read_entry_of(huge).opened, kReaderNoMemory);
    // Within the limit, a larger declared size is fine.
    huge.uncompressed_size = 8u << 20;
    EXPECT_EQ(read_entry_of(huge).opened, kReaderOk);

    std::string odd = lzma_of(plain);
    odd[2] = 6;
    EXPECT_EQ(read_entry_of(plan_of(kMethods[2], plain, odd)).opened, kReaderBadArchive);
    EXPECT_EQ(read_entry_of(plan_of(kMethods[2], plain, "\x09\x14")).opened, kReaderBadArchive);
}

// A Zstandard frame asking for a window of 2 GiB is refused before anything
// is allocated for it; one of 16 MiB is read.
TEST(Decoders, ZstandardWindowLimit) {
    const std::string plain = sample(5000, 6);
    const Outcome big = read_entry_of(plan_of(kMethods[4], plain, zstd_raw_frame(plain, 31)));
    EXPECT_EQ(big.steps, std::vector<int32_t>{kReaderNoMemory});
    const Outcome fits = read_entry_of(plan_of(kMethods[4], plain, zstd_raw_frame(plain, 24)));
    EXPECT_EQ(fits.bytes, plain);
    // Two frames one after the other are one entry.
    const std::string two = zstd_raw_frame(plain.substr(0, 1000)) + zstd_raw_frame(plain.substr(1000));
    EXPECT_EQ(read_entry_of(plan_of(kMethods[4], plain, two)).bytes, plain);
}

// An xz stream whose LZMA2 dictionary is 4 GiB - 1 (the block header's
// filter properties changed and its CRC-32 made anew) needs more memory
// than the limit and is refused at the first step.
TEST(Decoders, XzMemoryLimit) {
    const std::string plain = sample(5000, 8);
    std::string data = xz_of(plain);
    const size_t header = 12;  // the stream header; the block header follows
    const size_t size = (static_cast<unsigned char>(data[header]) + 1u) * 4;
    const size_t filter = data.find(std::string("\x21\x01", 2), header);
    ASSERT_LT(filter + 2, header + size - 4);
    data[filter + 2] = 40;
    const uint32_t crc = test::crc32_of(data.substr(header, size - 4));
    for (int i = 0; i < 4; ++i) data[header + size - 4 + i] = static_cast<char>(crc >> (8 * i));
    EXPECT_EQ(read_entry_of(plan_of(kMethods[3], plain, data)).steps, std::vector<int32_t>{kReaderNoMemory});
}

TEST(Decoders, MethodTable) {
    for (uint32_t m : {0u, 6u, 8u, 9u, 12u, 14u, 93u, 95u}) EXPECT_TRUE(method_supported(m)) << m;
    for (uint32_t m : {1u, 7u, 10u, 19u, 97u, 98u, 99u}) EXPECT_FALSE(method_supported(m)) << m;
    EXPECT_EQ(make_decoder(kMethodStored, 0, 0), nullptr);
    EXPECT_NE(make_decoder(kMethodXz, 0, 0), nullptr);
}

}  // namespace
}  // namespace oxv::zip
