#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fixtures/aes_builder.h"
#include "fixtures/zip_builder.h"
#include "ui/dialogs.h"
#include "platform/platform.h"
#include "plugin/exports.h"
#include "plugin/result_codes.h"
#include "zipread/format.h"

namespace oxv {
namespace {

using test::ArchivePlan;
using test::EntryPlan;

std::string pattern(size_t n, int seed = 0) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + seed + i / 1000) % 251);
    return s;
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

bool file_exists(const std::string& path) { return std::ifstream(path).good(); }

struct Progress {
    std::vector<uint32_t> seen;
    uint32_t total = 0;
    int stop_after = -1;  // answer 0 on that call
    static int32_t callback(void* user, uint32_t delivered, uint32_t total) {
        auto* p = static_cast<Progress*>(user);
        p->seen.push_back(delivered);
        p->total = total;
        return static_cast<int>(p->seen.size()) == p->stop_after ? 0 : 1;
    }
};

class Decode : public ::testing::Test {
protected:
    ArchiveHandle* handle = nullptr;
    ArchiveInfoRecord info{};
    std::string path;

    void SetUp() override { ASSERT_EQ(OXV_Init(nullptr), kOk); }
    void TearDown() override {
        if (handle) OXV_CloseArchive(handle);
    }
    void open(const std::string& file, const ArchivePlan& plan, HostRequestCallback cb = nullptr,
              void* user = nullptr) {
        path = test::write_temp_file(file, test::build_zip(plan));
        OpenRequest request{};
        request.path = path.c_str();
        if (cb) {
            request.flags = kOpenFlagCallbackValid;
            request.callback = cb;
            request.user = user;
        }
        ASSERT_EQ(OXV_OpenArchive(&request, &handle), kOk);
        ASSERT_EQ(OXV_GetArchiveInfo(handle, &info), kOk);
    }
    EntryRecord entry(int i) const { return info.entries[i]; }
};

TEST_F(Decode, MemoryAndFileModes) {
    const std::string data = pattern(40000);
    ArchivePlan plan;
    plan.entries = {EntryPlan{.name = "dir/", .external_attributes = 0x10},
                    EntryPlan{.name = "dir/stored.bin", .data = data},
                    EntryPlan{.name = "dir/deflated.bin", .data = data, .deflate = true},
                    EntryPlan{.name = "empty"}};
    open("modes.zip", plan);

    for (int i : {1, 2}) {
        // Memory mode, stepped: 16384, 32768, 40000, reported to the callback.
        std::string out(data.size() + 16, '#');
        Progress progress;
        DecodeRequest request{};
        request.output_buffer = reinterpret_cast<unsigned char*>(out.data());
        request.progress = &Progress::callback;
        request.user = &progress;
        EntryRecord e = entry(i);
        DecodeHandle* d = nullptr;
        ASSERT_EQ(OXV_FileDecodeStart(handle, &d, &e, &request), kOk);
        DecodeProgress p{};
        std::vector<uint32_t> steps;
        for (int k = 0; k < 3; ++k) {
            ASSERT_EQ(OXV_FileDecodeStep(d, &p), kOk);
            steps.push_back(p.delivered);
        }
        EXPECT_EQ(steps, (std::vector<uint32_t>{16384, 32768, 40000}));
        EXPECT_EQ(progress.seen, steps);
        EXPECT_EQ(progress.total, 40000u);
        // Steps past the end succeed and deliver nothing, in both modes.
        for (int k = 0; k < 2; ++k) {
            ASSERT_EQ(OXV_FileDecodeStep(d, &p), kOk);
            EXPECT_EQ(p.delivered, 40000u);
        }
        EXPECT_EQ(OXV_FileDecodeStop(d), kOk);
        EXPECT_EQ(out.substr(0, data.size()), data);
        EXPECT_EQ(out.substr(data.size()), std::string(16, '#'));

        // File mode: the same counts, and the same steps past the end.
        const std::string target = path + ".out" + std::to_string(i);
        request = DecodeRequest{};
        request.output_path = target.c_str();
        ASSERT_EQ(OXV_FileDecodeStart(handle, &d, &e, &request), kOk);
        steps.clear();
        for (int k = 0; k < 5; ++k) {
            ASSERT_EQ(OXV_FileDecodeStep(d, &p), kOk);
            steps.push_back(p.delivered);
        }
        EXPECT_EQ(steps, (std::vector<uint32_t>{16384, 32768, 40000, 40000, 40000}));
        EXPECT_EQ(OXV_FileDecodeStop(d), kOk);
        EXPECT_EQ(read_file(target), data);

        // All in one call.
        const std::string again = target + ".again";
        request.output_path = again.c_str();
        EXPECT_EQ(OXV_FileDecode(handle, &e, &request), kOk);
        EXPECT_EQ(read_file(again), data);
    }
    // A zero-length entry makes no step but creates its file.
    const std::string empty_target = path + ".empty";
    DecodeRequest request{};
    request.output_path = empty_target.c_str();
    EntryRecord e = entry(3);
    EXPECT_EQ(OXV_FileDecode(handle, &e, &request), kOk);
    EXPECT_TRUE(file_exists(empty_target));
    EXPECT_EQ(read_file(empty_target), "");
}

