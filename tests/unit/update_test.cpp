// The update exports linked directly, natively and under wine: the whole
// road of create, add, delete and rename, and what every failure leaves
// behind: the archive byte for byte as it was and no temporary file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <sys/mount.h>
#endif

#include "fixtures/zip_builder.h"
#include "platform/platform.h"
#include "plugin/exports.h"
#include "plugin/result_codes.h"
#include "plugin/update.h"
#include "zipwrite/compress_pool.h"

namespace oxv {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened reads as no bytes, so a lost archive shows up as a difference from
// its saved content. Binary mode keeps line ends as they are on Windows.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void write_file(const fs::path& path, const std::string& bytes) {
    // The stream is a temporary that closes at the end of the statement, so the bytes are in the
    // file before the next call looks at it. An existing file is replaced, not appended to.
    std::ofstream(path, std::ios::binary) << bytes;
}

// Files in `dir` other than those the test made: temporary files left over.
std::vector<std::string> strays(const fs::path& dir, const std::vector<std::string>& known) {
    std::vector<std::string> out;
    // Looks at this folder alone, not below it, and compares bare names. Subfolders count too, so
    // a test must name the ones it made.
    for (const auto& e : fs::directory_iterator(dir)) {
        const std::string name = e.path().filename().string();
        if (std::find(known.begin(), known.end(), name) == known.end()) out.push_back(name);
    }
    return out;
}

