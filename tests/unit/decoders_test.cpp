// The decoders behind the entry stream, each method's data made here: bzip2,
// LZMA and xz by their libraries' encoders, PPMd by the LZMA SDK's, Deflate64 and Zstandard by hand
// (stored and fixed-code blocks, raw blocks), so that the streams hold
// exactly the constructs under test (Deflate64's long lengths and far
// distances, windows that ask for too much memory).
#include <bzlib.h>
#include <gtest/gtest.h>
#include <lzma.h>

#include <string>
#include <vector>

#include "fixtures/aes_builder.h"
#include "fixtures/implode_encoder.h"
#include "fixtures/ppmd_encoder.h"
#include "fixtures/zip_builder.h"
#include "zipread/decoders.h"
#include "zipread/entry_stream.h"
#include "zipread/format.h"
#include "plugin/password_cache.h"
#include "plugin/password_prompt.h"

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
// the raw stream, with its end marker or, as 7-Zip writes it by default,
// without one (the size is the entry's).
std::string lzma_data(const std::string& data, bool end_marker) {
    lzma_options_lzma options;
    lzma_lzma_preset(&options, 1);
    options.ext_flags = 0;
    lzma_filter filters[2] = {{end_marker ? LZMA_FILTER_LZMA1 : LZMA_FILTER_LZMA1EXT, &options},
                              {LZMA_VLI_UNKNOWN, nullptr}};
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

std::string lzma_of(const std::string& data) { return lzma_data(data, true); }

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
    {"PPMd", kMethodPpmd, 0, [](const std::string& d) { return test::ppmd_of(d); }},
};

EntryPlan plan_of(const Method& m, const std::string& plain, const std::string& data) {
    return EntryPlan{.name = "e", .data = data, .method = m.method, .flags = m.flags,
                     .uncompressed_size = static_cast<uint32_t>(plain.size()), .crc = test::crc32_of(plain)};
}

// Opens the entry and reads it to the end in reads of `step` bytes: the
// step sizes (a negative one ends the list), the bytes and the verdict. An
// encrypted entry is read with `password`.
struct Outcome {
    int32_t opened = 0;
    std::vector<int32_t> steps;
    std::string bytes;
    int32_t verdict = 0;
};
Outcome read_archive_entry(const std::string& path, const std::string& name, uint32_t step = kEntryBlockSize,
                           const std::string& password = {}, DecoderCache* decoders = nullptr) {
    Outcome o;
    auto r = ArchiveReader::open(path.c_str());
    if (!r) return {.opened = -1};
    o.opened = open_entry(r.get(), nullptr, decoders);
    DecryptionContext context;
    context.entry_name = name.c_str();
    context.archive_path = path.c_str();
    context.prompt = &oxv::password_prompt();
    const bool encrypted = o.opened == kReaderOk && (r->current_entry().flags & kFlagEncrypted) != 0;
    if (encrypted) {
        remember_password(password.c_str(), name.c_str(), path.c_str());
        o.opened = check_encryption_header(r.get(), context, false);
    }
    if (o.opened != kReaderOk) return o;
    std::vector<unsigned char> buf(step);
    for (int guard = 0; guard < 1000000; ++guard) {
        const int32_t n = read_entry(r.get(), buf.data(), step, encrypted ? &context : nullptr);
        o.steps.push_back(n);
        if (n <= 0) break;
        o.bytes.append(reinterpret_cast<char*>(buf.data()), static_cast<size_t>(n));
    }
    o.verdict = close_entry(r.get());
    return o;
}

std::string write_single(const EntryPlan& entry, const std::string& file = "method.zip") {
    ArchivePlan plan;
    plan.entries = {entry};
    return test::write_temp_file(file, test::build_zip(plan));
}

Outcome read_entry_of(const EntryPlan& plan) { return read_archive_entry(write_single(plan), plan.name); }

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
        EXPECT_EQ(o.steps.back(), kReaderDamagedData) << c.what;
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