TEST_F(Decode, BadRequests) {
    ArchivePlan plan;
    plan.entries = {EntryPlan{.name = "a", .data = "abc"}};
    open("bad-requests.zip", plan);
    EntryRecord e = entry(0);
    unsigned char buf[8];
    DecodeRequest both{};
    both.output_path = "x";
    both.output_buffer = buf;
    DecodeRequest neither{};
    DecodeHandle* d = nullptr;
    for (const DecodeRequest* r : {&both, &neither}) {
        EXPECT_EQ(OXV_FileDecodeStart(handle, &d, &e, r), kBadArgument);
        EXPECT_EQ(OXV_FileDecode(handle, &e, r), kBadArgument);
    }
    DecodeRequest ok{};
    ok.output_buffer = buf;
    EXPECT_EQ(OXV_FileDecodeStart(nullptr, &d, &e, &ok), kBadArgument);
    EXPECT_EQ(OXV_FileDecodeStart(handle, &d, nullptr, &ok), kBadArgument);
    EXPECT_EQ(OXV_FileDecodeStep(nullptr, nullptr), kBadArgument);
    EXPECT_EQ(OXV_FileDecodeStop(nullptr), kBadArgument);

    // An index beyond the archive's entries: the walk to it ends at the
    // first step that fails, also for the largest index.
    for (uint32_t index : {5u, 0xFFFFFFFFu}) {
        e.index = index;
        EXPECT_EQ(OXV_FileDecode(handle, &e, &ok), kInternalError) << index;
    }
}

// Raw archive pieces for layouts the builder cannot make: entries whose
// central headers point into other entries' data.
void put(std::string& out, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>(value >> (8 * i)));
}

// The fields a local and a central header share, from "version needed to
// extract" to the extra field's length: a stored entry of 2020-01-01.
std::string shared_fields(const std::string& name, uint32_t size, uint32_t crc) {
    std::string h;
    put(h, 10, 2);
    put(h, 0, 4);  // flags, method
    put(h, 0x50210000, 4);
    put(h, crc, 4);
    put(h, size, 4);
    put(h, size, 4);
    put(h, static_cast<uint32_t>(name.size()), 2);
    put(h, 0, 2);
    return h;
}

std::string local_header(const std::string& name, uint32_t size, uint32_t crc) {
    std::string h;
    put(h, 0x04034B50, 4);
    return h + shared_fields(name, size, crc) + name;
}

std::string central_header(const std::string& name, uint32_t size, uint32_t crc, uint32_t offset) {
    std::string h;
    put(h, 0x02014B50, 4);
    put(h, 20, 2);
    h += shared_fields(name, size, crc);
    put(h, 0, 6);  // comment length, disk, internal attributes
    put(h, 0, 4);  // external attributes
    put(h, offset, 4);
    return h + name;
}

std::string end_record(uint32_t count, uint32_t cd_size, uint32_t cd_offset) {
    std::string h;
    put(h, 0x06054B50, 4);
    put(h, 0, 4);
    put(h, count, 2);
    put(h, count, 2);
    put(h, cd_size, 4);
    put(h, cd_offset, 4);
    put(h, 0, 2);
    return h;
}