TEST(FreeSpace, TheFactorBelongsToTheArchiveSize) {
    struct Case {
        uint64_t size, free_bytes;
        bool allowed;
    };
    // The rule is size × 1.1 <= free: 100 needs 110 and fits, 101 needs 111.1 and does not, 90
    // needs 99 and 91 needs 100.1 of the 100 there. Putting the factor on the free space instead
    // would let 110 pass on 100 free bytes.
    const Case cases[] = {
        {100, 110, true},  {101, 110, false}, {90, 100, true},
        {91, 100, false},  {110, 100, false},  // room for less than the archive itself
        {0, 0, true},      {1, 0, false},
        {uint64_t{4} << 30, uint64_t{1} << 62, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(free_space_allows(c.size, c.free_bytes), c.allowed) << c.size << " on " << c.free_bytes;
}

TEST(FreeSpace, FolderOfAnArchivePath) {
    // The separator stays at the end of the folder, so a file name can be appended as it is. Both
    // kinds of slash count.
    EXPECT_EQ(archive_folder("C:\\comics\\a.cbz"), "C:\\comics\\");
    EXPECT_EQ(archive_folder("/tmp/x/a.zip"), "/tmp/x/");
    EXPECT_EQ(archive_folder("a.zip"), "");
    // 乗 is 81 5C: its trail byte is no separator.
    EXPECT_EQ(archive_folder("d\\\x81\x5C.zip"), "d\\");
    // The one 5C byte here belongs to a two-byte character, so there is no folder. A plain search
    // from the end for a backslash would cut that character in half.
    EXPECT_EQ(archive_folder("\x81\x5C.zip"), "");
}

struct Progress {
    std::vector<std::string> lines;
    // Calls are numbered from 0, so the default of -1 matches none of them and the work runs
    // through.
    int stop_at = -1;  // answer 0 on this call
    int calls = 0;
    static int32_t callback(void* user, uint32_t, uint32_t, int32_t, const char* text) {
        auto* p = static_cast<Progress*>(user);
        if (text != nullptr) p->lines.push_back(text);
        // Calls without text are counted too. Only the chosen call is answered with 0 and later
        // ones get 1 again, so the update has to remember the stop by itself.
        return p->calls++ == p->stop_at ? 0 : 1;
    }
};

// Answers request 8 with a password (or refuses with `answer`).
struct PasswordHost {
    std::string password;
    int32_t answer = 0;
    int asked = 0;
    static int32_t callback(void* user, int32_t request, const char* text, int32_t size, char* buffer) {
        auto* h = static_cast<PasswordHost*>(user);
        // Any other request gets 1 and leaves the buffer alone. The size of 64 is part of the
        // check, as the copy below relies on it.
        if (request != kRequestAddPassword || text != nullptr || size != 64) return 1;
        ++h->asked;
        // The buffer is filled even when the answer is a refusal, so a test can tell whether the
        // caller goes by the answer or by the buffer. strncpy pads a shorter password with zeros.
        std::strncpy(buffer, h->password.c_str(), 63);
        return h->answer;
    }
};

// Gives each test a folder of its own, named after the test, with three files and a subfolder as
// sources. Tests work through the exported functions on a.zip in that folder and compare the
// folder with known_ to find leftovers. Create comes first, the handle it returns goes into the
// other calls, and the test closes it at the end.
class Update : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(OXV_Init(nullptr), 0);
        dir_ = fs::temp_directory_path() / ("oxv-update-" + std::string(::testing::UnitTest::GetInstance()
                                                                             ->current_test_info()
                                                                             ->name()));
        // A run that broke off may have left this folder behind, and old files in it would be
        // taken for strays.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        archive_ = (dir_ / "a.zip").string();
        write_file(dir_ / "one.txt", std::string(5000, '1'));
        write_file(dir_ / "two.txt", "two");
        write_file(dir_ / "empty.txt", "");
        fs::create_directories(dir_ / "folder");
    }
    void TearDown() override {
        // A test that ends early at a failed ASSERT may leave a fault set, which would then hit
        // the next test's files.
        platform::clear_fault_plan();
        std::error_code ignored;
        // The overload with an error code does not throw, so a folder that cannot be removed does
        // not fail the test.
        fs::remove_all(dir_, ignored);
    }

    // With a host, the flag marks the callback as valid; without one the request stays zeroed. The
    // host is kept by pointer and asked during later adds, so it has to outlive the handle, and a
    // test can change its answer after the create.
    ArchiveHandle* create(PasswordHost* host = nullptr) {
        CreateRequest request{};
        request.path = archive_.c_str();
        request.format_code = kFormatCodeZip;
        if (host != nullptr) {
            request.flags = kOpenFlagCallbackValid;
            request.callback = &PasswordHost::callback;
            request.user = host;
        }
        ArchiveHandle* handle = nullptr;
        EXPECT_EQ(OXV_CreateArchive(&request, &handle), 0);
        return handle;
    }

    // Source i goes into the archive under name i, and both lists end with a null pointer. The
    // pointers refer to the strings of the by-value vectors, which live until this returns. Level
    // 0 stores the data, as the round trip checks by its sizes.
    int32_t add(ArchiveHandle* handle, std::vector<std::string> sources, std::vector<std::string> names,
                int32_t level = 6, Progress* progress = nullptr, EntryRecord** added = nullptr) {
        std::vector<const char*> s, n;
        for (auto& p : sources) s.push_back(p.c_str());
        for (auto& p : names) n.push_back(p.c_str());
        s.push_back(nullptr);
        n.push_back(nullptr);
        AddParams params{0, 0, level};
        AddRequest request{};
        request.source_paths = s.data();
        request.entry_names = n.data();
        if (progress != nullptr) {
            request.progress = &Progress::callback;
            request.user = progress;
        }
        // Starts as null, so a call that hands back no records passes null on to the caller and
        // not an old pointer.
        EntryRecord* out = nullptr;
        const int32_t r = OXV_AddFiles(handle, &params, &request, &out);
        if (added != nullptr) *added = out;
        return r;
    }

    std::string src(const char* name) { return (dir_ / name).string(); }

    // Names of the listing, in order.
    std::vector<std::string> names(ArchiveHandle* handle, ArchiveInfoRecord* info_out = nullptr) {
        ArchiveInfoRecord info{};
        EXPECT_EQ(OXV_GetArchiveInfo(handle, &info), 0);
        if (info_out) *info_out = info;
        std::vector<std::string> out;
        for (int32_t i = 0; i < info.count; ++i) out.push_back(info.entries[i].name);
        return out;
    }

    // A handle with one.txt, two.txt and empty.txt added.
    ArchiveHandle* three_entries() {
        ArchiveHandle* handle = create();
        EXPECT_EQ(add(handle, {src("one.txt"), src("two.txt"), src("empty.txt")}, {"one.txt", "two.txt", "empty.txt"}),
                  0);
        return handle;
    }

    // What may be in the folder after a test; anything else counts as a temporary file left
    // behind. Being listed here does not require a file to exist.
    const std::vector<std::string> known_ = {"a.zip", "one.txt", "two.txt", "empty.txt", "folder"};
    fs::path dir_;
    std::string archive_;
};

