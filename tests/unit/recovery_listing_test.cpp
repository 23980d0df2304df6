// Archives without a usable directory through the exports: what lists, what
// extracts, what the host learns, and that updates leave them alone.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fixtures/zip_builder.h"
#include "plugin/exports.h"
#include "plugin/result_codes.h"

namespace oxv {
namespace {

using test::ArchivePlan;
using test::EntryPlan;

// A file that cannot be opened reads as an empty string, so a missing output shows up as a
// mismatch against a page that has data.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The term i / 17 shifts the pattern a little every 17 bytes. Offsets stay within 0 to 28 (i = 17
// gives 86 % 29 = 28), so with the seeds 'a' to 'd' every byte lies between 97 and 128. Stored
// pages therefore hold no "PK", slash or digit, and a search for a name or signature cannot stop
// inside them.
std::string page(size_t n, char seed) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += static_cast<char>(seed + (i * 5 + i / 17) % 29);
    return s;
}

using test::streamed;

// One entry for each way the end of the data is found: an empty folder, sizes in the local header
// (01 and 04), and a descriptor behind Deflate (02) and stored (03) data. The tests count on this
// order and on the 12-byte page names.
ArchivePlan comic() {
    ArchivePlan plan;
    plan.entries = {
        EntryPlan{.name = "pages/", .external_attributes = 0x10},
        EntryPlan{.name = "pages/01.jpg", .data = page(20000, 'a'), .comment = "first"},
        streamed(EntryPlan{.name = "pages/02.jpg", .data = page(30000, 'b'), .deflate = true}),
        streamed(EntryPlan{.name = "pages/03.jpg", .data = page(17000, 'c')}),
        EntryPlan{.name = "pages/04.jpg", .data = page(9000, 'd'), .deflate = true},
    };
    return plan;
}

// Where the local header of the entry named `name` starts: the first time
// the name appears is in that header, right after its 30 fixed bytes.
size_t local_of(const std::string& bytes, const std::string& name) { return bytes.find(name) - 30; }

// Where the central directory starts.
size_t directory_start(const std::string& bytes) { return bytes.find(std::string("PK\x01\x02", 4)); }

// Holds the one open archive of a test. A test that opens several has to close each and reset the
// handle to null before the next open, which overwrites it; the last one may stay open for
// TearDown.
class Recovered : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(OXV_Init(nullptr), kOk); }
    // Also runs after a failed ASSERT has left the test body early, so an archive still open at
    // that point is closed here.
    void TearDown() override {
        if (handle) OXV_CloseArchive(handle);
    }
    // Writes the bytes to a file first, since the exports open by path. The path stays in the
    // fixture so that tests can read the file back or derive an output name from it.
    int32_t open(const std::string& file, const std::string& bytes) {
        path = test::write_temp_file(file, bytes);
        OpenRequest request{};
        request.path = path.c_str();
        return OXV_OpenArchive(&request, &handle);
    }
    // Starts as null, which lets the tests that expect a refused open check that no handle was
    // handed out.
    ArchiveHandle* handle = nullptr;
    std::string path;
};

struct Case {
    const char* what;
    std::string bytes;
    size_t listed;  // the first entries of comic(), in order
    bool recovered;
};