// PPMd's properties: the orders and model sizes a writer can name are
// read, the smallest and the largest model included; order 1 and the
// restoration methods beyond cut-off are refused at open, before the model
// is allocated, as is data too short for the range coder's first bytes.
// Data cut inside the stream fails the entry; an end mark before the
// declared size ends it short.
TEST(Decoders, PpmdPropertiesAndEnds) {
    const std::string plain = sample(20000, 13);
    const Method& ppmd = kMethods[5];
    for (const test::PpmdOptions& o : {test::PpmdOptions{2, 1, 0, true}, test::PpmdOptions{16, 1, 1, true},
                                       test::PpmdOptions{8, 256, 1, true}, test::PpmdOptions{4, 3, 0, false}}) {
        SCOPED_TRACE("order " + std::to_string(o.order) + ", " + std::to_string(o.memory_mb) + " MiB, restore " +
                     std::to_string(o.restore) + (o.end_mark ? ", end mark" : ", no end mark"));
        const Outcome got = read_entry_of(plan_of(ppmd, plain, test::ppmd_of(plain, o)));
        EXPECT_EQ(got.opened, kReaderOk);
        EXPECT_TRUE(got.bytes == plain);
        EXPECT_EQ(got.verdict, kReaderOk);
    }
    const std::string body = test::ppmd_of(plain).substr(2);
    struct Bad {
        const char* what;
        std::string data;
    };
    const Bad refused[] = {
        {"order 1", test::ppmd_properties({1, 16, 0, true}) + body},
        {"restoration method 2", test::ppmd_properties({6, 16, 2, true}) + body},
        {"restoration method 15", test::ppmd_properties({6, 256, 15, true}) + body},
        {"no properties", std::string("\x05", 1)},
        {"three bytes of the coder", test::ppmd_properties({}) + body.substr(0, 3)},
        {"a coder starting with all ones", test::ppmd_properties({}) + std::string(8, '\xFF')},
    };
    for (const Bad& c : refused) EXPECT_EQ(read_entry_of(plan_of(ppmd, plain, c.data)).opened, kReaderBadArchive) << c.what;

    const Outcome cut = read_entry_of(plan_of(ppmd, plain, test::ppmd_of(plain).substr(0, 2 + body.size() / 2)));
    EXPECT_EQ(cut.steps.back(), kReaderDamagedData);
    // The end mark ends the data short of the declared size: the stream
    // ends there (the plug-in's steps call that truncated), nothing is made up.
    const Outcome early = read_entry_of(plan_of(ppmd, plain + "more", test::ppmd_of(plain)));
    EXPECT_EQ(early.steps.back(), 0);
    EXPECT_EQ(early.bytes, plain);
}

TEST(Decoders, MethodTable) {
    for (uint32_t m : {0u, 6u, 8u, 9u, 12u, 14u, 93u, 95u, 98u}) EXPECT_TRUE(method_supported(m)) << m;
    for (uint32_t m : {1u, 7u, 10u, 19u, 97u, 99u}) EXPECT_FALSE(method_supported(m)) << m;
    EXPECT_STREQ(method_listing_text(kMethodPpmd, 0), "PPMd");
    EXPECT_EQ(make_decoder(kMethodStored, 0, 0), nullptr);
    EXPECT_NE(make_decoder(kMethodXz, 0, 0), nullptr);
}