// Overlapping entries make a small archive expand to many times its size
// (the data of the first covers every later entry's header and data): such
// entries are refused as a damaged archive, and nothing is written.
TEST_F(Decode, OverlappingEntriesAreRefused) {
    const std::string kernel = pattern(3000);
    const uint32_t kernel_crc = test::crc32_of(kernel);
    // "inner": a stored entry of its own; "outer": a stored entry whose data
    // is inner's header and data; "twin": inner's header again; "greedy":
    // a header of its own whose data runs into the directory.
    const std::string inner = local_header("inner", static_cast<uint32_t>(kernel.size()), kernel_crc) + kernel;
    const std::string outer = local_header("outer", static_cast<uint32_t>(inner.size()), test::crc32_of(inner));
    std::string bytes = outer + inner;
    const uint32_t inner_offset = static_cast<uint32_t>(outer.size());
    const uint32_t greedy_offset = static_cast<uint32_t>(bytes.size());
    const std::string tail = pattern(100, 9);
    bytes += local_header("greedy", static_cast<uint32_t>(tail.size()) + 10, test::crc32_of(tail)) + tail;
    const uint32_t cd_offset = static_cast<uint32_t>(bytes.size());
    std::string cd = central_header("outer", static_cast<uint32_t>(inner.size()), test::crc32_of(inner), 0) +
                     central_header("inner", static_cast<uint32_t>(kernel.size()), kernel_crc, inner_offset) +
                     central_header("twin", static_cast<uint32_t>(kernel.size()), kernel_crc, inner_offset) +
                     central_header("greedy", static_cast<uint32_t>(tail.size()) + 10, test::crc32_of(tail),
                                    greedy_offset);
    bytes += cd + end_record(4, static_cast<uint32_t>(cd.size()), cd_offset);
    path = test::write_temp_file("overlapping.zip", bytes);
    OpenRequest request{};
    request.path = path.c_str();
    ASSERT_EQ(OXV_OpenArchive(&request, &handle), kOk);
    ASSERT_EQ(OXV_GetArchiveInfo(handle, &info), kOk);
    ASSERT_EQ(info.count, 4);

    // Inner shares its header with the twin (whose name differs from the
    // header's, which is refused anyway).
    for (int index : {0, 1, 3}) {
        EntryRecord e = entry(index);
        std::string out(e.uncompressed_size, '#');
        DecodeRequest to_memory{};
        to_memory.output_buffer = reinterpret_cast<unsigned char*>(out.data());
        EXPECT_EQ(OXV_FileDecode(handle, &e, &to_memory), kArchiveAccessError) << index;
        EXPECT_EQ(out, std::string(e.uncompressed_size, '#')) << index;
        const std::string target = path + ".out" + std::to_string(index);
        DecodeRequest to_file{};
        to_file.output_path = target.c_str();
        EXPECT_EQ(OXV_FileDecode(handle, &e, &to_file), kArchiveAccessError) << index;
        EXPECT_EQ(read_file(target), "") << index;
    }
    OXV_CloseArchive(handle);

    // Without the twin, inner is an entry like any other; outer still
    // covers its header.
    cd = central_header("outer", static_cast<uint32_t>(inner.size()), test::crc32_of(inner), 0) +
         central_header("inner", static_cast<uint32_t>(kernel.size()), kernel_crc, inner_offset);
    bytes = outer + inner + cd +
            end_record(2, static_cast<uint32_t>(cd.size()), static_cast<uint32_t>(outer.size() + inner.size()));
    path = test::write_temp_file("overlapping2.zip", bytes);
    request.path = path.c_str();
    ASSERT_EQ(OXV_OpenArchive(&request, &handle), kOk);
    ASSERT_EQ(OXV_GetArchiveInfo(handle, &info), kOk);
    ASSERT_EQ(info.count, 2);
    std::string out(kernel.size(), '\0');
    DecodeRequest to_memory{};
    to_memory.output_buffer = reinterpret_cast<unsigned char*>(out.data());
    EntryRecord e = entry(1);
    EXPECT_EQ(OXV_FileDecode(handle, &e, &to_memory), kOk);
    EXPECT_EQ(out, kernel);
    e = entry(0);
    EXPECT_EQ(OXV_FileDecode(handle, &e, &to_memory), kArchiveAccessError);
}