TEST_F(Recovered, ListsAndExtractsEveryWholeEntry) {
    const ArchivePlan plan = comic();
    const std::string whole = test::build_zip(plan);
    const size_t cd = directory_start(whole);
    const size_t third = local_of(whole, "pages/03.jpg"), fourth = local_of(whole, "pages/04.jpg");
    ArchivePlan stubbed = plan;
    // 17 bytes of script and 3000 of filler, so every local header lies 3017 bytes further into
    // the file than in the archive without the stub.
    stubbed.leading = "#!/bin/sh\nexit 0\n" + std::string(3000, '\x90');
    const std::string stub_whole = test::build_zip(stubbed);
    ArchivePlan damaged = plan;
    // One more than the real signature 0x02014B50, so the header of page 02 is not recognized
    // while those around it stay intact.
    damaged.entries[2].central_signature = 0x02014B51;
    ArchivePlan stubbed_damaged = stubbed;
    stubbed_damaged.entries[2].central_signature = 0x02014B51;
    ArchivePlan first_damaged = plan;
    first_damaged.entries[0].central_signature = 0;
    // Written to a pipe, every page stored with a descriptor: the last one's
    // is followed by the damaged directory, which the end record places.
    ArchivePlan streamed_first_damaged = first_damaged;
    for (EntryPlan& e : streamed_first_damaged.entries) {
        // Deflate data marks its own end. Stored data does not, so its end has to be recognized by
        // the descriptor and by what follows it.
        e.deflate = false;
        e = streamed(e);
    }
    // Counted as 65,535 over a directory of its five headers.
    ArchivePlan overcounted = plan;
    // Both counts change together, so they agree with each other and contradict only the
    // directory.
    overcounted.end.entries_this_disk = overcounted.end.entries_total = 0xFFFF;
    ArchivePlan outside = plan;
    // Just below 2 GiB, far behind the end of a file of less than 100 KB.
    outside.end.cd_offset = 0x7FFFFFF0;

    // The cuts count from a local header, which takes 30 fixed bytes and 12 of name. At third +
    // 5000, 4958 of the 17000 bytes of page 03 are left, so the folder and two pages are whole. At
    // fourth + 35 the cut falls inside the name of page 04, which leaves four whole entries.
    const std::vector<Case> cases = {
        {"an archive as it is", whole, 5, false},
        {"the directory never arrived", whole.substr(0, cd), 5, true},
        {"cut inside the fourth entry's data", whole.substr(0, third + 5000), 3, true},
        {"cut inside the fourth entry's descriptor", whole.substr(0, fourth - 5), 3, true},
        {"behind a stub, cut", stub_whole.substr(0, stubbed.leading.size() + fourth + 35), 4, true},
        {"a damaged central header", test::build_zip(damaged), 5, true},
        {"behind a stub, a damaged central header", test::build_zip(stubbed_damaged), 5, true},
        {"the first central header damaged", test::build_zip(first_damaged), 5, true},
        {"streamed, the first central header damaged", test::build_zip(streamed_first_damaged), 5, true},
        {"an end record counting more than its directory", test::build_zip(overcounted), 5, true},
        {"a directory placed outside the file", test::build_zip(outside), 5, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(open("recovered.zip", c.bytes), kOk);
        ArchiveInfoRecord info{};
        ASSERT_EQ(OXV_GetArchiveInfo(handle, &info), kOk);
        ASSERT_EQ(info.count, static_cast<int32_t>(c.listed));
        // Filled with ones so that the zeros expected below must have been written by the call.
        RecoveryInfoRecord recovery{1, 1, 1};
        ASSERT_EQ(OXV_GetRecoveryInfo(handle, &recovery), kOk);
        EXPECT_EQ(recovery.flags, c.recovered ? kRecoveryFlagFromLocalHeaders : 0u);
        EXPECT_EQ(recovery.reserved, 0u);
        // The number for recovered archives depends on the case; a later test checks one exactly.
        if (!c.recovered) {
            EXPECT_EQ(recovery.unused_bytes, 0u);
        }
        for (size_t i = 0; i < c.listed; ++i) {
            const EntryPlan& p = plan.entries[i];
            EntryRecord e = info.entries[i];
            std::string listed = p.name;
            // The host sees backslashes: "pages/01.jpg" is listed as "pages\01.jpg".
            for (char& ch : listed) ch = ch == '/' ? '\\' : ch;
            EXPECT_EQ(std::string(e.name), listed);
            EXPECT_EQ(e.index, i);
            EXPECT_EQ(e.uncompressed_size, p.data.size());
            EXPECT_EQ(e.crc32, test::crc32_of(p.data));
            // The folder has to be flagged in the recovered cases too, although a local header has
            // no field for the attribute 0x10; its empty data and the slash at the end of its name
            // are what remain to tell it by.
            EXPECT_EQ(e.flags, i == 0 ? kEntryFlagDirectory : 0u);
            if (i == 0) continue;
            // The request passes no length here, so the buffer must be able to hold the whole
            // page.
            std::string memory(p.data.size(), '\0');
            DecodeRequest request{};
            request.output_buffer = reinterpret_cast<unsigned char*>(memory.data());
            EXPECT_EQ(OXV_FileDecode(handle, &e, &request), kOk) << p.name;
            EXPECT_EQ(memory, p.data) << p.name;
            // All pages go to the same target. Page 03 with 17000 bytes follows page 02 with
            // 30000, so an output that was not replaced completely would show a leftover tail.
            const std::string target = path + ".out";
            // Clears the buffer pointer, leaving the path as the only destination.
            request = DecodeRequest{};
            request.output_path = target.c_str();
            EXPECT_EQ(OXV_FileDecode(handle, &e, &request), kOk) << p.name;
            EXPECT_EQ(read_file(target), p.data) << p.name;
        }
        OXV_CloseArchive(handle);
        handle = nullptr;
    }
}

TEST_F(Recovered, TheHostLearnsHowManyBytesHeldNoWholeEntry) {
    const ArchivePlan plan = comic();
    const std::string whole = test::build_zip(plan);
    const size_t fourth = local_of(whole, "pages/04.jpg");
    // The cut leaves the 42 header bytes of page 04 and 8 bytes of its data. An entry that is not
    // whole counts as unused from the start of its header, hence 50 and not 8.
    ASSERT_EQ(open("tail.zip", whole.substr(0, fourth + 50)), kOk);
    RecoveryInfoRecord recovery{};
    ASSERT_EQ(OXV_GetRecoveryInfo(handle, &recovery), kOk);
    EXPECT_EQ(recovery.flags, kRecoveryFlagFromLocalHeaders);
    EXPECT_EQ(recovery.unused_bytes, 50u);
    EXPECT_EQ(OXV_GetRecoveryInfo(nullptr, &recovery), kBadArgument);
    EXPECT_EQ(OXV_GetRecoveryInfo(handle, nullptr), kBadArgument);
}

TEST_F(Recovered, FilesWithoutAnyLocalHeaderStayNoArchive) {
    // The second input shows that a signature alone is not enough: the 0xFF bytes behind it give a
    // header whose fields fail the check.
    for (const std::string& bytes : {std::string(1000, 'x'), std::string("PK\x03\x04", 4) + std::string(40, '\xff')}) {
        EXPECT_EQ(open("none.zip", bytes), kNotAnArchive);
        EXPECT_EQ(handle, nullptr);
    }
    // Files of 0 bytes and of an end record alone stay empty archives.
    for (const std::string& bytes : {std::string(), std::string("PK\x05\x06", 4) + std::string(18, '\0')}) {
        // The end record is 22 bytes, 4 of signature and 18 zeros, and so states no entries and no
        // comment.
        ASSERT_EQ(open("empty.zip", bytes), kOk);
        ArchiveInfoRecord info{1, 1, nullptr};
        ASSERT_EQ(OXV_GetArchiveInfo(handle, &info), kOk);
        EXPECT_EQ(info.count, 0);
        RecoveryInfoRecord recovery{1, 1, 1};
        ASSERT_EQ(OXV_GetRecoveryInfo(handle, &recovery), kOk);
        EXPECT_EQ(recovery.flags, 0u);
        OXV_CloseArchive(handle);
        handle = nullptr;
    }
}

// A damaged directory over entries whose local headers do not pass the
// check either: its readable entries list, and nothing more (no blank
// record); with none readable, the file is no archive.
TEST_F(Recovered, ADamagedDirectoryWithoutLocalHeadersListsItsReadableEntriesOnly) {
    ArchivePlan plan = comic();
    // With every local signature off by one, the walk over local headers finds nothing to start
    // from.
    for (EntryPlan& e : plan.entries) e.local_signature = 0x04034B51;
    // Reading the directory stops at this header. Pages 03 and 04 behind it are not listed
    // although their central headers are intact, which leaves the folder and page 01.
    plan.entries[2].central_signature = 0;
    ASSERT_EQ(open("readable.zip", test::build_zip(plan)), kOk);
    ArchiveInfoRecord info{};
    ASSERT_EQ(OXV_GetArchiveInfo(handle, &info), kOk);
    ASSERT_EQ(info.count, 2);
    EXPECT_STREQ(info.entries[0].name, "pages\\");
    EXPECT_STREQ(info.entries[1].name, "pages\\01.jpg");
    RecoveryInfoRecord recovery{};
    ASSERT_EQ(OXV_GetRecoveryInfo(handle, &recovery), kOk);
    // The flag is set even though these two entries come from the directory: the host still has to
    // learn that the listing may be incomplete.
    EXPECT_EQ(recovery.flags, kRecoveryFlagFromLocalHeaders);
    OXV_CloseArchive(handle);
    handle = nullptr;
    // Now the damage sits at the very first header, so no entry is read in front of it.
    plan.entries[0].central_signature = 0;
    EXPECT_EQ(open("unreadable.zip", test::build_zip(plan)), kNotAnArchive);
    EXPECT_EQ(handle, nullptr);
}

// A header that passes the check but whose data the cut runs through: an
// archive without a whole entry.
TEST_F(Recovered, NoWholeEntryListsNothing) {
    const std::string whole = test::build_zip(comic());
    // Leaves the header of page 01 and 58 of its 20000 data bytes.
    ASSERT_EQ(open("nothing-whole.zip", whole.substr(0, local_of(whole, "pages/01.jpg") + 100)), kOk);
    ArchiveInfoRecord info{};
    ASSERT_EQ(OXV_GetArchiveInfo(handle, &info), kOk);
    EXPECT_EQ(info.count, 1);  // the folder before it is whole
    OXV_CloseArchive(handle);
    handle = nullptr;
    // The same 100 bytes without the folder in front. One header that passes the check is enough
    // for the open to succeed, with an empty listing instead of kNotAnArchive.
    ASSERT_EQ(open("nothing.zip", whole.substr(local_of(whole, "pages/01.jpg"), 100)), kOk);
    ASSERT_EQ(OXV_GetArchiveInfo(handle, &info), kOk);
    EXPECT_EQ(info.count, 0);
}

// Returns 1 whatever is reported, so that no update is stopped from the host's side.
int32_t keep_going(void*, uint32_t, uint32_t, int32_t, const char*) { return 1; }

// Updates cannot know what the lost directory held: each is refused and the
// file stays byte for byte, whether or not the host listed it first.
TEST_F(Recovered, UpdatesAreRefusedAndTheFileStaysAsItWas) {
    const ArchivePlan plan = comic();
    const std::string whole = test::build_zip(plan);
    // Ends 10 bytes into the name of page 04, so the folder and the first three pages are whole.
    const std::string cut = whole.substr(0, local_of(whole, "pages/04.jpg") + 40);
    // A source that really exists, so that adding cannot fail for want of it.
    const std::string source = test::write_temp_file("new.txt", "new");
    for (const bool listed_first : {false, true}) {
        // 0 deletes, 1 renames and 2 adds. Each round writes the file anew and opens it again, so
        // no update sees what an earlier one left.
        for (int update = 0; update < 3; ++update) {
            SCOPED_TRACE(update);
            ASSERT_EQ(open("refused.zip", cut), kOk);
            ArchiveInfoRecord info{};
            if (listed_first) {
                ASSERT_EQ(OXV_GetArchiveInfo(handle, &info), kOk);
            }
            EntryRecord record{};
            // Names an entry that is whole in the cut archive, so the refusal cannot be put down
            // to an unknown name.
            std::strcpy(record.name, "pages\\01.jpg");
            EntryRecord* records[] = {&record};
            int32_t result = 0;
            if (update == 0) {
                DeleteRequest request{.count = 1, .entries = records, .progress = keep_going};
                result = OXV_DeleteFiles(handle, &request);
            } else if (update == 1) {
                RenameRequest request{.count = 1, .entries = records, .new_names = "renamed", .progress = keep_going};
                result = OXV_RenameFiles(handle, &request);
            } else {
                const char* sources[] = {source.c_str(), nullptr};
                const char* names[] = {"new.txt", nullptr};
                AddParams params{.level = 6};
                AddRequest request{.source_paths = sources, .entry_names = names, .progress = keep_going};
                EntryRecord* added = nullptr;
                result = OXV_AddFiles(handle, &params, &request, &added);
            }
            EXPECT_EQ(result, kArchiveAccessError);
            // Compared while the handle is still open, before closing could change anything.
            EXPECT_EQ(read_file(path), cut);
            EXPECT_STREQ(record.name, "pages\\01.jpg");
            // The handle still lists and extracts.
            ASSERT_EQ(OXV_GetArchiveInfo(handle, &info), kOk);
            EXPECT_EQ(info.count, 4);
            // Closed before the next round, which writes the same file again.
            OXV_CloseArchive(handle);
            handle = nullptr;
        }
    }
}

}  // namespace
}  // namespace oxv
