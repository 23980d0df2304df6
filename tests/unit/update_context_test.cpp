/*
 * Checks the state an archive update carries: its growing record tables, the records it hands
 * back, and the progress lines it sends to the host. The fixture builds a context whose callback
 * is a recorder, so a test drives the context, then reads what the host would have seen and sets
 * what it answers. The remaining tests cover the message texts, the progress total and the limit
 * on entry name length.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "fixtures/zip_builder.h"
#include "platform/platform.h"
#include "zipwrite/update_context.h"

namespace oxv::zipwrite {
namespace {

struct Call {
    uint32_t done, total;
    int32_t kind;
    // Kept apart from the text, since a call with a null pointer and one with an empty string
    // would otherwise look the same.
    bool has_text;
    std::string text;
};

struct Recorder {
    std::vector<Call> calls;
    int32_t answer = 1;

    // The text is copied into a string during the call, so the checks don't depend on how long the
    // sender's pointer stays valid. Null becomes "", as a std::string can't be built from a null
    // pointer.
    static int32_t callback(void* user, uint32_t done, uint32_t total, int32_t kind, const char* text) {
        auto* self = static_cast<Recorder*>(user);
        self->calls.push_back({done, total, kind, text != nullptr, text != nullptr ? text : ""});
        return self->answer;
    }
};

class Context : public ::testing::Test {
protected:
    platform::File old_archive, output;
    const char* no_paths[1] = {nullptr};
    Recorder recorder;
    // Without paths both lists are just the null terminator, so there are no sources. Given paths
    // serve as source list and name list alike. The context keeps reporting to the fixture's
    // recorder, which outlives any context local to a test body.
    UpdateContext make(const char* const* paths = nullptr) {
        return UpdateContext(old_archive, output, paths ? paths : no_paths, paths ? paths : no_paths, nullptr, 6,
                             &Recorder::callback, &recorder);
    }
};

TEST_F(Context, TablesGrowTogetherByDoublingAndKeepTheirRecords) {
    UpdateContext ctx = make();
    EXPECT_EQ(ctx.capacity(), 100);
    ctx.new_entry(99).crc32 = 0x99;
    EXPECT_EQ(ctx.capacity(), 100);
    ctx.new_entry(100).local_header_offset = 0x100;  // one past: doubles once
    EXPECT_EQ(ctx.capacity(), 200);
    // From 200 the capacity goes to 400, 800 and then 1600, the first that holds index 1000. The
    // records written before are then fetched again by index, to show that growth kept them.
    ctx.added_entry(1000).entry.crc32 = 0x1000;  // doubles until the index fits
    EXPECT_EQ(ctx.capacity(), 1600);
    EXPECT_EQ(ctx.new_entry(99).crc32, 0x99u);
    EXPECT_EQ(ctx.new_entry(100).local_header_offset, 0x100u);
    EXPECT_EQ(ctx.added_entry(1000).entry.crc32, 0x1000u);
    EXPECT_EQ(ctx.new_entry(0).compressed_size, 0u);  // created cleared
}

TEST_F(Context, AddedRecordsHandedBackWithOneSlotPerSourceAtLeast) {
    const char* paths[] = {"a", "b", "c", nullptr};
    UpdateContext ctx = make(paths);
    AddedEntry& first = ctx.added_entry(0);
    first.entry.crc32 = 7;
    first.name = "a\\x";
    ctx.added_entry(1).entry.crc32 = 8;  // filled but not counted: an entry cut off by a stop
    ctx.added_count = 1;
    const std::vector<AddedEntry> records = ctx.take_added_entries();
    // Three sources give three records, whatever the table's capacity. Only the first is within
    // added_count, so slot 1 must come back cleared although its crc32 was set to 8.
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].entry.crc32, 7u);
    EXPECT_EQ(records[0].name, "a\\x");
    for (size_t i = 1; i < 3; ++i) {
        const AddedEntry& r = records[i];
        EXPECT_TRUE(r.name.empty() && r.entry.crc32 == 0 && r.entry.compressed_size == 0 &&
                    r.entry.uncompressed_size == 0 && r.last_write_time == 0)
            << i;
    }
}

TEST_F(Context, SendMessageCarriesTheCountsAndAZeroAnswerStops) {
    UpdateContext ctx = make();
    ctx.done_count = 5;
    ctx.total_count = 9;
    ctx.send_message(kFormatEntryLine, "verb", "dir/a.txt");
    ctx.send_progress();
    ctx.send_message(kFormatSaved, -3);
    ASSERT_EQ(recorder.calls.size(), 3u);
    EXPECT_EQ(recorder.calls[0].text, "verb: dir/a.txt ");
    EXPECT_EQ(recorder.calls[0].done, 5u);
    EXPECT_EQ(recorder.calls[0].total, 9u);
    EXPECT_EQ(recorder.calls[0].kind, 1);
    EXPECT_FALSE(recorder.calls[1].has_text);
    EXPECT_EQ(recorder.calls[2].text, "(-3%)\r\n");
    EXPECT_FALSE(ctx.aborted);
    EXPECT_EQ(ctx.severity, kSeverityNone);

    // A line longer than the buffer is cut, not overrun.
    const std::string long_path(5000, 'p');
    ctx.send_message(load_ring_string(StringId::kCannotOpenSource), long_path.c_str());
    EXPECT_EQ(recorder.calls.back().text.size(), 2047u);

    // An answer of 0 is the host's stop request; the calls before it were answered with 1.
    recorder.answer = 0;
    ctx.send_progress();
    EXPECT_TRUE(ctx.aborted);
    EXPECT_EQ(ctx.severity, kSeverityStopped);
    // The flag stays set, and severity keeps the larger level.
    recorder.answer = 1;
    ctx.send_progress();
    ctx.raise_severity(kSeverityWriteFailed);
    EXPECT_TRUE(ctx.aborted);
    EXPECT_EQ(ctx.severity, kSeverityStopped);
}

TEST_F(Context, WithoutACallbackNothingStops) {
    UpdateContext ctx(old_archive, output, no_paths, no_paths, nullptr, 0, nullptr, nullptr);
    ctx.send_message(kFormatTextLine, "x");
    ctx.send_progress();
    EXPECT_FALSE(ctx.aborted);
    EXPECT_EQ(ctx.severity, kSeverityNone);
}

TEST(EngineStrings, TheMessageTextsAreInTheStringTable) {
    for (StringId id : {StringId::kVerbUpdate, StringId::kVerbAdd, StringId::kCannotOpenSource,
                        StringId::kUpdatingArchive, StringId::kCreatingTemporary})
        EXPECT_NE(std::string(load_ring_string(id)), "") << static_cast<unsigned>(id);
    // The path of the file is formatted into this text, so without %s the message couldn't name
    // it.
    EXPECT_NE(std::string(load_ring_string(StringId::kCannotOpenSource)).find("%s"), std::string::npos);
}

TEST(Limits, ProgressTotalAndNameLengths) {
    const std::string dir_file = test::write_temp_file("total-0.bin", "");
    const std::string dir = dir_file.substr(0, dir_file.find_last_of("/\\"));
    const std::string files[] = {
        dir_file,
        test::write_temp_file("total-1.bin", std::string(65535, 'x')),
        test::write_temp_file("total-2.bin", std::string(65536, 'x')),
        test::write_temp_file("total-3.bin", std::string(200000, 'x')),
    };
    const std::string missing = dir + "/no such file";
    const char* paths[] = {files[0].c_str(), files[1].c_str(), files[2].c_str(), files[3].c_str(),
                           missing.c_str(), dir.c_str(), nullptr};
    // Each source counts its size divided by 65536, rounded down, plus 1: 65535 bytes give 1,
    // 65536 give 2, and 200000 give 3 + 1 = 4. An empty file, a missing one and a directory count
    // 1 each.
    EXPECT_EQ(progress_total(paths), 1u + 1u + 2u + 4u + 1u + 1u);

    // The limit is inclusive: 259 characters pass and 260 fail. The long name stands second, so a
    // check of the first name alone would not do.
    const std::string fits(259, 'n'), too_long(260, 'n');
    const char* ok[] = {"a", fits.c_str(), nullptr};
    const char* bad[] = {"a", too_long.c_str(), nullptr};
    EXPECT_TRUE(entry_names_fit(ok, 259));
    EXPECT_FALSE(entry_names_fit(bad, 259));
}

}  // namespace
}  // namespace oxv::zipwrite
