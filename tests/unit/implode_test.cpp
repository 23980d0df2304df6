#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "fixtures/aes_builder.h"
#include "fixtures/implode_encoder.h"
#include "fixtures/zip_builder.h"
#include "plugin/exports.h"
#include "zipread/archive_reader.h"
#include "zipread/format.h"
#include "zipread/implode.h"

namespace oxv::zip {
namespace {

using test::ImplodeOptions;
using test::ImplodeToken;

// Compressed bytes from memory; -1 past the end, and counts those reads.
class StringSource final : public ByteSource {
public:
    explicit StringSource(std::string data) : data_(std::move(data)) {}
    int next_byte() override {
        if (at_ < data_.size()) return static_cast<unsigned char>(data_[at_++]);
        ++reads_past_end;
        return -1;
    }
    size_t consumed() const { return at_; }
    int reads_past_end = 0;

private:
    std::string data_;
    size_t at_ = 0;
};

struct Decoded {
    std::string bytes;
    bool overran = false;
};

// Reads an entry `step` bytes a call, then what is left.
Decoded read_all(ImplodeDecoder& decoder, ByteSource& in, uint32_t size, uint32_t step) {
    Decoded d;
    std::vector<unsigned char> buffer(step);
    for (uint32_t left = size; left > 0;) {
        const uint32_t n = left < step ? left : step;
        EXPECT_EQ(decoder.read(in, buffer.data(), n), n);
        d.bytes.append(reinterpret_cast<const char*>(buffer.data()), n);
        left -= n;
    }
    d.overran = decoder.overran();
    return d;
}

Decoded decode(const std::string& compressed, uint32_t flags, uint32_t size, StringSource* source_out = nullptr,
               uint32_t step = 16384) {
    auto decoder = std::make_unique<ImplodeDecoder>();
    StringSource source(compressed);
    EXPECT_EQ(decoder->start(source, flags, size), 0);
    Decoded d = read_all(*decoder, source, size, step);
    if (source_out != nullptr) *source_out = source;
    return d;
}

// What a token list stands for: distances before the first byte read zeros.
std::string expand(const std::vector<ImplodeToken>& tokens) {
    std::string out;
    for (const ImplodeToken& t : tokens) {
        if (t.length == 0) {
            out.push_back(static_cast<char>(t.literal));
            continue;
        }
        for (int i = 0; i < t.length; ++i) {
            const long from = static_cast<long>(out.size()) - t.distance;
            out.push_back(from < 0 ? '\0' : out[static_cast<size_t>(from)]);
        }
    }
    return out;
}

std::vector<ImplodeToken> literals(size_t count, uint32_t seed) {
    std::vector<ImplodeToken> tokens;
    for (size_t i = 0; i < count; ++i) {
        seed = seed * 1103515245u + 12345u;
        tokens.push_back({0, 0, static_cast<uint8_t>(seed >> 24)});
    }
    return tokens;
}

std::vector<ImplodeToken> operator+(std::vector<ImplodeToken> a, const std::vector<ImplodeToken>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::vector<ImplodeToken> match(uint16_t length, uint16_t distance) { return {{length, distance, 0}}; }

TEST(Implode, RoundTripsEveryVariant) {
    for (bool lazy : {false, true}) {
        for (const ImplodeOptions& options : test::implode_variants(lazy)) {
            for (const test::SampleFile& sample : test::implode_samples()) {
                SCOPED_TRACE(test::implode_variant_name(options) + " " + sample.name);
                const std::string compressed = test::implode(sample.data, options);
                StringSource source("");
                const Decoded d = decode(compressed, test::implode_flags(options),
                                         static_cast<uint32_t>(sample.data.size()), &source);
                EXPECT_TRUE(d.bytes == sample.data);
                EXPECT_FALSE(d.overran);
                // Bytes are taken only as their bits are needed: the last
                // one is the last the data has, and nothing is asked beyond.
                EXPECT_EQ(source.consumed(), compressed.size());
                EXPECT_EQ(source.reads_past_end, 0);
            }
        }
    }
}

// A hand-made stream, so the code assignment is checked apart from the
// encoder: with two symbols of length 1, symbol 0 has code 1, symbol 1 code 0.
TEST(Implode, FirstSymbolGetsTheAllOnesCode) {
    // Length tree and distance tree: one run of two symbols of length 1.
    std::string data("\x00\x10\x00\x10", 4);
    // Literal 'A' (1, then 0x41 first bit lowest), match (0): low distance
    // bits 000000, distance symbol 0 (bit 1), length symbol 1 (bit 0), so
    // distance 1 and length 1 + 2; a second match: low bits 000001,
    // distance symbol 1 (bit 0), so distance 66, before the first byte, and
    // length symbol 0 (bit 1): 2 zeros.
    const char* bits = "1" "10000010" "0" "000000" "1" "0" "0" "100000" "0" "1";
    unsigned char byte = 0;
    int n = 0;
    for (const char* b = bits; *b; ++b) {
        byte |= static_cast<unsigned char>((*b - '0') << n);
        if (++n == 8) {
            data.push_back(static_cast<char>(byte));
            byte = 0;
            n = 0;
        }
    }
    data.push_back(static_cast<char>(byte));
    const Decoded d = decode(data, 0, 6);
    EXPECT_EQ(d.bytes, std::string("AAAA\0\0", 6));
}

TEST(Implode, TokenStreamsAcrossHalvesAndWindowEnd) {
    struct Case {
        const char* name;
        std::vector<ImplodeToken> tokens;
    };
    const Case cases[] = {
        // The first request ends inside this match: its tail comes first in
        // the second call's bytes.
        {"match crossing 16384", literals(16380, 1) + match(10, 7) + literals(100, 2)},
        // 16384 + 16384 + ... the window wraps in the middle of a copy.
        {"match crossing the window end", literals(32760, 3) + match(300, 1000) + literals(50, 4)},
        {"distance before the start reads zeros",
         literals(1, 5) + match(5, 100) + match(6, 2) + match(4, 4096)},
        {"overlapping run with the length escape", literals(1, 6) + match(320, 1) + match(66, 1)},
    };
    // Requests of any size: the bytes delivered never depend on them.
    for (const ImplodeOptions& options : test::implode_variants()) {
        for (const Case& c : cases) {
            for (uint32_t step : {1u, 1000u, 16384u, 100000u}) {
                SCOPED_TRACE(test::implode_variant_name(options) + ": " + c.name + ", steps of " +
                             std::to_string(step));
                const std::string want = expand(c.tokens);
                const Decoded d = decode(test::implode_tokens(c.tokens, options), test::implode_flags(options),
                                         static_cast<uint32_t>(want.size()), nullptr, step);
                EXPECT_TRUE(d.bytes == want);
            }
        }
    }
}

TEST(Implode, HalfSizedEntries) {
    const ImplodeOptions options;
    const uint32_t flags = test::implode_flags(options);
    std::string data(16385, '\0');
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>("window"[i % 6] + i / 1000);
    // Matches up to 16383, then two literals: the first call must stop
    // right at the end of the half.
    const auto tokens = test::implode_parse(std::string_view(data).substr(0, 16383), options) +
                        std::vector<ImplodeToken>{{0, 0, static_cast<uint8_t>(data[16383])},
                                                  {0, 0, static_cast<uint8_t>(data[16384])}};
    const std::string compressed = test::implode_tokens(tokens, options);
    std::vector<unsigned char> out(16384);

    // Exactly one half: one call delivers all of it.
    {
        ImplodeDecoder decoder;
        StringSource in(compressed);
        ASSERT_EQ(decoder.start(in, flags, 16384), 0);
        const size_t after_trees = in.consumed();
        EXPECT_EQ(decoder.read(in, out.data(), 0), 0u);  // asks for nothing, decodes nothing
        EXPECT_EQ(in.consumed(), after_trees);
        ASSERT_EQ(decoder.read(in, out.data(), 16384), 16384u);
        EXPECT_TRUE(std::string(out.begin(), out.end()) == data.substr(0, 16384));
    }
    // One byte more: the second call decodes and delivers that byte only.
    {
        ImplodeDecoder decoder;
        StringSource in(compressed);
        ASSERT_EQ(decoder.start(in, flags, 16385), 0);
        ASSERT_EQ(decoder.read(in, out.data(), 16384), 16384u);
        EXPECT_TRUE(std::string(out.begin(), out.end()) == data.substr(0, 16384));
        const size_t after_first = in.consumed();
        out[0] = 0;
        ASSERT_EQ(decoder.read(in, out.data(), 1), 1u);
        EXPECT_EQ(out[0], static_cast<unsigned char>(data[16384]));
        EXPECT_GT(in.consumed(), after_first);  // the last literal was decoded by this call
    }
}

// A final match may run past the stated size: its tail is not delivered,
// and the decoder says it overran (the entry then fails its check).
TEST(Implode, FinalMatchPastTheSizeIsReported) {
    const auto tokens = literals(3, 7) + match(10, 3);
    const std::string full = expand(tokens);
    for (const ImplodeOptions& options : test::implode_variants()) {
        const Decoded d = decode(test::implode_tokens(tokens, options), test::implode_flags(options), 8);
        EXPECT_EQ(d.bytes, full.substr(0, 8));
        EXPECT_TRUE(d.overran);
        EXPECT_FALSE(decode(test::implode_tokens(tokens, options), test::implode_flags(options), 13).overran);
    }
}

TEST(Implode, InvalidTreesAreRefused) {
    const std::string two_symbols("\x00\x10", 2);  // a valid tree
    // 64 symbols of length 16: the code space stays mostly empty, and the
    // depth-first build needs more nodes than a 64-symbol tree can have.
    const std::string sixty_four_long("\x03\xFF\xFF\xFF\xFF", 5);
    struct Case {
        const char* name;
        uint32_t flags;
        std::string data;
    };
    const Case cases[] = {
        {"no data", 0, ""},
        {"one symbol only", 0, std::string("\x00\x00", 2) + two_symbols},
        {"code space not filled", 0, std::string("\x00\x21", 2) + two_symbols},  // 3 of length 2
        // 48 of length 6 and 32 of length 7 fill the space exactly, but a
        // length tree has 64 symbols.
        {"too many lengths", 0, std::string("\x04\xF5\xF5\xF5\xF6\xF6", 6) + two_symbols},
        // 257 literal lengths of 8: the first 256 alone would be a full tree.
        {"too many literal lengths", kImplodeFlagLiteralTree,
         std::string("\x10", 1) + std::string(16, '\xF7') + "\x07" + two_symbols + two_symbols},
        // The description claims 11 bytes; the missing ones read as 0xFF.
        {"description cut short", 0, std::string("\x0A\x10", 2)},
        {"distance tree outgrowing its nodes", 0, two_symbols + sixty_four_long},
        {"length tree outgrowing its nodes", 0, sixty_four_long + two_symbols},
        {"distance tree missing", kImplodeFlagLiteralTree | kImplodeFlag8kDictionary,
         std::string("\x0F") + std::string(16, '\xF7') + two_symbols},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // On the heap, so that writing past the last array is caught.
        auto decoder = std::make_unique<ImplodeDecoder>();
        StringSource in(c.data);
        // Refused in silence: a DLL writes nothing to its host's streams.
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        EXPECT_EQ(decoder->start(in, c.flags, 100), 1);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    }
}

TEST(Implode, TruncatedDataEndsTheOutput) {
    // Data that ends early is not expanded into the stated size from
    // made-up bits: the output stops within a few items of the end.
    const std::string text = test::implode_samples()[0].data;
    for (const ImplodeOptions& options : test::implode_variants()) {
        SCOPED_TRACE(test::implode_variant_name(options));
        const std::string compressed = test::implode(text, options);
        // The tree descriptions, each a count byte and that many plus one.
        size_t trees = 0;
        for (int i = options.literal_tree ? 3 : 2; i > 0; --i)
            trees += 2 + static_cast<unsigned char>(compressed[trees]);
        for (size_t keep : {compressed.size() - 1, compressed.size() / 2, trees}) {
            SCOPED_TRACE(keep);
            auto decoder = std::make_unique<ImplodeDecoder>();
            StringSource in(compressed.substr(0, keep));
            const uint32_t flags = test::implode_flags(options);
            ASSERT_EQ(decoder->start(in, flags, 100000000), 0);
            std::string out;
            std::vector<unsigned char> buffer(16384);
            for (uint32_t n = 16384; n == 16384;) {
                n = decoder->read(in, buffer.data(), 16384);
                out.append(reinterpret_cast<const char*>(buffer.data()), n);
            }
            EXPECT_EQ(decoder->read(in, buffer.data(), 16384), 0u);
            EXPECT_LE(in.reads_past_end, 3);
            // At most a few items past where the data ended.
            ASSERT_LT(out.size(), keep == compressed.size() - 1 ? text.size() + 700 : text.size());
            // Every item read before the end came out as it was encoded.
            const size_t sure = out.size() > 700 ? out.size() - 700 : 0;
            EXPECT_EQ(out.substr(0, sure), text.substr(0, sure));
        }
    }
}

TEST(Implode, InterleavedDecodersKeepTheirOwnState) {
    const auto samples = test::implode_samples();
    const std::string& a = samples[0].data;  // text
    const std::string& b = samples[2].data;  // runs
    const ImplodeOptions oa{true, true, false}, ob{false, false, true};
    const uint32_t fa = test::implode_flags(oa), fb = test::implode_flags(ob);
    StringSource ina(test::implode(a, oa)), inb(test::implode(b, ob));
    ImplodeDecoder da, db;
    ASSERT_EQ(da.start(ina, fa, static_cast<uint32_t>(a.size())), 0);
    ASSERT_EQ(db.start(inb, fb, static_cast<uint32_t>(b.size())), 0);
    std::string outa, outb;
    std::vector<unsigned char> buffer(16384);
    while (outa.size() < a.size() || outb.size() < b.size()) {
        for (auto [d, in, want, got] : {std::tie(da, ina, a, outa), std::tie(db, inb, b, outb)}) {
            if (got.size() == want.size()) continue;
            const uint32_t n = static_cast<uint32_t>(std::min<size_t>(16384, want.size() - got.size()));
            ASSERT_EQ(d.read(in, buffer.data(), n), n);
            got.append(reinterpret_cast<const char*>(buffer.data()), n);
        }
    }
    EXPECT_TRUE(outa == a);
    EXPECT_TRUE(outb == b);
}

#if !defined(_WIN32)
// The imploded archives of the shared corpus, made by other programs, must
// decode to what unzip gives. The directory comes from OXV_IMPLODE_CORPUS.
std::string unzip_all(const std::string& path) {
    // All entries in central directory order; a wrong password makes unzip
    // skip an encrypted entry instead of asking for one.
    const std::string command = "unzip -P x -p '" + path + "' 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    std::string out;
    if (pipe == nullptr) return out;
    char buffer[65536];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    pclose(pipe);
    return out;
}

TEST(ImplodeCorpus, DecodesLikeUnzip) {
    const char* dir = std::getenv("OXV_IMPLODE_CORPUS");
    if (dir == nullptr) GTEST_SKIP() << "OXV_IMPLODE_CORPUS not set";
    std::ifstream manifest(std::string(dir) + "/MANIFEST.tsv");
    ASSERT_TRUE(manifest) << dir;
    std::vector<std::string> archives;
    for (std::string line; std::getline(manifest, line);) {
        std::vector<std::string> columns;
        std::stringstream row(line);
        for (std::string column; std::getline(row, column, '\t');) columns.push_back(column);
        if (columns.size() > 4 && columns[4].find("implode") != std::string::npos) archives.push_back(columns[0]);
    }
    ASSERT_FALSE(archives.empty());

    int decoded = 0, encrypted = 0;
    for (const std::string& name : archives) {
        SCOPED_TRACE(name);
        const std::string path = std::string(dir) + "/" + name;
        std::ifstream file(path, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        const std::string unzipped = unzip_all(path);
        auto reader = ArchiveReader::open(path.c_str());
        ASSERT_TRUE(reader);
        size_t at = 0;  // this entry's bytes in unzip's output
        for (uint32_t i = 0; i < reader->entry_count(); ++i) {
            ASSERT_EQ(i == 0 ? reader->go_to_first_entry() : reader->go_to_next_entry(), kReaderOk);
            const Entry& info = reader->current_entry();
            if (info.flags & kFlagEncrypted) {
                ++encrypted;
                continue;
            }
            const std::string want = unzipped.substr(std::min(at, unzipped.size()), info.uncompressed_size);
            at += info.uncompressed_size;
            if (info.method != kMethodImploded) continue;

            LocalHeaderLayout layout;
            ASSERT_EQ(reader->check_local_header(layout), kReaderOk);
            const size_t data = static_cast<size_t>(reader->leading_data_size()) +
                                reader->current_local_header_offset() + lfh::kSize + layout.variable_size;
            ASSERT_LE(data + info.compressed_size, bytes.size());
            const Decoded d =
                decode(bytes.substr(data, info.compressed_size), info.flags, info.uncompressed_size);
            EXPECT_TRUE(d.bytes == want) << "entry " << i;
            EXPECT_EQ(test::crc32_of(d.bytes), info.crc32) << "entry " << i;
            EXPECT_FALSE(d.overran) << "entry " << i;
            ++decoded;
        }
        EXPECT_EQ(at, unzipped.size());
    }
    std::printf("%zu archives, %d imploded entries decoded, %d encrypted entries skipped\n", archives.size(),
                decoded, encrypted);
    EXPECT_GT(decoded, 0);
}
#endif

}  // namespace
}  // namespace oxv::zip

// Imploded entries through the extraction exports: each decode handle has a
// decoder of its own, and an encrypted entry's trees are read only after the
// password check, deciphered like the rest of its data.
namespace oxv {
namespace {

// Writes `entries` as an archive, opens it and lists it.
void open_listed(const std::string& file, const std::vector<test::EntryPlan>& entries, std::string& path,
                 ArchiveHandle*& handle, ArchiveInfoRecord& info) {
    test::ArchivePlan plan;
    plan.entries = entries;
    path = test::write_temp_file(file, test::build_zip(plan));
    OpenRequest request{};
    request.path = path.c_str();
    ASSERT_EQ(OXV_OpenArchive(&request, &handle), 0);
    ASSERT_EQ(OXV_GetArchiveInfo(handle, &info), 0);
    ASSERT_EQ(info.count, static_cast<int32_t>(entries.size()));
}

TEST(ImplodeExtraction, EncryptedAndInterleavedEntries) {
    ASSERT_EQ(OXV_Init(nullptr), 0);
    const auto samples = test::implode_samples();
    ASSERT_GE(samples.size(), 2u);
    const test::ImplodeOptions options{.dictionary_8k = true, .literal_tree = true};
    std::vector<test::EntryPlan> entries;
    std::vector<std::string> originals;
    for (const auto& sample : samples) {
        if (sample.data.size() < 20000) continue;
        for (bool encrypted : {false, true}) {
            test::EntryPlan e{.name = (encrypted ? "locked-" : "open-") + sample.name,
                              .data = test::implode(sample.data, options),
                              .method = 6,
                              .flags = test::implode_flags(options),
                              .uncompressed_size = static_cast<uint32_t>(sample.data.size()),
                              .crc = test::crc32_of(sample.data)};
            if (encrypted) e.password = "implode";
            entries.push_back(e);
            originals.push_back(sample.data);
        }
        // Inside WinZip AES: the trees too are read once the key is known.
        entries.push_back(test::aes_entry_of("aes-" + sample.name, test::implode(sample.data, options), sample.data, 6,
                                             test::implode_flags(options), test::AesPlan{.password = "implode"}));
        originals.push_back(sample.data);
    }
    ASSERT_GE(entries.size(), 6u);
    std::string path;
    ArchiveHandle* handle = nullptr;
    ArchiveInfoRecord info{};
    ASSERT_NO_FATAL_FAILURE(open_listed("imploded-exports.zip", entries, path, handle, info));

    // Start every entry, then step them all in turn, one chunk each.
    std::vector<std::string> outputs(entries.size());
    std::vector<DecodeHandle*> decoders(entries.size(), nullptr);
    std::vector<EntryRecord> records(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        records[i] = info.entries[i];
        if (records[i].flags & kEntryFlagEncrypted) std::strcpy(records[i].password, "implode");
        outputs[i].assign(originals[i].size(), '\0');
        DecodeRequest to_memory{};
        to_memory.output_buffer = reinterpret_cast<unsigned char*>(outputs[i].data());
        ASSERT_EQ(OXV_FileDecodeStart(handle, &decoders[i], &records[i], &to_memory), 0) << i;
    }
    for (bool more = true; more;) {
        more = false;
        for (size_t i = 0; i < entries.size(); ++i) {
            DecodeProgress progress{};
            if (decoders[i] == nullptr) continue;
            ASSERT_EQ(OXV_FileDecodeStep(decoders[i], &progress), 0) << i;
            if (progress.delivered < originals[i].size()) {
                more = true;
                continue;
            }
            EXPECT_EQ(OXV_FileDecodeStop(decoders[i]), 0) << i;  // the CRC holds
            decoders[i] = nullptr;
        }
    }
    for (size_t i = 0; i < entries.size(); ++i) EXPECT_EQ(outputs[i], originals[i]) << entries[i].name;
    EXPECT_EQ(OXV_CloseArchive(handle), 0);
}

// Damage behind the password: data that ends early and code trees that are
// invalid are a damaged archive (-1003, -1009 writing a file), encrypted or
// not, and never a wrong password.
TEST(ImplodeExtraction, DamagedEntriesAreDamagedArchives) {
    ASSERT_EQ(OXV_Init(nullptr), 0);
    const std::string text = test::implode_samples()[0].data;
    const test::ImplodeOptions options{.dictionary_8k = true, .literal_tree = false};
    const std::string compressed = test::implode(text, options);
    const uint32_t flags = test::implode_flags(options);
    // The two tree descriptions, each a count byte and that many plus one.
    const size_t trees = 2 + static_cast<unsigned char>(compressed[0]);
    const size_t data_start = trees + 2 + static_cast<unsigned char>(compressed[trees]);
    struct Case {
        const char* name;
        std::string data;
        uint32_t size;
    };
    const Case cases[] = {
        // The trees and 20 bytes of data that claim 8 MB.
        {"short", compressed.substr(0, data_start + 20), 8000000},
        // A length tree of one symbol only.
        {"trees", std::string("\x00\x00\x00\x10", 4) + std::string(40, '\x55'), 5000},
    };
    std::vector<test::EntryPlan> entries;
    for (const Case& c : cases) {
        for (bool encrypted : {false, true}) {
            test::EntryPlan e{.name = std::string(encrypted ? "locked-" : "open-") + c.name, .data = c.data,
                              .method = 6, .flags = static_cast<uint16_t>(flags), .uncompressed_size = c.size,
                              .crc = test::crc32_of(text)};
            if (encrypted) e.password = "implode";
            entries.push_back(e);
        }
    }
    std::string path;
    ArchiveHandle* handle = nullptr;
    ArchiveInfoRecord info{};
    ASSERT_NO_FATAL_FAILURE(open_listed("imploded-damage.zip", entries, path, handle, info));
    for (int i = 0; i < info.count; ++i) {
        SCOPED_TRACE(entries[i].name);
        EntryRecord record = info.entries[i];
        if (record.flags & kEntryFlagEncrypted) std::strcpy(record.password, "implode");
        std::vector<unsigned char> memory(record.uncompressed_size, 0xEE);
        DecodeRequest to_memory{};
        to_memory.output_buffer = memory.data();
        // Twice: the right password is not recorded as a failed one.
        for (int attempt = 0; attempt < 2; ++attempt) EXPECT_EQ(OXV_FileDecode(handle, &record, &to_memory), -1003);
        const std::string target = path + "." + entries[i].name;
        DecodeRequest to_file{};
        to_file.output_path = target.c_str();
        const int32_t to_file_result = OXV_FileDecode(handle, &record, &to_file);
        EXPECT_EQ(to_file_result, i < 2 ? -1009 : -1003);
        // What came out is at most the few kilobytes the data holds.
        std::ifstream written(target, std::ios::binary | std::ios::ate);
        EXPECT_LE(static_cast<long long>(written.tellg()), 20000);
        const size_t untouched = std::min<size_t>(memory.size(), 20000);
        EXPECT_EQ(std::count(memory.begin() + untouched, memory.end(), 0xEE),
                  static_cast<std::ptrdiff_t>(memory.size() - untouched));
    }
    EXPECT_EQ(OXV_CloseArchive(handle), 0);
}

}  // namespace
}  // namespace oxv