TEST_F(Update, CreateAddDeleteRenameRoundTrip) {
    // Creating must replace whatever is at the path, even a file that is no archive.
    write_file(archive_, "an old file that is replaced");
    ArchiveHandle* handle = create();
    ASSERT_NE(handle, nullptr);
    // An archive without entries is its end record alone: 4 bytes of signature and 18 zeros.
    EXPECT_EQ(read_file(archive_), std::string("PK\x05\x06", 4) + std::string(18, '\0'));
    EXPECT_TRUE(names(handle).empty());

    Progress progress;
    EntryRecord* added = nullptr;
    // Covers data that packs well, a name with a subfolder, a file of no bytes and a folder. The
    // folder is given as "folder" and listed as "folder\".
    ASSERT_EQ(add(handle, {src("one.txt"), src("two.txt"), src("empty.txt"), src("folder")},
                  {"one.txt", "sub\\two.txt", "empty.txt", "folder"}, 6, &progress, &added),
              0);
    ASSERT_NE(added, nullptr);
    EXPECT_STREQ(added[0].name, "one.txt");
    EXPECT_EQ(added[0].uncompressed_size, 5000u);
    // 5000 equal digits pack to a few bytes, so this shows that level 6 did compress.
    EXPECT_LT(added[0].compressed_size, 100u);
    EXPECT_EQ(added[0].crc32, test::crc32_of(std::string(5000, '1')));
    EXPECT_NE(added[0].time, 0u);
    EXPECT_EQ(added[0].flags, 0u);
    EXPECT_EQ(added[0].index, 0u);
    EXPECT_STREQ(added[1].name, "sub\\two.txt");
    EXPECT_EQ(added[2].uncompressed_size, 0u);
    EXPECT_FALSE(progress.lines.empty());
    EXPECT_EQ(names(handle), (std::vector<std::string>{"one.txt", "sub\\two.txt", "empty.txt", "folder\\"}));
    EXPECT_EQ(strays(dir_, known_), std::vector<std::string>{});

    // Replacing by a same-named file: one entry, with the new data.
    write_file(dir_ / "one.txt", "new one");
    // Names are matched without regard to case, so "ONE.TXT" takes the place of "one.txt". The old
    // entry goes and the new one is added at the end, which is why the order of the listing
    // changes.
    ASSERT_EQ(add(handle, {src("one.txt")}, {"ONE.TXT"}, 0, nullptr, &added), 0);
    EXPECT_EQ(added[0].uncompressed_size, 7u);
    EXPECT_EQ(added[0].compressed_size, 7u);  // stored
    EXPECT_EQ(names(handle), (std::vector<std::string>{"sub\\two.txt", "empty.txt", "folder\\", "ONE.TXT"}));

    ArchiveInfoRecord info{};
    names(handle, &info);
    // Points straight into the listing just read, here to "sub\two.txt", now the first entry.
    EntryRecord* first = &info.entries[0];
    DeleteRequest del{};
    del.count = 1;
    del.entries = &first;
    ASSERT_EQ(OXV_DeleteFiles(handle, &del), 0);
    EXPECT_EQ(names(handle), (std::vector<std::string>{"empty.txt", "folder\\", "ONE.TXT"}));

    // The host's own copies of the records: the listing's go with it.
    names(handle, &info);
    // Entries 0 and 2 are "empty.txt" and "ONE.TXT"; the folder between them is left out, so the
    // names must go by record and not by position.
    EntryRecord copies[2] = {info.entries[0], info.entries[2]};
    EntryRecord* pair[2] = {&copies[0], &copies[1]};
    // The new names stand one behind the other, each ended by a zero byte, in the order of the
    // records. The second one uses the terminator of the literal itself.
    const char new_names[] = "e.txt\0sub\\1.txt";
    RenameRequest ren{};
    ren.count = 2;
    ren.entries = pair;
    ren.new_names = new_names;
    ASSERT_EQ(OXV_RenameFiles(handle, &ren), 0);
    // A rename that succeeds also writes the new name into the records the host passed in.
    EXPECT_STREQ(pair[0]->name, "e.txt");
    EXPECT_STREQ(pair[1]->name, "sub\\1.txt");
    EXPECT_EQ(names(handle), (std::vector<std::string>{"e.txt", "folder\\", "sub\\1.txt"}));

    // What extraction reads back.
    names(handle, &info);
    // Sized to the 7 bytes of "new one", so the decoded data fills the buffer exactly.
    std::string out(7, '\0');
    DecodeRequest decode{};
    decode.output_buffer = reinterpret_cast<unsigned char*>(out.data());
    ASSERT_EQ(OXV_FileDecode(handle, &info.entries[2], &decode), 0);
    EXPECT_EQ(out, "new one");
    EXPECT_EQ(strays(dir_, known_), std::vector<std::string>{});
    EXPECT_EQ(OXV_CloseArchive(handle), 0);
}