// The table's other answers: how a walk of local headers finds the end of
// an entry's data behind a descriptor, which method wraps another, which
// data may run on in further streams, and that every row that reads data
// other than stored makes its decoder.
TEST(Decoders, MethodTableRowsForRecoveryAndWrapping) {
    struct End {
        uint32_t method, flags;
        DataEnd end;
    };
    const End ends[] = {
        {0, 8, DataEnd::kScanned},   {6, 8, DataEnd::kUnmarked},  {8, 8, DataEnd::kDecoded},
        {9, 8, DataEnd::kDecoded},   {12, 8, DataEnd::kDecoded},  {14, 8, DataEnd::kUnmarked},
        {14, 10, DataEnd::kDecoded}, {93, 8, DataEnd::kDecoded},  {95, 8, DataEnd::kDecoded},
        {98, 8, DataEnd::kDecoded},  {99, 9, DataEnd::kUnmarked}, {97, 8, DataEnd::kUnmarked},
    };
    for (const End& c : ends) EXPECT_EQ(method_data_end(c.method, c.flags), c.end) << c.method << " " << c.flags;

    for (uint32_t id = 0; id <= 0xFFFF; ++id) {
        const MethodRow* m = find_method(id);
        EXPECT_EQ(method_known(id), m != nullptr) << id;
        EXPECT_EQ(method_wraps(id), id == kMethodAes) << id;
        if (m == nullptr) continue;
        EXPECT_EQ(m->id, id);
        EXPECT_EQ(m->another_stream != nullptr, id == kMethodZstandard) << id;
        const bool decodes = method_supported(id) && id != kMethodStored;
        EXPECT_EQ(make_decoder(id, 0, 100) != nullptr, decodes) << id;
    }

    const auto follows = find_method(kMethodZstandard)->another_stream;
    EXPECT_TRUE(follows(reinterpret_cast<const unsigned char*>("\x28\xB5\x2F\xFD")));
    EXPECT_TRUE(follows(reinterpret_cast<const unsigned char*>("\x5B\x2A\x4D\x18")));  // skippable
    EXPECT_FALSE(follows(reinterpret_cast<const unsigned char*>("PK\x07\x08")));
    EXPECT_FALSE(follows(reinterpret_cast<const unsigned char*>("\x28\xB5\x2F\xFE")));
}

// 131,587 bytes of text whose lines repeat (`zstd -19` makes 214 bytes of
// it, compressed blocks and a checksum) and that frame, written here because
// this build's libzstd decodes only.
std::string zstd_text() {
    std::string s;
    for (int i = 0; i < 4000; ++i) s += "contract line " + std::to_string(i * 31 % 97) + " of a comic page\n";
    return s;
}
const std::string kZstdTextFrame(
    "\x28\xb5\x2f\xfd\xa4\x03\x02\x02\x00\xd4\x05\x00\x72\xcd\x20\x14\x90\xab\x0d\x58\x5b\xfa\xff\x9f\xbb\x0b\x59\xd9"
    "\xdd\xbd\x53\x62\xfd\xfb\xe0\x04\x88\x57\x46\xb9\xa5\x96\x65\xb7\x66\x1a\xfa\xea\xa3\xa3\xde\xd9\x69\xf7\xf4\xb6"
    "\x85\x2f\x27\x62\x9d\x93\x6c\x2f\xcd\xca\x9b\x6a\xe9\xd2\x9f\x9f\x8a\x77\xf7\x12\xee\x6f\x0d\xab\xae\x98\x85\x4f"
    "\x1b\x19\xf3\xcc\x4c\xba\xa6\x36\xad\xfb\x55\xf3\xf0\x5f\x23\x15\xee\xa1\x9d\x5a\xd4\xca\xca\x9b\x9d\x89\x76\xb6"
    "\xd2\xad\x4f\xed\xea\xab\x7a\xf9\xda\xa3\x0b\x18\x8a\x60\x39\x82\x81\x28\xc2\x09\x0e\xa1\x1c\x3a\x43\x62\x1c\xa7"
    "\x11\x02\xa6\x49\x14\x21\x62\xa8\x21\x1c\x7e\xff\xcf\x90\x2f\xed\x06\x12\xf8\x13\x04\x12\x04\xfe\xf1\xf7\xff\x37"
    "\x86\xf3\x7a\x6c\x1d\x61\x8a\x5e\x0f\xa0\x38\x80\x82\xda\xc4\x58\xa4\xb3\x87\x92\x46\x4f\x26\x88\x34\xa9\x18\x00"
    "\x59\x05\x4d\x00\x00\x00\x01\x00\x00\x24\xfe\x2b\x0d\x04\x6c\x5c\x73\xbc",
    214);