TEST_F(Decode, StoppingAndDamage) {
    const std::string data = pattern(40000);
    ArchivePlan plan;
    plan.entries = {
        EntryPlan{.name = "good", .data = data},
        // The directory's CRC does not match the data: every byte comes
        // out, and the extraction is not reported as a success.
        EntryPlan{.name = "bad-crc", .data = data, .deflate = true},
        // Stored data that ends 30000 bytes early.
        EntryPlan{.name = "short", .data = data.substr(0, 10000), .uncompressed_size = 40000},
    };
    // Flip one byte of the stored data of "bad-crc"... instead build the
    // CRC mismatch by stating a longer size than the data inflates to.
    plan.entries[1].uncompressed_size = 30000;
    open("damage.zip", plan);

    // The progress callback answering 0 stops after the first chunk.
    std::string out(data.size(), '\0');
    Progress progress;
    progress.stop_after = 1;
    DecodeRequest request{};
    request.output_buffer = reinterpret_cast<unsigned char*>(out.data());
    request.progress = &Progress::callback;
    request.user = &progress;
    EntryRecord e = entry(0);
    EXPECT_EQ(OXV_FileDecode(handle, &e, &request), kCancelled);
    EXPECT_EQ(out.substr(0, 16384), data.substr(0, 16384));

    // Data inflating to 40000 bytes where the directory says 30000 with the
    // CRC of all 40000: the 30000 delivered fail their CRC.
    request = DecodeRequest{};
    request.output_buffer = reinterpret_cast<unsigned char*>(out.data());
    e = entry(1);
    EXPECT_EQ(OXV_FileDecode(handle, &e, &request), kNotAnArchive);
    DecodeHandle* d = nullptr;
    ASSERT_EQ(OXV_FileDecodeStart(handle, &d, &e, &request), kOk);
    DecodeProgress p{};
    for (int k = 0; k < 2; ++k) ASSERT_EQ(OXV_FileDecodeStep(d, &p), kOk);
    EXPECT_EQ(p.delivered, 30000u);
    EXPECT_EQ(OXV_FileDecodeStop(d), kNotAnArchive);
    // Stopped early: no verdict.
    ASSERT_EQ(OXV_FileDecodeStart(handle, &d, &e, &request), kOk);
    ASSERT_EQ(OXV_FileDecodeStep(d, &p), kOk);
    EXPECT_EQ(OXV_FileDecodeStop(d), kOk);

    // Short stored data ends the extraction: damaged archive in memory,
    // failed write in file mode.
    e = entry(2);
    EXPECT_EQ(OXV_FileDecode(handle, &e, &request), kArchiveAccessError);
    const std::string target = path + ".short";
    DecodeRequest to_file{};
    to_file.output_path = target.c_str();
    EXPECT_EQ(OXV_FileDecode(handle, &e, &to_file), kCannotWriteOutput);
    EXPECT_EQ(read_file(target), data.substr(0, 10000));
    // Stepped, the step that finds the end fails with the same codes, where
    // a host stepping until the count reaches the size would otherwise loop.
    for (const DecodeRequest& mode : {request, to_file}) {
        const bool to_memory = mode.output_buffer != nullptr;
        SCOPED_TRACE(to_memory ? "memory" : "file");
        ASSERT_EQ(OXV_FileDecodeStart(handle, &d, &e, &mode), kOk);
        ASSERT_EQ(OXV_FileDecodeStep(d, &p), kOk);
        EXPECT_EQ(p.delivered, 10000u);
        EXPECT_EQ(OXV_FileDecodeStep(d, &p), to_memory ? kArchiveAccessError : kCannotWriteOutput);
        EXPECT_EQ(OXV_FileDecodeStop(d), kOk);
    }
}