TEST_F(Update, ArgumentsAndLimitsAreRefusedFirst) {
    CreateRequest request{};
    request.path = archive_.c_str();
    // A format code other than ZIP's is refused before the file is touched, as the check for a
    // missing archive shows.
    request.format_code = 0x00524152;
    ArchiveHandle* handle = nullptr;
    EXPECT_EQ(OXV_CreateArchive(&request, &handle), -1);
    EXPECT_FALSE(fs::exists(archive_));
    request.format_code = kFormatCodeZip;
    EXPECT_EQ(OXV_CreateArchive(&request, nullptr), -5);
    // The parent folder does not exist, so the archive cannot be created there.
    const std::string missing = (dir_ / "no" / "a.zip").string();
    request.path = missing.c_str();
    EXPECT_EQ(OXV_CreateArchive(&request, &handle), -1004);

    handle = three_entries();
    const std::string before = read_file(archive_);
    AddParams params{0, 0, 6};
    AddRequest add_request{};
    EntryRecord* added = nullptr;
    // Each null pointer is tried alone with the other arguments present, so one missing check
    // shows by itself.
    EXPECT_EQ(OXV_AddFiles(nullptr, &params, &add_request, &added), -5);
    EXPECT_EQ(OXV_AddFiles(handle, nullptr, &add_request, &added), -5);
    EXPECT_EQ(OXV_AddFiles(handle, &params, nullptr, &added), -5);
    EXPECT_EQ(OXV_AddFiles(handle, &params, &add_request, nullptr), -5);
    EXPECT_EQ(OXV_DeleteFiles(handle, nullptr), -5);
    EXPECT_EQ(OXV_RenameFiles(nullptr, nullptr), -5);

    // The archive among its own sources, in another letter case.
    std::string upper = archive_;
    // Replaces the last five characters, "a.zip". Where file names are case-sensitive no such file
    // exists, so the refusal cannot depend on opening it.
    upper.replace(upper.size() - 5, 5, "A.ZIP");
    EXPECT_EQ(add(handle, {src("one.txt"), upper}, {"x", "y"}), -1005);

    // Compared after all the refusals above: none of them may have written to the archive.
    EXPECT_EQ(read_file(archive_), before);
    EXPECT_EQ(strays(dir_, known_), std::vector<std::string>{});
    EXPECT_EQ(OXV_CloseArchive(handle), 0);
}

// More than 65,535 files in one add: the archive gets its ZIP64 end record
// and lists them all.
TEST_F(Update, MoreThan65535FilesInOneAdd) {
    ArchiveHandle* handle = three_entries();
    // One small source serves all the entries, but the names must differ, since an entry of the
    // same name replaces the earlier one.
    std::vector<std::string> many(65537, src("two.txt")), many_names;
    for (size_t i = 0; i < many.size(); ++i) many_names.push_back("n" + std::to_string(i));
    ASSERT_EQ(add(handle, many, many_names, 0), 0);
    ArchiveInfoRecord info{};
    ASSERT_EQ(OXV_GetArchiveInfo(handle, &info), 0);
    // 65,540 entries. A count kept in 16 bits would wrap to 4.
    EXPECT_EQ(info.count, 3 + 65537);
    EXPECT_STREQ(info.entries[info.count - 1].name, "n65536");
    EXPECT_EQ(OXV_CloseArchive(handle), 0);
}

