// OXV_FileDecode decodes Deflate entries in one call and reads stored data
// in large pieces. Stepping through OXV_FileDecodeStep streams, 16384 bytes
// at a time, as extraction always has: whatever an entry holds, the single
// call must give the host what the steps give it (result, progress values,
// bytes delivered before any damage), in memory and file mode alike.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fixtures/zip_builder.h"
#include "platform/platform.h"
#include "plugin/exports.h"
#include "plugin/result_codes.h"
#include "zipread/archive_reader.h"
#include "zipread/entry_stream.h"

namespace oxv {
namespace {

using test::ArchivePlan;
using test::EntryPlan;

// Text-like bytes that deflate about 3:1, different for every seed.
std::string text_like(size_t n, uint32_t seed) {
    static const char* const words[] = {"archive ", "entry ", "the ", "data ", "of ", "page ", "comic ", "\n",
                                        "volume ", "deflate ", "stored ", "zip ", "header ", "and ", "a ", ". "};
    std::string s;
    s.reserve(n + 16);
    uint32_t x = seed * 2654435761u + 1;
    while (s.size() < n) {
        x = x * 1103515245u + 12345u;
        s += words[(x >> 16) & 15];
        if ((x >> 8 & 63) == 0) s += std::to_string(x);
    }
    s.resize(n);
    return s;
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

struct Outcome {
    int32_t result = 0;
    std::vector<uint32_t> progress;
    std::string bytes;  // the file, or the buffer up to the last delivered byte
    bool operator==(const Outcome&) const = default;
};

void PrintTo(const Outcome& o, std::ostream* os) {
    *os << "result " << o.result << ", " << o.progress.size() << " progress calls (last "
        << (o.progress.empty() ? 0 : o.progress.back()) << "), " << o.bytes.size() << " bytes";
}

struct Recorder {
    std::vector<uint32_t> seen;
    int stop_after = -1;
    static int32_t callback(void* user, uint32_t delivered, uint32_t) {
        auto* r = static_cast<Recorder*>(user);
        r->seen.push_back(delivered);
        return static_cast<int>(r->seen.size()) == r->stop_after ? 0 : 1;
    }
};

class DecodeFastPath : public ::testing::Test {
protected:
    ArchiveHandle* handle = nullptr;
    ArchiveInfoRecord info{};
    std::string path;

    void SetUp() override { ASSERT_EQ(OXV_Init(nullptr), kOk); }
    void TearDown() override {
        if (handle) OXV_CloseArchive(handle);
    }
    void open(const std::string& file, const ArchivePlan& plan) {
        path = test::write_temp_file(file, test::build_zip(plan));
        OpenRequest request{};
        request.path = path.c_str();
        ASSERT_EQ(OXV_OpenArchive(&request, &handle), kOk);
        ASSERT_EQ(OXV_GetArchiveInfo(handle, &info), kOk);
    }

    // One extraction of entry i, by the single call or by the steps.
    Outcome extract(int i, bool to_file, bool stepped, int stop_after) {
        EntryRecord e = info.entries[i];
        Recorder recorder;
        recorder.stop_after = stop_after;
        const std::string target = path + ".out" + std::to_string(i) + (stepped ? "s" : "w");
        // Room for the host's size and a margin, filled with a mark.
        std::string buffer(static_cast<size_t>(e.uncompressed_size) + 64, '#');
        DecodeRequest request{};
        if (to_file) request.output_path = target.c_str();
        else request.output_buffer = reinterpret_cast<unsigned char*>(buffer.data());
        request.progress = &Recorder::callback;
        request.user = &recorder;

        Outcome o;
        uint32_t delivered = 0;
        if (!stepped) {
            o.result = OXV_FileDecode(handle, &e, &request);
            if (!recorder.seen.empty()) delivered = recorder.seen.back();
        } else {
            // OXV_FileDecode's loop, spelt out with the step export.
            DecodeHandle* d = nullptr;
            o.result = OXV_FileDecodeStart(handle, &d, &e, &request);
            if (o.result == kOk) {
                DecodeProgress p{};
                while (p.delivered < e.uncompressed_size) {
                    const uint32_t before = p.delivered;
                    o.result = OXV_FileDecodeStep(d, &p);
                    if (o.result == kOk && !to_file && p.delivered == before) o.result = kArchiveAccessError;
                    if (o.result != kOk) break;
                }
                delivered = p.delivered;
                const int32_t stopped = OXV_FileDecodeStop(d);
                if (o.result == kOk) o.result = stopped;
            }
        }
        o.progress = recorder.seen;
        o.bytes = to_file ? read_file(target) : buffer.substr(0, delivered);
        return o;
    }

    // Both ways, both modes, and with a cancel at the third progress call.
    void expect_like_steps(int i, const std::string& what) {
        for (const bool to_file : {false, true}) {
            for (const int stop_after : {-1, 3}) {
                SCOPED_TRACE(what + (to_file ? ", file mode" : ", memory mode") +
                             (stop_after > 0 ? ", cancelled" : ""));
                const Outcome stepped = extract(i, to_file, true, stop_after);
                EXPECT_EQ(extract(i, to_file, false, stop_after), stepped);
            }
        }
    }
};

// An entry of raw Deflate bytes as given, with the size and CRC stated.
EntryPlan deflate_bytes(const std::string& name, const std::string& bytes, uint32_t size, uint32_t crc) {
    return EntryPlan{.name = name, .data = bytes, .method = 8, .uncompressed_size = size, .crc = crc};
}

EntryPlan deflated(const std::string& name, const std::string& data) {
    return deflate_bytes(name, test::deflate_raw(data), static_cast<uint32_t>(data.size()), test::crc32_of(data));
}

// Entries around each size where the single call changes how it works: the
// 256 KiB gathering buffer, the 16 MiB bound of decoding a file-mode entry
// whole, the 1 MiB read-ahead of stored data in memory mode.
TEST_F(DecodeFastPath, EntriesAtEveryBoundComeOutAsSteppedWithTheirCrcVerdicts) {
    const std::vector<uint32_t> sizes = {1, 16384, (256u << 10) - 1, 256u << 10, (256u << 10) + 1,
                                         (1u << 20) + 16384 + 7, 16u << 20, (16u << 20) + 1};
    ArchivePlan plan;
    for (size_t k = 0; k < sizes.size(); ++k) {
        const std::string data = text_like(sizes[k], static_cast<uint32_t>(k));
        plan.entries.push_back(deflated("deflated-" + std::to_string(sizes[k]), data));
        plan.entries.push_back(EntryPlan{.name = "stored-" + std::to_string(sizes[k]), .data = data});
    }
    // The same at a size that fits, with a CRC that does not match.
    plan.entries.push_back(deflated("bad-crc", text_like(300000, 99)));
    plan.entries.back().crc = 0x12345678;
    plan.entries.push_back(EntryPlan{.name = "stored-bad-crc", .data = text_like(300000, 98), .crc = 1});
    open("bounds.zip", plan);
    for (int i = 0; i < static_cast<int>(plan.entries.size()); ++i) {
        expect_like_steps(i, plan.entries[i].name);
        // Good entries really come out whole, bad ones fail their check.
        const bool bad = plan.entries[i].name.find("bad-crc") != std::string::npos;
        const Outcome o = extract(i, true, false, -1);
        EXPECT_EQ(o.result, bad ? kNotAnArchive : kOk) << plan.entries[i].name;
        EXPECT_EQ(o.bytes.size(), info.entries[i].uncompressed_size) << plan.entries[i].name;
    }
}

// Damaged data, and sizes that lie: a decoder that takes a whole buffer
// refuses them, and the entry must then come out as streaming gives it.
TEST_F(DecodeFastPath, DamageAndLyingSizesGiveTheStepsResultAndBytes) {
    const std::string data = text_like(400000, 7);
    const std::string stream = test::deflate_raw(data);
    std::string flipped = stream;
    for (size_t at = stream.size() / 2; at < stream.size() / 2 + 8; ++at) flipped[at] = static_cast<char>(~flipped[at]);
    // A stream cut off well after the declared size: streaming has every
    // byte it needs before it meets the damage.
    const std::string long_stream = test::deflate_raw(data.substr(0, 300000), 0);

    ArchivePlan plan;
    const uint32_t crc = test::crc32_of(data);
    plan.entries = {
        // Flipped bits in the middle of the stream.
        deflate_bytes("flipped", flipped, 400000, crc),
        // The stream cut off half-way.
        deflate_bytes("truncated", stream.substr(0, stream.size() / 2), 400000, crc),
        // A declared size above what the stream gives, and below it.
        deflate_bytes("claims-more", stream, 400000 + 70000, crc),
        deflate_bytes("claims-less", stream, 400000 - 70000, crc),
        deflate_bytes("claims-less-by-one", stream, 400000 - 1, crc),
        // Garbage after the final block, inside the compressed size: no harm.
        deflate_bytes("trailing-garbage", stream + "garbage!", 400000, crc),
        // Stored data shorter than its size.
        EntryPlan{.name = "stored-short", .data = data.substr(0, 300000), .uncompressed_size = 400000},
        // A stream damaged only past the declared size: streaming stops first.
        deflate_bytes("damaged-past-size", long_stream.substr(0, long_stream.size() - 1000), 200000,
                      test::crc32_of(data.substr(0, 200000))),
    };
    open("damage.zip", plan);
    for (int i = 0; i < static_cast<int>(plan.entries.size()); ++i) expect_like_steps(i, plan.entries[i].name);
    // The cases above must be what they claim: damage that fails.
    EXPECT_NE(extract(0, true, true, -1).result, kOk);
    EXPECT_NE(extract(1, true, true, -1).result, kOk);
    EXPECT_EQ(extract(5, true, true, -1).result, kOk);
    EXPECT_EQ(extract(7, false, true, -1).result, kOk);
}

// The host's record may say less than the archive: neither way writes past it.
TEST_F(DecodeFastPath, MemoryModeWritesNothingPastTheHostsSize) {
    const std::string data = text_like(300000, 3);
    ArchivePlan plan;
    plan.entries = {deflated("deflated", data), EntryPlan{.name = "stored", .data = data}};
    open("host-size.zip", plan);
    for (int i : {0, 1}) {
        EntryRecord e = info.entries[i];
        e.uncompressed_size = 100000;
        std::string buffer(100000 + 64, '#');
        DecodeRequest request{};
        request.output_buffer = reinterpret_cast<unsigned char*>(buffer.data());
        EXPECT_EQ(OXV_FileDecode(handle, &e, &request), kOk);
        EXPECT_EQ(buffer.substr(0, 100000), data.substr(0, 100000));
        EXPECT_EQ(buffer.substr(100000), std::string(64, '#'));
    }
}

// Extractions reuse one duplicate of the archive's file handle; none may
// stay open once the archive handle is closed, even when a decode handle
// outlives it (a writer could not open the file then, and an update could
// not replace it).
TEST_F(DecodeFastPath, NoHandleOnTheArchiveOutlivesItsHandles) {
    const std::string data = text_like(50000, 5);
    ArchivePlan plan;
    plan.entries = {deflated("a", data), EntryPlan{.name = "b", .data = data}};
    open("handles.zip", plan);
    std::string buffer(data.size(), '\0');
    DecodeRequest request{};
    request.output_buffer = reinterpret_cast<unsigned char*>(buffer.data());
    for (int round = 0; round < 3; ++round) {
        for (int i : {0, 1}) {
            EntryRecord e = info.entries[i];
            ASSERT_EQ(OXV_FileDecode(handle, &e, &request), kOk);
            EXPECT_EQ(buffer, data);
        }
    }
    EntryRecord e = info.entries[0];
    DecodeHandle* d = nullptr;
    ASSERT_EQ(OXV_FileDecodeStart(handle, &d, &e, &request), kOk);
    ASSERT_EQ(OXV_CloseArchive(handle), kOk);
    handle = nullptr;
    DecodeProgress p{};
    EXPECT_EQ(OXV_FileDecodeStep(d, &p), kOk);  // reads through its own handle still
    EXPECT_EQ(OXV_FileDecodeStop(d), kOk);
    EXPECT_TRUE(platform::File::open_read_write(path.c_str()).valid());
}

}  // namespace
}  // namespace oxv