TEST_F(Decode, MemoryModeKeepsToTheHostsSize) {
    const std::string data = pattern(20000);
    ArchivePlan plan;
    plan.entries = {EntryPlan{.name = "grown", .data = data, .deflate = true}};
    open("bounded.zip", plan);
    EntryRecord e = entry(0);
    e.uncompressed_size = 5000;  // what the host was told when it sized its buffer
    std::string out(5000 + 64, '#');
    DecodeRequest request{};
    request.output_buffer = reinterpret_cast<unsigned char*>(out.data());
    DecodeHandle* d = nullptr;
    ASSERT_EQ(OXV_FileDecodeStart(handle, &d, &e, &request), kOk);
    DecodeProgress p{};
    for (int k = 0; k < 4; ++k) ASSERT_EQ(OXV_FileDecodeStep(d, &p), kOk);
    EXPECT_EQ(p.delivered, 5000u);
    EXPECT_EQ(OXV_FileDecodeStop(d), kOk);
    EXPECT_EQ(out.substr(0, 5000), data.substr(0, 5000));
    EXPECT_EQ(out.substr(5000), std::string(64, '#'));
}

struct HostAnswers {
    int32_t answer = 0;
    std::string password;
    int calls = 0;
    std::string last_name;
    static int32_t callback(void* user, int32_t request, const char* text, int32_t size, char* buffer) {
        auto* h = static_cast<HostAnswers*>(user);
        ++h->calls;
        h->last_name = text;
        EXPECT_EQ(request, 4);
        EXPECT_EQ(size, 40);
        std::strncpy(buffer, h->password.c_str(), static_cast<size_t>(size));
        return h->answer;
    }
};

TEST_F(Decode, HostSuppliesPasswords) {
    const std::string data = pattern(30000);
    ArchivePlan plan;
    plan.entries = {EntryPlan{.name = "locked/page.jpg", .data = data, .deflate = true, .password = "pa55"},
                    EntryPlan{.name = "open.txt", .data = "plain"}};
    HostAnswers host;
    host.password = "pa55";
    open("host-password.zip", plan, &HostAnswers::callback, &host);
    EntryRecord e = entry(0);
    EXPECT_EQ(e.flags, kEntryFlagEncrypted);
    std::string out(data.size(), '\0');
    DecodeRequest request{};
    request.output_buffer = reinterpret_cast<unsigned char*>(out.data());
    EXPECT_EQ(OXV_FileDecode(handle, &e, &request), kOk);
    EXPECT_EQ(out, data);
    EXPECT_EQ(host.calls, 1);
    EXPECT_EQ(host.last_name, "locked\\page.jpg");

    // Not encrypted: the host is not asked.
    EntryRecord plain = entry(1);
    EXPECT_EQ(OXV_FileDecode(handle, &plain, &request), kOk);
    EXPECT_EQ(host.calls, 1);

    // The host cancels: nothing is created.
    host.answer = kCancelled;
    const std::string target = path + ".cancelled";
    DecodeRequest to_file{};
    to_file.output_path = target.c_str();
    EXPECT_EQ(OXV_FileDecode(handle, &e, &to_file), kCancelled);
    EXPECT_FALSE(file_exists(target));

    // A wrong password from the host: -6 at once (no retry prompt when a
    // host answers), and an empty output file.
    host.answer = 0;
    host.password = "nope";
    EXPECT_EQ(OXV_FileDecode(handle, &e, &to_file), kWrongPassword);
    EXPECT_EQ(read_file(target), "");
    // The password in the entry record, answered by the host with 1 (no
    // password of its own): taken from the record.
    host.answer = 1;
    std::strcpy(e.password, "pa55");
    EXPECT_EQ(OXV_FileDecode(handle, &e, &request), kOk);
}

// Entries with UTF-8 names (bit 11, Unix-made) are asked for by their
// listed GBK names, and extract with the password given for them.
TEST_F(Decode, PasswordRequestsNameUtf8EntriesAsListed) {
    const std::string data = pattern(3000);
    ArchivePlan plan;
    plan.entries = {EntryPlan{.name = "第01话.txt", .data = data, .deflate = true, .password = "pa55"},
                    EntryPlan{.name = "漫画/한.jpg", .data = data, .password = "pa55"}};
    plan.entries[0].flags = zip::kFlagUtf8;
    plan.entries[1].version_made_by = (3 << 8) | 30;
    HostAnswers host;
    host.password = "pa55";
    open("host-password-utf8.zip", plan, &HostAnswers::callback, &host);
    const char* const listed[] = {"\xB5\xDA" "01\xBB\xB0.txt", "\xC2\xFE\xBB\xAD\\_.jpg"};
    for (uint32_t i = 0; i < 2; ++i) {
        EntryRecord e = entry(i);
        EXPECT_STREQ(e.name, listed[i]);
        std::string out(data.size(), '\0');
        DecodeRequest request{};
        request.output_buffer = reinterpret_cast<unsigned char*>(out.data());
        EXPECT_EQ(OXV_FileDecode(handle, &e, &request), kOk);
        EXPECT_EQ(out, data);
        EXPECT_EQ(host.last_name, listed[i]);
    }
}