// A Deflate64 stream with long matches and far distances between stored
// blocks, so that matches cross the reads.
std::string deflate64_matches(std::string& plain) {
    const std::string first = sample(70000, 11);
    BitWriter w;
    w.stored_block(first.substr(0, 65535), false);
    w.stored_block(first.substr(65535), false);
    w.fixed_block(false);
    w.match(285, 40000, 16, 31, 16383, 14);  // 40003 bytes from 65536 back
    w.match(284, 30, 5, 30, 0, 14);          // 257 bytes from 32769 back
    w.literal_or_length(256);
    plain = first;
    for (int i = 0; i < 40003; ++i) plain.push_back(plain[plain.size() - 65536]);
    for (int i = 0; i < 257; ++i) plain.push_back(plain[plain.size() - 32769]);
    const std::string tail = sample(3000, 12);
    w.stored_block(tail, true);
    plain += tail;
    return w.done();
}

// The decoder contract: whatever the size of the reads, every method
// delivers the entry's bytes and its verdict, alone and under each cipher.
// The entries are larger than the largest read, and a wrong CRC is caught
// at every read size.
TEST(Decoders, AnyReadSizeGivesTheSameBytesAndVerdict) {
    struct Case {
        std::string what;
        EntryPlan entry;
        std::string plain;
        std::string password;
    };
    std::vector<Case> cases;
    const std::string plain = sample(120000, 21);
    auto add = [&](std::string what, uint16_t method, uint16_t flags, std::string data, const std::string& of) {
        cases.push_back({what, plan_of({"", method, flags, nullptr}, of, data), of, {}});
    };
    add("stored", kMethodStored, 0, plain, plain);
    add("Deflate", kMethodDeflated, 0, test::deflate_raw(plain), plain);
    add("Deflate64, stored blocks", kMethodDeflate64, 0, deflate64_stored(plain), plain);
    std::string matched;
    const std::string far_data = deflate64_matches(matched);
    add("Deflate64, long matches", kMethodDeflate64, 0, far_data, matched);
    add("bzip2", kMethodBzip2, 0, bzip2_of(plain), plain);
    add("LZMA with end marker", kMethodLzma, 2, lzma_of(plain), plain);
    add("LZMA without end marker", kMethodLzma, 0, lzma_data(plain, false), plain);
    add("xz", kMethodXz, 0, xz_of(plain), plain);
    add("Zstandard, raw blocks", kMethodZstandard, 0, zstd_raw_frame(plain), plain);
    add("Zstandard, compressed", kMethodZstandard, 0, kZstdTextFrame, zstd_text());
    const size_t ppmd_at = cases.size();
    add("PPMd with end mark", kMethodPpmd, 0, test::ppmd_of(plain), plain);
    add("PPMd ending at its size", kMethodPpmd, 0, test::ppmd_of(plain, {4, 2, 0, false}), plain);
    // Order 16 in 1 MiB fills the model: restarted, and cut off.
    add("PPMd restarting its model", kMethodPpmd, 0, test::ppmd_of(plain, {16, 1, 0, true}), plain);
    add("PPMd cutting its model off", kMethodPpmd, 0, test::ppmd_of(plain, {16, 1, 1, true}), plain);
    // The model did fill: the two methods coded the rest differently.
    EXPECT_NE(cases[ppmd_at + 2].entry.data, cases[ppmd_at + 3].entry.data);
    for (const test::ImplodeOptions& options : test::implode_variants())
        add("Implode " + test::implode_variant_name(options), kMethodImploded, test::implode_flags(options),
            test::implode(plain, options), plain);
    // Under the traditional cipher, which also covers what precedes the
    // data (Implode's trees, LZMA's properties).
    const size_t plain_cases = cases.size();
    for (size_t i : {size_t{0}, size_t{1}, size_t{6}, size_t{9}, ppmd_at, ppmd_at + 3, plain_cases - 1}) {
        Case c = cases[i];
        c.what += ", traditional cipher";
        c.entry.password = c.password = "secret";
        cases.push_back(c);
    }
    // Under AES (AE-1, so that the CRC is checked as well).
    for (size_t i : {size_t{0}, size_t{1}, ppmd_at, ppmd_at + 1, plain_cases - 1}) {
        const Case& c = cases[i];
        test::AesPlan aes{.password = "secret", .version = 1};
        cases.push_back({c.what + ", AES", test::aes_entry_of("e", c.entry.data, c.plain, c.entry.method,
                                                             c.entry.flags, aes), c.plain, "secret"});
    }

    for (const Case& c : cases) {
        EntryPlan wrong = c.entry;
        wrong.crc = test::crc32_of(c.plain) ^ 1;
        const std::string path = write_single(c.entry), wrong_path = write_single(wrong, "wrong-crc.zip");
        for (uint32_t step : {1u, 1000u, 16384u, 100000u}) {
            SCOPED_TRACE(c.what + ", reads of " + std::to_string(step));
            const Outcome o = read_archive_entry(path, c.entry.name, step, c.password);
            ASSERT_EQ(o.opened, kReaderOk);
            EXPECT_TRUE(o.bytes == c.plain) << o.bytes.size() << " bytes of " << c.plain.size();
            EXPECT_EQ(o.steps.back(), 0);
            EXPECT_EQ(o.verdict, kReaderOk);
            // Only the last read before the end is short.
            for (size_t i = 0; i + 2 < o.steps.size(); ++i) ASSERT_EQ(o.steps[i], static_cast<int32_t>(step));
            EXPECT_EQ(read_archive_entry(wrong_path, c.entry.name, step, c.password).verdict, kReaderCrcMismatch);
        }
    }
}

