/*
 * Runs the entry writer against real temporary files and checks the bytes, header fields, severity
 * and progress reports it leaves. Most tests fill an EntryRun, call go() and then read its fields:
 * go() writes one source file behind a fixed prefix and reads the output back, and extracted()
 * undoes cipher and compression for comparison with the input. Two tests call new_entry alone,
 * since they need just the header. Severity is the common result: 0 for success, 1 for a source
 * that was skipped, 2 for a failed read or write, 3 for a stop from the callback.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "fixtures/zip_builder.h"
#include "platform/platform.h"
#include "zipread/methods.h"
#include "zipread/traditional_cipher.h"
#include "zipwrite/entry_writer.h"

namespace oxv::zipwrite {
namespace {

// Text that compresses, mixed with noise that does not.
std::string sample(size_t n, uint32_t seed = 1) {
    // Blocks of 4096 bytes alternate, text first, so sample(1000) is all text and noise begins at
    // byte 4096. The generator steps on text bytes too, which makes each noise byte depend on the
    // seed and its position alone. The same arguments therefore give the same data on each run.
    std::string s(n, '\0');
    uint32_t x = seed;
    for (size_t i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345u;
        s[i] = (i / 4096) % 2 ? static_cast<char>(x >> 24) : "entry data, "[i % 12];
    }
    return s;
}

struct Report {
    uint32_t done;
    bool has_text;
    std::string text;
};

// Writes one entry the way add entries does: the output already holds
// earlier bytes, and the entry starts after them.
struct EntryRun {
    // The tests set these fields with designated initializers, which must follow the order of
    // declaration. A field moved up or down here breaks those that name both it and a neighbour it
    // has passed.
    std::string data;
    int level = 6;
    const char* password = nullptr;
    int stop_at_report = 0;  // 1-based report whose answer is 0
    std::optional<platform::FaultPlan> faults;
    const char* source = nullptr;  // instead of a file holding `data`

    zip::Entry header{};
    std::string entry;  // what the writer appended
    std::vector<Report> reports;
    int32_t severity = 0;
    uint32_t start_done = 3;
    platform::IoCounts counts;  // the writer's own reads and writes, with `faults` set

    static constexpr char kPrefix[] = "earlier entries";

    static int32_t callback(void* user, uint32_t done, uint32_t, int32_t, const char* text) {
        auto* run = static_cast<EntryRun*>(user);
        // A null text and an empty one both end up as "", so has_text keeps them apart.
        run->reports.push_back({done, text != nullptr, text ? text : ""});
        // The size is taken after the push, so the first report counts as 1. A stop_at_report of 0
        // matches no report and the run goes on to its end.
        return static_cast<int>(run->reports.size()) == run->stop_at_report ? 0 : 1;
    }

    // Returns the run itself so that a test can read a result in the same expression, as in
    // run.go().severity. It expects a freshly made run: reports are appended and not cleared.
    EntryRun& go() {
        const std::string source_path = source ? source : test::write_temp_file("source.bin", data);
        const std::string out_path = test::write_temp_file("out.bin", "");
        platform::File old_archive;
        platform::File output = platform::File::create_always(out_path.c_str());
        EXPECT_EQ(output.write(kPrefix, sizeof kPrefix - 1), sizeof kPrefix - 1);
        const char* paths[] = {source_path.c_str(), nullptr};
        UpdateContext ctx(old_archive, output, paths, paths, password, level, &EntryRun::callback, this);
        // The entry starts at byte 15, the length of the prefix without its terminating null. A
        // writer that cut back to 0 after a failure would destroy the prefix, which the comparison
        // further down would show.
        ctx.entry_start_offset = sizeof kPrefix - 1;
        ctx.done_count = start_done;
        header = new_entry(ctx, 5, false, {});
        // Set after the prefix is written, so that write is neither counted nor faulted. It comes
        // before file_crc, so the reads of the checksum pass belong to the plan.
        if (faults) platform::set_fault_plan(*faults);
        // The encryption header goes out ahead of the data and ends in two bytes of the CRC, so
        // with a password the checksum must be known before the first byte is written. This costs
        // a separate pass over the source.
        if (password) header.crc32 = file_crc(ctx, source_path.c_str());
        // A failed checksum pass leaves the severity set; writing the data after it would mix its
        // result with a second one.
        if (ctx.severity == 0) {
            if (level != 0) deflate_entry_data(ctx, header, source_path.c_str());
            else store_entry_data(ctx, header, source_path.c_str());
        }
        // Must be read before the plan is cleared, because clearing sets the counts back to zero.
        counts = platform::io_counts();
        platform::clear_fault_plan();
        severity = ctx.severity;
        output.close();
        platform::File back = platform::File::open_read(out_path.c_str());
        // Holds prefix and entry together up to 16 MiB; a larger output would be cut off here
        // without an error.
        std::string all(16 << 20, '\0');
        all.resize(back.read(all.data(), static_cast<uint32_t>(all.size())));
        EXPECT_EQ(all.substr(0, sizeof kPrefix - 1), kPrefix);
        entry = all.substr(sizeof kPrefix - 1);
        return *this;
    }

    // The entry's data, deciphered and decompressed.
    std::string extracted() const {
        // Works on a copy, so entry keeps the bytes as written. With a password the run must have
        // written its entry: the 12 header bytes are indexed and cut off without a length check.
        std::string body = entry;
        if (password) {
            zip::CipherKeys keys;
            keys.init(password);
            // The 12 header bytes are deciphered along with the data because the keys change with
            // each byte; starting at the data would give the wrong key state.
            keys.decrypt(reinterpret_cast<unsigned char*>(body.data()), body.size());
            // Bytes 10 and 11 hold the top half of the CRC, low byte first: for 0x12345678 they
            // are 0x34 and 0x12.
            EXPECT_EQ(static_cast<unsigned char>(body[10]), (header.crc32 >> 16) & 0xFF);
            EXPECT_EQ(static_cast<unsigned char>(body[11]), header.crc32 >> 24);
            body = body.substr(12);
        }
        return header.method == 8 ? test::inflate_raw(body) : body;
    }
};

TEST(EntryWriter, RoundTripsAtEveryLevelWithAndWithoutPassword) {
    // Nothing, one byte, less than one 65536 byte block, and three full blocks with 17 bytes left
    // over, 196625 in all.
    const std::string inputs[] = {"", "a", sample(1000), sample(3 * 65536 + 17)};
    for (int level : {0, 1, 6, 9}) {
        // The password holds a byte above 0x7F, negative where char is signed, and a backslash
        // byte.
        for (const char* password : {static_cast<const char*>(nullptr), "pass\xD5\x5Cword"}) {
            for (const std::string& data : inputs) {
                EntryRun run{.data = data, .level = level, .password = password};
                run.go();
                SCOPED_TRACE(testing::Message() << "level " << level << " password " << (password != nullptr)
                                                << " size " << data.size());
                EXPECT_EQ(run.severity, 0);
                EXPECT_EQ(run.header.method, level ? 8 : 0);
                EXPECT_EQ(run.header.flags, password ? 1 : 0);
                EXPECT_EQ(run.header.crc32, test::crc32_of(data));
                EXPECT_EQ(run.header.uncompressed_size, data.size());
                // The encryption header is written but not counted.
                EXPECT_EQ(run.entry.size(), run.header.compressed_size + (password ? 12u : 0u));
                // Compared inside EXPECT_TRUE so that a failure does not print up to 196625 bytes
                // of binary data.
                EXPECT_TRUE(run.extracted() == data);
                // The same stream as zlib's own at that level.
                if (level == 6 && !password) {
                    EXPECT_TRUE(run.entry == test::deflate_raw(data, 6));
                }
            }
        }
    }
}

TEST(EntryWriter, EmptyFiles) {
    EntryRun deflated{.data = "", .level = 6};
    deflated.go();
    EXPECT_EQ(deflated.header.method, 8);
    EXPECT_EQ(deflated.header.compressed_size, 2u);  // the empty raw Deflate stream
    EXPECT_EQ(deflated.header.uncompressed_size, 0u);
    EXPECT_EQ(deflated.header.crc32, 0u);

    EntryRun stored{.data = "", .level = 0, .password = "pw"};
    stored.go();
    // The entry is the encryption header alone, while the size in the header stays 0.
    EXPECT_EQ(stored.entry.size(), 12u);
    EXPECT_EQ(stored.header.compressed_size, 0u);
}

TEST(EntryWriter, NewHeadersAndDirectoriesWithoutEncryptionFlag) {
    platform::File none;
    const char* paths[] = {nullptr};
    UpdateContext ctx(none, none, paths, paths, "pw", 6, nullptr, nullptr);
    const zip::Entry h = new_entry(ctx, 5, true, {.filetime = 1, .dos_date = 0x5021, .dos_time = 0x1234});
    // A directory has no encryption header, so it must not claim one.
    EXPECT_EQ(h.flags, 0);
    EXPECT_EQ(new_entry(ctx, 4, false, {}).flags, 1);
    EXPECT_EQ(new_entry(ctx, 4, false, {}).name_length, 4);
    EXPECT_EQ(new_entry(ctx, 4, false, {}).method, 8);
    EXPECT_EQ(h.name_length, 5);
    EXPECT_EQ(h.version_needed, 20);
    EXPECT_EQ(h.dos_time, 0x50211234u);  // the date in the high half
    // The OR is zero just when all three fields are zero.
    EXPECT_EQ(h.crc32 | h.compressed_size | h.uncompressed_size, 0u);
}

// The method table's "written" column is what the writer makes: every
// level writes a method the table marks and can read, and every method it
// marks is written at some level.
TEST(EntryWriter, WritesTheMethodsTheTableMarks) {
    platform::File none;
    const char* paths[] = {nullptr};
    std::set<uint32_t> made;
    for (int32_t level = 0; level <= 9; ++level) {
        UpdateContext ctx(none, none, paths, paths, nullptr, level, nullptr, nullptr);
        const uint32_t method = new_entry(ctx, 4, false, {}).method;
        EXPECT_TRUE(zip::method_written(method)) << level;
        EXPECT_TRUE(zip::method_supported(method)) << level;
        made.insert(method);
    }
    // Goes through all 16-bit ids to catch both mistakes: a method marked but made at no level,
    // and one made without a mark.
    for (uint32_t id = 0; id <= 0xFFFF; ++id) EXPECT_EQ(zip::method_written(id), made.count(id) == 1) << id;
}

TEST(EntryWriter, EncryptionHeadersAreRandomEvenWithinOneSecond) {
    const std::string data = sample(100);
    EntryRun a{.data = data, .level = 0, .password = "pw"};
    EntryRun b{.data = data, .level = 0, .password = "pw"};
    a.go();
    b.go();
    // Password, data and level are equal, so the random bytes alone can make these differ. Bytes
    // 10 and 11 are left out because they carry the CRC.
    EXPECT_NE(a.entry.substr(0, 10), b.entry.substr(0, 10));
    EXPECT_EQ(a.extracted(), data);
    EXPECT_EQ(b.extracted(), data);
}

TEST(EntryWriter, ProgressBeforeEachBlockAndOneMoreAtTheEnd) {
    const std::string data = sample(3 * 65536 + 5);
    EntryRun stored{.data = data, .level = 0};
    stored.go();
    std::vector<uint32_t> done;
    for (const Report& r : stored.reports) {
        EXPECT_FALSE(r.has_text);
        done.push_back(r.done);
    }
    // Counting starts at start_done, 3. Three full blocks and the 5 byte rest give reports 3, 4, 5
    // and 6 before each block, and 7 follows at the end.
    EXPECT_EQ(done, (std::vector<uint32_t>{3, 4, 5, 6, 7}));

    EntryRun deflated{.data = data, .level = 6};
    deflated.go();
    ASSERT_FALSE(deflated.reports.empty());
    EXPECT_EQ(deflated.reports.front().done, 3u);
    EXPECT_EQ(deflated.reports.back().done, 7u);  // base + 3 full units + 1
}

TEST(EntryWriter, SourceThatCannotBeOpenedIsReportedAndSkipped) {
    for (int level : {0, 6}) {
        EntryRun run{.level = level, .source = "no such source.bin"};
        run.go();
        EXPECT_EQ(run.severity, 1);
        EXPECT_TRUE(run.entry.empty());
        ASSERT_EQ(run.reports.size(), 1u);
        char expected[512];
        char format[256];
        // The expected text is built from the same string resource, so a change of wording does
        // not break the test.
        platform::load_string(static_cast<unsigned>(platform::StringId::kCannotOpenSource), format, sizeof format);
        std::snprintf(expected, sizeof expected, format, "no such source.bin");
        EXPECT_EQ(run.reports[0].text, expected);
    }
}

TEST(EntryWriter, LevelThatZlibRefusesIsAFailedWrite) {
    // zlib takes levels from -1 to 9, so 10 and -2 lie just outside. None of them is 0, so go()
    // takes the Deflate path.
    for (int level : {10, -2, 100}) {
        for (const char* password : {static_cast<const char*>(nullptr), "pw"}) {
            EntryRun run{.data = "data", .level = level, .password = password};
            run.go();
            EXPECT_EQ(run.severity, 2) << level;
            EXPECT_TRUE(run.entry.empty()) << level;  // refused before anything is written
        }
    }
}

TEST(EntryWriter, StopCutsTheEntryOff) {
    const std::string data = sample(4 * 65536);
    for (int level : {0, 6}) {
        for (int stop : {1, 2, 3}) {
            EntryRun run{.data = data, .level = level, .password = "pw", .stop_at_report = stop};
            run.go();
            SCOPED_TRACE(testing::Message() << "level " << level << " stop " << stop);
            EXPECT_EQ(run.severity, 3);
            // The encryption header must be gone as well, not just the data.
            EXPECT_TRUE(run.entry.empty());
            // go() has already put the result of file_crc into crc32, so a stop has to clear that
            // value too.
            EXPECT_EQ(run.header.crc32 | run.header.compressed_size | run.header.uncompressed_size, 0u);
        }
    }
}

// Every write and every read of the entry, faulted in turn.
TEST(EntryWriter, EachShortWriteAndEachFailedReadFails) {
    const std::string data = sample(5 * 65536 + 99);
    for (int level : {0, 6}) {
        for (const char* password : {static_cast<const char*>(nullptr), "pw"}) {
            SCOPED_TRACE(testing::Message() << "level " << level << " password " << (password != nullptr));
            // An empty plan faults nothing but starts the counters, which a run without a plan
            // would not do. The counts of this clean run set the range of the loops below.
            EntryRun clean{.data = data, .level = level, .password = password, .faults = platform::FaultPlan{}};
            clean.go();
            ASSERT_EQ(clean.severity, 0);
            ASSERT_GE(clean.counts.writes, 2u);
            // Five full blocks and 99 bytes take six reads, before the one that finds the end.
            ASSERT_GE(clean.counts.reads, 6u);
            // Faults are numbered from 1. A k past the clean count would hit nothing, and the run
            // would end with severity 0.
            for (uint64_t k = 1; k <= clean.counts.writes; ++k) {
                EntryRun run{.data = data, .level = level, .password = password,
                        .faults = platform::FaultPlan{.short_write_at = k}};
                EXPECT_EQ(run.go().severity, 2) << "write " << k;
            }
            // The end of the file is a read too: failing it must not pass for the end.
            for (uint64_t k = 1; k <= clean.counts.reads; ++k) {
                EntryRun run{.data = data, .level = level, .password = password,
                        .faults = platform::FaultPlan{.failed_read_at = k}};
                EXPECT_EQ(run.go().severity, 2) << "read " << k;
            }
        }
    }
}

}  // namespace
}  // namespace oxv::zipwrite