#if !defined(_WIN32)
// The plug-in's own dialog names the entry as listed; the password typed
// there is remembered for the archive's other entries.
TEST_F(Decode, PasswordDialogNamesUtf8EntriesAsListed) {
    const std::string data = pattern(1000);
    ArchivePlan plan;
    plan.entries = {EntryPlan{.name = "第01话.txt", .data = data, .password = "right"},
                    EntryPlan{.name = "b.jpg", .data = data, .password = "right"}};
    plan.entries[0].flags = zip::kFlagUtf8;
    open("prompt-utf8.zip", plan);
    std::vector<std::string> asked;
    ui::set_dialog_script({.password = [&](const std::string& name, std::string& out) {
        asked.push_back(name);
        out = "right";
        return true;
    }});
    std::string out(data.size(), '\0');
    DecodeRequest request{};
    request.output_buffer = reinterpret_cast<unsigned char*>(out.data());
    EntryRecord a = entry(0), b = entry(1);
    EXPECT_EQ(OXV_FileDecode(handle, &a, &request), kOk);
    EXPECT_EQ(OXV_FileDecode(handle, &b, &request), kOk);
    EXPECT_EQ(asked, (std::vector<std::string>{"\xB5\xDA" "01\xBB\xB0.txt"}));
    EXPECT_EQ(out, data);
    ui::set_dialog_script({});
}
#endif

#if !defined(_WIN32)
TEST_F(Decode, PromptsWithoutAHostAndFailsFastOnTheSameEntry) {
    const std::string data = pattern(1000);
    ArchivePlan plan;
    plan.entries = {EntryPlan{.name = "a.jpg", .data = data, .password = "right"},
                    EntryPlan{.name = "b.jpg", .data = data, .password = "right"}};
    open("prompt.zip", plan);
    int dialogs = 0, questions = 0;
    std::vector<std::string> typed = {"wrong"};
    ui::set_dialog_script(
        {.password =
             [&](const std::string& name, std::string& out) {
                 ++dialogs;
                 out = dialogs <= static_cast<int>(typed.size()) ? typed[dialogs - 1] : "";
                 return !out.empty();
             },
         .retry = [&](const std::string&, const std::string&) {
             ++questions;
             return false;  // Cancel
         }});
    std::string out(data.size(), '\0');
    DecodeRequest request{};
    request.output_buffer = reinterpret_cast<unsigned char*>(out.data());
    EntryRecord a = entry(0), b = entry(1);
    EXPECT_EQ(OXV_FileDecode(handle, &a, &request), kWrongPassword);
    EXPECT_EQ(dialogs, 1);
    EXPECT_EQ(questions, 1);
    // The same entry again: -6 at once, nobody asked.
    EXPECT_EQ(OXV_FileDecode(handle, &a, &request), kWrongPassword);
    EXPECT_EQ(dialogs, 1);
    EXPECT_EQ(questions, 1);
    // Another entry in between: the archive's remembered (wrong) password
    // is tried first, then the question comes.
    EXPECT_EQ(OXV_FileDecode(handle, &b, &request), kWrongPassword);
    EXPECT_EQ(questions, 2);
    // Retry, then the right password in the dialog.
    typed = {"wrong", "right"};
    ui::set_dialog_script(
        {.password =
             [&](const std::string& name, std::string& out) {
                 ++dialogs;
                 out = "right";
                 EXPECT_EQ(name, "a.jpg");
                 return true;
             },
         .retry = [&](const std::string&, const std::string&) {
             ++questions;
             return true;  // Retry
         }});
    EXPECT_EQ(OXV_FileDecode(handle, &a, &request), kOk);
    EXPECT_EQ(out, data);
    EXPECT_EQ(questions, 3);
    EXPECT_EQ(dialogs, 2);
    ui::set_dialog_script({});
}
#endif