TEST_F(Update, PasswordComesFromRequestEight) {
    PasswordHost host;
    host.password = "secret";
    // The password is in the buffer all the same, so the entry stays unencrypted only if the
    // answer is respected.
    host.answer = 1;  // a refusal: no encryption, whatever the buffer holds
    ArchiveHandle* handle = create(&host);
    ASSERT_EQ(add(handle, {src("two.txt")}, {"plain.txt"}), 0);
    host.answer = 0;
    ASSERT_EQ(add(handle, {src("two.txt")}, {"locked.txt"}), 0);
    host.password = "";
    ASSERT_EQ(add(handle, {src("two.txt")}, {"empty-password.txt"}), 0);
    // One request for each add: the password is not remembered from one to the next, which lets a
    // single archive hold encrypted and plain entries.
    EXPECT_EQ(host.asked, 3);
    ArchiveInfoRecord info{};
    ASSERT_EQ(OXV_GetArchiveInfo(handle, &info), 0);
    ASSERT_EQ(info.count, 3);
    EXPECT_EQ(info.entries[0].flags, 0u);
    EXPECT_EQ(info.entries[1].flags, kEntryFlagEncrypted);
    EXPECT_EQ(info.entries[2].flags, 0u);
    EXPECT_EQ(OXV_CloseArchive(handle), 0);
}

// Every way an update can fail after the temporary file exists: a write
// cut short at each write in turn (a full disk), the host stopping the work,
// the replacement refused. Each leaves the archive as it was and no
// temporary file, and the handle lists the old entries again.
TEST_F(Update, FailuresLeaveTheArchiveAndNoTemporaryFile) {
    ArchiveHandle* handle = three_entries();
    const std::string before = read_file(archive_);
    ArchiveInfoRecord info{};
    names(handle, &info);
    // The listing's records do not survive an update, and this test runs many, so the requests
    // point at a copy that the test controls.
    EntryRecord copy = info.entries[1];  // the host's own copy
    EntryRecord* target = &copy;
    const char new_name[] = "renamed.txt";

    struct Operation {
        const char* what;
        std::function<int32_t(Progress*)> run;
    };
    const std::vector<Operation> operations = {
        {"add", [&](Progress* p) { return add(handle, {src("one.txt"), src("folder")}, {"x.txt", "f"}, 6, p); }},
        {"delete",
         [&](Progress* p) {
             DeleteRequest r{};
             r.count = 1;
             r.entries = &target;
             // The comma keeps both assignments under the if, so the callback and its user pointer
             // are set together or not at all.
             if (p) r.progress = &Progress::callback, r.user = p;
             return OXV_DeleteFiles(handle, &r);
         }},
        {"rename",
         [&](Progress* p) {
             RenameRequest r{};
             r.count = 1;
             r.entries = &target;
             r.new_names = new_name;
             if (p) r.progress = &Progress::callback, r.user = p;
             return OXV_RenameFiles(handle, &r);
         }},
    };
    auto check_untouched = [&](const std::string& what) {
        EXPECT_EQ(read_file(archive_), before) << what;
        EXPECT_EQ(strays(dir_, known_), std::vector<std::string>{}) << what;
        // Also holds for a rename that failed: it may not put the new name into the host's record
        // before the archive has been replaced.
        EXPECT_STREQ(target->name, "two.txt") << what;
    };
    for (const Operation& op : operations) {
        // A clean run's writes, counted on a copy of the archive.
        const std::string saved = before;
        platform::clear_fault_plan();
        ASSERT_EQ(op.run(nullptr), 0) << op.what;
        // Sets the bound of the loop below. If a clean run makes 5 writes, k goes from 1 to 5 and
        // each write is cut short once. Read right after the run, before anything else is done.
        const uint64_t writes = platform::io_counts().writes;
        // Puts the old archive back after the clean run changed it. The handle still has the
        // changed listing, so it is read again before the failures start.
        write_file(archive_, saved);
        names(handle, &info);
        // The clean rename wrote "renamed.txt" into the copy, so it is filled anew. Otherwise the
        // following requests would name an entry that is not in the restored archive.
        copy = info.entries[1];
        ASSERT_STREQ(target->name, "two.txt");
        ASSERT_GT(writes, 0u);

        for (uint64_t k = 1; k <= writes; ++k) {
            // Set anew in each round and cleared before the files are compared, so the fault
            // covers just the one operation.
            platform::set_fault_plan({.short_write_at = k});
            EXPECT_EQ(op.run(nullptr), -1003) << op.what << " write " << k;
            platform::clear_fault_plan();
            check_untouched(std::string(op.what) + " write " + std::to_string(k));
        }
        Progress stop;
        // Stops at the first call the operation makes.
        stop.stop_at = 0;
        EXPECT_EQ(op.run(&stop), -9) << op.what;
        check_untouched(std::string(op.what) + " stopped");

        // Here the temporary file is written in full and the last step alone fails, so it has to
        // be removed even though it is complete.
        platform::set_fault_plan({.fail_replace = true});
        EXPECT_EQ(op.run(nullptr), -1003) << op.what;
        platform::clear_fault_plan();
        check_untouched(std::string(op.what) + " replacement");
        // The listing is read afresh and shows the old archive.
        names(handle, &info);
        copy = info.entries[1];
        EXPECT_EQ(names(handle), (std::vector<std::string>{"one.txt", "two.txt", "empty.txt"})) << op.what;
    }
    EXPECT_EQ(OXV_CloseArchive(handle), 0);
}