// Decoders taken from a cache are made ready for each entry: one cache
// reads entries of every method one after the other, and two entries of
// one method at the same time each get a decoder of their own.
TEST(Decoders, CachedDecodersServeEntryAfterEntry) {
    DecoderCache cache;
    const std::string a = sample(50000, 31), b = sample(30000, 32);
    for (int round = 0; round < 2; ++round) {
        for (const Method& m : kMethods) {
            SCOPED_TRACE(m.what);
            for (const std::string* plain : {&a, &b}) {
                const std::string path = write_single(plan_of(m, *plain, m.encode(*plain)));
                const Outcome o = read_archive_entry(path, "e", 16384, {}, &cache);
                EXPECT_TRUE(o.bytes == *plain);
                EXPECT_EQ(o.verdict, kReaderOk);
            }
            // A damaged entry leaves nothing behind for the next one.
            std::string garbage = m.encode(a);
            for (size_t i = garbage.size() / 3; i < garbage.size() / 3 + 40; ++i) garbage[i] ^= 0x5A;
            read_archive_entry(write_single(plan_of(m, a, garbage)), "e", 16384, {}, &cache);
        }
    }
    // Two entries of one method open at once.
    const std::string pa = write_single(plan_of(kMethods[4], a, zstd_raw_frame(a)));
    const std::string pb = write_single(plan_of(kMethods[4], b, zstd_raw_frame(b)), "second.zip");
    auto ra = ArchiveReader::open(pa.c_str()), rb = ArchiveReader::open(pb.c_str());
    ASSERT_EQ(open_entry(ra.get(), nullptr, &cache), kReaderOk);
    ASSERT_EQ(open_entry(rb.get(), nullptr, &cache), kReaderOk);
    std::string got_a, got_b;
    unsigned char buf[1000];
    for (int32_t n = 1, k = 1; n > 0 || k > 0;) {
        n = read_entry(ra.get(), buf, sizeof buf, nullptr);
        if (n > 0) got_a.append(reinterpret_cast<char*>(buf), static_cast<size_t>(n));
        k = read_entry(rb.get(), buf, sizeof buf, nullptr);
        if (k > 0) got_b.append(reinterpret_cast<char*>(buf), static_cast<size_t>(k));
    }
    EXPECT_TRUE(got_a == a);
    EXPECT_TRUE(got_b == b);
    EXPECT_EQ(close_entry(ra.get()), kReaderOk);
    EXPECT_EQ(close_entry(rb.get()), kReaderOk);
}

}  // namespace
}  // namespace oxv::zip