// WinZip AES entries take the same ways as traditional ones: the host's
// password, the dialog and its Retry, the remembered password of the
// archive; a failed authentication code is the host's CRC failure.
TEST_F(Decode, AesEntriesListAsTheMethodInsideAndTakeTheHostsPassword) {
    using test::AesPlan;
    const std::string plain = pattern(40000);
    auto truncated = test::aes_entry("truncated", plain, false, AesPlan{.password = "right"});
    truncated.data.resize(truncated.data.size() - 100);
    ArchivePlan plan;
    plan.leading = "SFX";
    plan.entries = {test::aes_entry("deflated", plain, true, AesPlan{.password = "right"}),
                    test::aes_entry("stored", plain, false, AesPlan{.password = "right", .version = 1}),
                    test::aes_entry("tampered", plain, true, AesPlan{.password = "right", .flip_code = true}),
                    truncated};
    HostAnswers host{.password = "right"};
    open("aes-host.zip", plan, &HostAnswers::callback, &host);
    ASSERT_EQ(info.count, 4);
    EXPECT_STREQ(entry(0).method, "Defl:N");  // as the method inside, with its option bits
    EXPECT_STREQ(entry(1).method, "???");     // stored, as stored entries list
    EXPECT_EQ(entry(0).flags & kEntryFlagEncrypted, kEntryFlagEncrypted);
    EXPECT_EQ(entry(0).uncompressed_size, plain.size());

    std::string out(plain.size(), '\0');
    DecodeRequest request{};
    request.output_buffer = reinterpret_cast<unsigned char*>(out.data());
    for (int i : {0, 1}) {
        out.assign(plain.size(), '\0');
        EntryRecord e = entry(i);
        EXPECT_EQ(OXV_FileDecode(handle, &e, &request), kOk) << i;
        EXPECT_TRUE(out == plain) << i;
    }
    EntryRecord e = entry(2);
    EXPECT_EQ(OXV_FileDecode(handle, &e, &request), kNotAnArchive);  // -2
    e = entry(3);
    EXPECT_EQ(OXV_FileDecode(handle, &e, &request), kArchiveAccessError);
    host.password = "wrong";
    e = entry(0);
    EXPECT_EQ(OXV_FileDecode(handle, &e, &request), kWrongPassword);
    EXPECT_EQ(host.calls, 5);
}

#if !defined(_WIN32)
TEST_F(Decode, AesEntriesAskThroughTheDialogAndRetry) {
    using test::AesPlan;
    const std::string plain = pattern(3000);
    ArchivePlan plan;
    plan.entries = {test::aes_entry("a.jpg", plain, true, AesPlan{.password = "right"}),
                    test::aes_entry("b.jpg", plain, false, AesPlan{.password = "right"})};
    open("aes-prompt.zip", plan);
    std::vector<std::string> typed = {"wrong", "right"};
    int dialogs = 0, questions = 0;
    ui::set_dialog_script({.password =
                                     [&](const std::string&, std::string& out) {
                                         out = typed[std::min<size_t>(dialogs++, typed.size() - 1)];
                                         return true;
                                     },
                                 .retry = [&](const std::string&, const std::string&) {
                                     ++questions;
                                     return true;
                                 }});
    std::string out(plain.size(), '\0');
    DecodeRequest request{};
    request.output_buffer = reinterpret_cast<unsigned char*>(out.data());
    EntryRecord a = entry(0), b = entry(1);
    EXPECT_EQ(OXV_FileDecode(handle, &a, &request), kOk);
    EXPECT_EQ(dialogs, 2);
    EXPECT_EQ(questions, 1);
    EXPECT_TRUE(out == plain);
    // The archive's password, now known, opens the next entry unasked.
    out.assign(plain.size(), '\0');
    EXPECT_EQ(OXV_FileDecode(handle, &b, &request), kOk);
    EXPECT_EQ(dialogs, 2);
    EXPECT_TRUE(out == plain);
    ui::set_dialog_script({});
}
#endif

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