// With the workers busy on a large file, a stop at any call and a worker's
// failed allocation at any job leave the old archive and no temporary file.
TEST_F(Update, StopsAndFailedJobsOnThePoolLeaveTheArchive) {
    // A fixed number of workers, so the test does not depend on the machine it runs on.
    zipwrite::set_compress_threads_for_testing(4);
    std::string large;
    // Ends just over 5 MiB, which gives the six chunks counted further down, the last one small.
    // The changing numbers keep the lines from being all alike.
    for (uint32_t i = 0; large.size() < 5u * 1024 * 1024 + 7; ++i) large += "line " + std::to_string(i * 7919u % 100003u) + "\n";
    write_file(dir_ / "large.txt", large);
    ArchiveHandle* handle = three_entries();
    const std::string before = read_file(archive_);
    const std::vector<std::string> sources = {src("one.txt"), src("large.txt"), src("two.txt")};
    const std::vector<std::string> entries = {"x.txt", "large.txt", "y.txt"};
    std::vector<std::string> known = known_;
    known.push_back("large.txt");
    auto check_untouched = [&](const std::string& what) {
        EXPECT_EQ(read_file(archive_), before) << what;
        EXPECT_EQ(strays(dir_, known), std::vector<std::string>{}) << what;
    };
    Progress probe;
    // Matches no call, so this run goes through and tells how many calls there are to stop at.
    probe.stop_at = -1;
    ASSERT_EQ(add(handle, sources, entries, 6, &probe), 0);
    const int calls = probe.calls;
    // The successful run changed the archive. It is put back, and the listing read again, before
    // the stops are tried.
    write_file(archive_, before);
    names(handle);
    // Every fifth call is enough to hit the various stages and keeps the test short.
    for (int k = 0; k < calls; k += 5) {
        Progress stop;
        stop.stop_at = k;
        const int32_t result = add(handle, sources, entries, 6, &stop);
        // The answers to the announcement and the copy's reports are not
        // looked at.
        if (result == 0) {
            // The update went through in spite of the stop, so the old archive has to be restored
            // or the next comparison would fail.
            write_file(archive_, before);
            names(handle);
            continue;
        }
        EXPECT_EQ(result, -9) << "call " << k;
        check_untouched("stopped at call " + std::to_string(k));
    }
    // Six chunks of the large file and one job for each small one.
    for (uint64_t job = 1; job <= 8; ++job) {
        zipwrite::fail_compress_job_for_testing(job);
        EXPECT_EQ(add(handle, sources, entries), -1003) << "job " << job;
        check_untouched("job " + std::to_string(job));
    }
    // Both settings outlast the test, so they go back to 0 for the tests that run after it.
    zipwrite::fail_compress_job_for_testing(0);
    zipwrite::set_compress_threads_for_testing(0);
    EXPECT_EQ(OXV_CloseArchive(handle), 0);
}

TEST_F(Update, CreateWithAShortWriteLeavesNoArchive) {
    // The first write of a create is the end record, so a partly written file already exists when
    // this fails. It has to be removed and the handle stays null.
    platform::set_fault_plan({.short_write_at = 1});
    CreateRequest request{};
    request.path = archive_.c_str();
    request.format_code = kFormatCodeZip;
    ArchiveHandle* handle = nullptr;
    EXPECT_EQ(OXV_CreateArchive(&request, &handle), -1004);
    EXPECT_EQ(handle, nullptr);
    EXPECT_FALSE(fs::exists(archive_));
}