// OXV_FileDecode decodes Deflate entries in one call and reads stored data
// in large pieces. Stepping through OXV_FileDecodeStep streams, 16384 bytes
// at a time, as extraction always has: whatever an entry holds, the single
// call must give the host what the steps give it (result, progress values,
// bytes delivered before any damage), in memory and file mode alike.
class DecodeFastPath : public Decode {
protected:
    // One extraction of entry i, by the single call or by the steps.
    Outcome extract(int i, bool to_file, bool stepped, int stop_after) {
        EntryRecord e = info.entries[i];
        Progress recorder;
        recorder.stop_after = stop_after;
        const std::string target = path + ".out" + std::to_string(i) + (stepped ? "s" : "w");
        // Room for the host's size and a margin, filled with a mark.
        std::string buffer(static_cast<size_t>(e.uncompressed_size) + 64, '#');
        DecodeRequest request{};
        if (to_file) request.output_path = target.c_str();
        else request.output_buffer = reinterpret_cast<unsigned char*>(buffer.data());
        request.progress = &Progress::callback;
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
// whole, the 256 KiB read-ahead of stored data, and the buffers kept from
// one entry to the next.
TEST_F(DecodeFastPath, EntriesAtEveryBoundComeOutAsSteppedWithTheirCrcVerdicts) {
    const std::vector<uint32_t> sizes = {1, 16384, (256u << 10) - 1, 256u << 10, (256u << 10) + 1,
                                         (1u << 20) + 16384 + 7, 16u << 20, (16u << 20) + 1};
    ArchivePlan plan;
    for (size_t k = 0; k < sizes.size(); ++k) {
        const std::string data = text_like(sizes[k], static_cast<uint32_t>(k));
        plan.entries.push_back(deflated("deflated-" + std::to_string(sizes[k]), data));
        plan.entries.push_back(EntryPlan{.name = "stored-" + std::to_string(sizes[k]), .data = data});
    }
    // The archive handle keeps a whole entry's buffer of up to 4 MiB for the
    // next entries: a smaller entry after a larger one decodes into it.
    plan.entries.push_back(deflated("kept-buffer-3m", text_like(3u << 20, 96)));
    plan.entries.push_back(deflated("into-kept-buffer", text_like(300001, 95)));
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

// Stored entries under the traditional cipher and AES are read ahead as
// plain ones are, deciphered in place: the single call still gives what the
// steps give, around the read-ahead's bounds, and a wrong CRC or
// authentication code still fails.
TEST_F(DecodeFastPath, EncryptedStoredEntriesComeOutAsSteppedWithTheirVerdicts) {
    ArchivePlan plan;
    for (const uint32_t size : {16384u, (256u << 10) - 1, (256u << 10) + 1, (1u << 20) + 16391}) {
        const std::string data = text_like(size, size);
        plan.entries.push_back(EntryPlan{.name = "zipcrypto-" + std::to_string(size), .data = data, .password = "pw"});
        plan.entries.push_back(test::aes_entry("aes-" + std::to_string(size), data, false,
                                               test::AesPlan{.password = "pw", .version = 1}));
    }
    plan.entries.push_back(EntryPlan{.name = "zipcrypto-bad-crc", .data = text_like(300000, 5), .crc = 1,
                                     .password = "pw"});
    plan.entries.push_back(test::aes_entry("aes-bad-code", text_like(300000, 6), false,
                                           test::AesPlan{.password = "pw", .version = 2, .flip_code = true}));
    open("encrypted-stored.zip", plan);
    for (uint32_t i = 0; i < plan.entries.size(); ++i) std::strcpy(info.entries[i].password, "pw");
    for (int i = 0; i < static_cast<int>(plan.entries.size()); ++i) {
        expect_like_steps(i, plan.entries[i].name);
        const bool bad = plan.entries[i].name.find("bad") != std::string::npos;
        for (const bool to_file : {false, true}) {
            const Outcome o = extract(i, to_file, false, -1);
            EXPECT_EQ(o.result, bad ? kNotAnArchive : kOk) << plan.entries[i].name;
            if (!bad) EXPECT_TRUE(o.bytes == text_like(info.entries[i].uncompressed_size, info.entries[i].uncompressed_size))
                << plan.entries[i].name;
        }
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