#if !defined(_WIN32)
// A volume of 256 KiB of our own (tmpfs; needs the right to mount, else the
// test is skipped), filled up to a chosen free space: the check refuses an
// archive whose size plus a tenth exceeds the free space, even where the
// free space alone would hold the archive.
TEST(FreeSpaceOnAVolume, AddAndDeleteRefuseWhatDoesNotFit) {
    ASSERT_EQ(OXV_Init(nullptr), 0);
    const fs::path volume = fs::temp_directory_path() / "oxv-update-volume";
    fs::create_directories(volume);
    if (mount("tmpfs", volume.c_str(), "tmpfs", 0, "size=256k") != 0) GTEST_SKIP() << "cannot mount a tmpfs here";
    // Unmounts on every way out, including a failed ASSERT. It is declared after the mount
    // succeeded, so a skipped test unmounts nothing.
    struct Unmount {
        fs::path path;
        ~Unmount() { umount(path.c_str()); }
    } unmount{volume};

    const std::string archive = (volume / "a.zip").string();
    write_file(volume / "page.bin", std::string(40000, 'p'));
    CreateRequest create{};
    create.path = archive.c_str();
    create.format_code = kFormatCodeZip;
    ArchiveHandle* handle = nullptr;
    ASSERT_EQ(OXV_CreateArchive(&create, &handle), 0);
    const std::string source = (volume / "page.bin").string();
    const char* sources[] = {source.c_str(), nullptr};
    const char* names[] = {"page.bin", nullptr};
    // Level 0 stores the page, so the archive is sure to be larger than the 40,000 bytes of data.
    AddParams params{0, 0, 0};
    AddRequest add{};
    add.source_paths = sources;
    add.entry_names = names;
    EntryRecord* added = nullptr;
    ASSERT_EQ(OXV_AddFiles(handle, &params, &add, &added), 0);
    // Makes room on the small volume. The second add still names this file and must be refused for
    // space, so that check comes before the missing source matters.
    fs::remove(volume / "page.bin");
    const uint64_t size = fs::file_size(archive);
    ASSERT_GT(size, 40000u);

    // Leaves `wanted` bytes free (whole pages) by a filler file.
    auto leave_free = [&](uint64_t wanted) {
        // The old filler goes first, so that the free space is measured without it. The volume
        // hands out whole pages, so `wanted` has to be a multiple of the page size for the last
        // check to hold. An ASSERT in here leaves the lambda only.
        fs::remove(volume / "filler");
        uint64_t free_bytes = 0;
        ASSERT_TRUE(platform::free_space(volume.string() + "/", free_bytes));
        ASSERT_GE(free_bytes, wanted);
        write_file(volume / "filler", std::string(free_bytes - wanted, 'f'));
        ASSERT_TRUE(platform::free_space(volume.string() + "/", free_bytes));
        ASSERT_EQ(free_bytes, wanted);
    };
    constexpr uint64_t kPage = 4096;
    // The archive's size rounded up to whole pages. For 40,100 bytes that is 40,960, enough for
    // the archive but less than the 44,110 the check asks for.
    const uint64_t room_for_the_archive = (size + kPage - 1) / kPage * kPage;  // < size × 1.1
    ASSERT_LT(room_for_the_archive * 10, size * 11);
    leave_free(room_for_the_archive);
    const std::string before = read_file(archive);
    const std::vector<std::string> files = {"a.zip", "filler"};
    EXPECT_EQ(OXV_AddFiles(handle, &params, &add, &added), -1007);
    ArchiveInfoRecord info{};
    ASSERT_EQ(OXV_GetArchiveInfo(handle, &info), 0);
    ASSERT_EQ(info.count, 1);
    // The refused and the later successful delete use the same request, so the record is kept
    // outside the listing.
    EntryRecord copy = info.entries[0];
    EntryRecord* entry = &copy;
    DeleteRequest del{};
    del.count = 1;
    del.entries = &entry;
    EXPECT_EQ(OXV_DeleteFiles(handle, &del), -1007);
    EXPECT_EQ(read_file(archive), before);
    EXPECT_EQ(strays(volume, files), std::vector<std::string>{});

    // With the tenth to spare the same delete goes through.
    leave_free((size * 11 / 10 + kPage) / kPage * kPage);
    EXPECT_EQ(OXV_DeleteFiles(handle, &del), 0);
    // With its one entry gone the archive is down to the 22 bytes of the end record.
    EXPECT_EQ(fs::file_size(archive), 22u);
    EXPECT_EQ(OXV_CloseArchive(handle), 0);
}
#endif

}  // namespace
}  // namespace oxv
