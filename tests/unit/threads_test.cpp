// A viewer's prefetch threads, natively: each thread opens its own archive
// handle on the same archive and reads pages at random through the exports,
// every byte checked, the password coming from the host callback or from the
// (scripted) password dialog. Built also under ThreadSanitizer (the
// native-tsan preset), which reports any process-wide state the threads
// share without a lock.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/comic_archives.h"
#include "fixtures/zip_builder.h"
#include "platform/platform.h"
#include "platform/string_ring.h"
#include "plugin/exports.h"
#include "plugin/password_cache.h"
#include "plugin/result_codes.h"
#include "ui/dialogs.h"

namespace oxv {
namespace {

using test::ComicArchive;
using test::PageCipher;
using test::ViewerTally;

constexpr char kPassword[] = "\xC3\xDC\xC2\xEB-page";  // GBK 密码 and ASCII
constexpr int kThreads = 6;

// The host's answer to the password request, counted.
struct HostAnswers {
    std::string password;
    std::atomic<int> asked{0};
    static int32_t callback(void* user, int32_t request, const char*, int32_t size, char* buffer) {
        auto* host = static_cast<HostAnswers*>(user);
        ++host->asked;
        if (request != kRequestEntryPassword || size <= 0) return -1;
        std::strncpy(buffer, host->password.c_str(), static_cast<size_t>(size) - 1);
        buffer[size - 1] = '\0';
        return 0;
    }
};

// The scripted user: types `typed[i]` into the i-th password dialog (the last
// one again after that), answers Retry to the question, and records how many
// of the two were up at once. Each answer takes a little while, as a user's
// does, so that other threads come to need a password meanwhile.
class ScriptedUser {
public:
    explicit ScriptedUser(std::vector<std::string> typed) : typed_(std::move(typed)) {
        ui::set_dialog_script({.password = [this](const std::string&, std::string& typed) {
                                   Showing showing(*this);
                                   const size_t n = dialogs_.fetch_add(1);
                                   typed = typed_[std::min(n, typed_.size() - 1)];
                                   return true;
                               },
                               .retry = [this](const std::string&, const std::string&) {
                                   Showing showing(*this);
                                   ++questions_;
                                   return true;
                               }});
    }
    ~ScriptedUser() { ui::set_dialog_script({}); }
    int dialogs() const { return static_cast<int>(dialogs_); }
    int questions() const { return questions_; }
    int most_at_once() const { return most_at_once_; }

private:
    struct Showing {
        ScriptedUser& user;
        explicit Showing(ScriptedUser& u) : user(u) {
            const int now = ++user.up_;
            int seen = user.most_at_once_;
            while (now > seen && !user.most_at_once_.compare_exchange_weak(seen, now)) {
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ~Showing() { --user.up_; }
    };
    std::vector<std::string> typed_;
    std::atomic<size_t> dialogs_{0};
    std::atomic<int> questions_{0};
    std::atomic<int> up_{0};
    std::atomic<int> most_at_once_{0};
};

// One thread's archive handle, reading pages into memory: in one call, and
// every third read in steps.
class ExportReader final : public test::PageReader {
public:
    ExportReader(const std::string& path, const ComicArchive& comic, HostAnswers* host)
        : path_(path), comic_(comic), host_(host) {}
    ~ExportReader() override {
        if (handle_ != nullptr) OXV_CloseArchive(handle_);
    }
    bool open() override {
        OpenRequest request{};
        request.path = path_.c_str();
        if (host_ != nullptr) {
            request.flags = kOpenFlagCallbackValid;
            request.callback = &HostAnswers::callback;
            request.user = host_;
        }
        if (OXV_OpenArchive(&request, &handle_) != kOk || OXV_GetArchiveInfo(handle_, &info_) != kOk) return false;
        if (info_.count != static_cast<int32_t>(comic_.names.size())) return false;
        for (int32_t i = 0; i < info_.count; ++i)
            if (comic_.names[i] != info_.entries[i].name) return false;
        return true;
    }
    int32_t read(int page, std::string& out) override {
        EntryRecord entry = info_.entries[page];
        DecodeRequest request{};
        request.output_buffer = reinterpret_cast<unsigned char*>(out.data());
        if (++reads_ % 3 != 0) return OXV_FileDecode(handle_, &entry, &request);
        DecodeHandle* decoder = nullptr;
        const int32_t started = OXV_FileDecodeStart(handle_, &decoder, &entry, &request);
        if (started != kOk) return started;
        DecodeProgress progress{};
        int32_t step = kOk;
        while (step == kOk && progress.delivered < entry.uncompressed_size) step = OXV_FileDecodeStep(decoder, &progress);
        const int32_t stopped = OXV_FileDecodeStop(decoder);
        return step != kOk ? step : stopped;
    }

private:
    std::string path_;
    const ComicArchive& comic_;
    HostAnswers* host_;
    ArchiveHandle* handle_ = nullptr;
    ArchiveInfoRecord info_{};
    int reads_ = 0;
};

struct ViewerRun {
    ViewerTally tally;
    void viewers(const std::string& path, const ComicArchive& comic, HostAnswers* host, int reads_each) {
        test::run_viewers(kThreads, reads_each, comic,
                          [&](int) { return std::make_unique<ExportReader>(path, comic, host); }, tally);
    }
};

void expect_clean(const ViewerRun& run, const char* what) {
    EXPECT_EQ(run.tally.unopened, 0u) << what;
    if (run.tally.planned != 0) {
        EXPECT_EQ(run.tally.reads, run.tally.planned) << what;
    }
    EXPECT_GT(run.tally.reads, 0u) << what;
    EXPECT_EQ(run.tally.failed, 0u) << what;
    EXPECT_EQ(run.tally.wrong, 0u) << what;
}

const char* name_of(PageCipher cipher) {
    switch (cipher) {
        case PageCipher::kNone: return "plain";
        case PageCipher::kTraditional: return "traditional";
        case PageCipher::kAes: return "aes";
    }
    return "?";
}

class ViewerThreads : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(OXV_Init(nullptr), kOk); }
    // Every test its own archive file: the cache remembers by path for the
    // life of the process.
    static std::string write(const std::string& name, const ComicArchive& comic) {
        return test::write_temp_file(name, comic.bytes);
    }
};

TEST_F(ViewerThreads, HostCallbackPasswordsOnEveryCipherWithoutADialog) {
    constexpr int reads = 150;
    for (PageCipher cipher : {PageCipher::kNone, PageCipher::kTraditional, PageCipher::kAes}) {
        const ComicArchive comic = test::make_comic(cipher, 40, kPassword);
        const std::string path = write(std::string("callback-") + name_of(cipher) + ".cbz", comic);
        ScriptedUser user({"never typed"});
        HostAnswers host;
        host.password = kPassword;
        ViewerRun run;
        run.viewers(path, comic, &host, reads);
        expect_clean(run, name_of(cipher));
        EXPECT_EQ(user.dialogs(), 0) << name_of(cipher);
        EXPECT_EQ(user.questions(), 0) << name_of(cipher);
        // Asked at every start of an encrypted page, never for a plain one.
        const uint64_t expected_asks = cipher == PageCipher::kNone ? 0 : run.tally.reads.load();
        EXPECT_EQ(static_cast<uint64_t>(host.asked), expected_asks) << name_of(cipher);
    }
}

// The host's answer is what the page is opened with, whatever the shared
// cache holds by then: here another thread keeps putting a wrong password in
// for the very same entries and fills the cache past its size, so that
// records are replaced and pushed out while the viewers read.
TEST_F(ViewerThreads, TheHostsAnswerOpensThePageWhateverTheCacheHolds) {
    constexpr int reads = 150;
    const ComicArchive comic = test::make_comic(PageCipher::kTraditional, 40, kPassword);
    const std::string path = write("churned.cbz", comic);
    ScriptedUser user({"never typed"});
    HostAnswers host;
    host.password = kPassword;
    std::atomic<bool> done{false};
    std::thread churn([&] {
        for (int round = 0; !done; ++round) {
            for (const std::string& name : comic.names) remember_password("not the password", name.c_str(), path.c_str());
            for (int i = 0; i < 64; ++i) {
                const std::string other = "other-" + std::to_string(round % 64) + "-" + std::to_string(i);
                remember_password("x", other.c_str(), "z:\\elsewhere.cbz");
            }
        }
    });
    ViewerRun run;
    run.viewers(path, comic, &host, reads);
    done = true;
    churn.join();
    expect_clean(run, "churned");
    EXPECT_EQ(user.dialogs(), 0);
}

// Without a callback: the first thread to need the password asks, the others
// wait for its answer and take it from the cache. One dialog for the archive.
TEST_F(ViewerThreads, OneDialogAsksForTheWholeArchive) {
    constexpr int reads = 60;
    for (PageCipher cipher : {PageCipher::kTraditional, PageCipher::kAes}) {
        const ComicArchive comic = test::make_comic(cipher, 30, kPassword);
        const std::string path = write(std::string("dialog-") + name_of(cipher) + ".cbz", comic);
        ScriptedUser user({kPassword});
        ViewerRun run;
        run.viewers(path, comic, nullptr, reads);
        expect_clean(run, name_of(cipher));
        EXPECT_EQ(user.dialogs(), 1) << name_of(cipher);
        EXPECT_EQ(user.questions(), 0) << name_of(cipher);
        EXPECT_EQ(user.most_at_once(), 1) << name_of(cipher);
    }
}

// A wrong password typed first: every thread that tried it is asked Retry or
// Cancel and, on Retry, the dialog asks again, unless another thread's dialog
// has just been given the password for that entry; the question and the
// dialog are never up twice at once, and every page ends up read. (AES: a
// wrong password passes its 2-byte check about once in 65,536, so none does
// here.)
TEST_F(ViewerThreads, QuestionsAndDialogsComeOneAtATime) {
    constexpr int reads = 40;
    const ComicArchive comic = test::make_comic(PageCipher::kAes, 30, kPassword);
    const std::string path = write("retry-aes.cbz", comic);
    ScriptedUser user({"wrong", kPassword});
    ViewerRun run;
    run.viewers(path, comic, nullptr, reads);
    expect_clean(run, "retry");
    EXPECT_GE(user.questions(), 1);
    // The first dialog, then at most one for each Retry.
    EXPECT_GE(user.dialogs(), 2);
    EXPECT_LE(user.dialogs(), user.questions() + 1);
    EXPECT_EQ(user.most_at_once(), 1);
}

// Archives made and filled on other threads while viewers read: each updating
// thread creates its own archive, adds pages (Deflate on the add's own
// workers; one of them encrypted, its password from request 8), and reads
// them back; each sees only its own progress lines.
TEST_F(ViewerThreads, UpdatesOnOtherThreadsWhileViewersRead) {
    const ComicArchive comic = test::make_comic(PageCipher::kTraditional, 40, kPassword);
    const std::string path = write("beside-updates.cbz", comic);
    HostAnswers host;
    host.password = kPassword;
    std::atomic<int> update_faults{0};
    std::vector<std::thread> updaters;
    for (int u = 0; u < 3; ++u) {
        updaters.emplace_back([&, u] {
            struct Lines {
                std::vector<std::string> seen;
                static int32_t progress(void* user, uint32_t, uint32_t, int32_t, const char* text) {
                    if (text != nullptr) static_cast<Lines*>(user)->seen.push_back(text);
                    return 1;
                }
            } lines;
            const std::string tag = "made" + std::to_string(u);
            std::vector<std::string> sources, names;
            for (int i = 0; i < 4; ++i) {
                names.push_back(tag + "-" + std::to_string(i) + ".jpg");
                sources.push_back(test::write_temp_file(names.back(), comic.pages[static_cast<size_t>(u * 4 + i)]));
            }
            const std::string archive = test::write_temp_file(tag + ".zip", "");
            CreateRequest create{};
            create.path = archive.c_str();
            create.format_code = kFormatCodeZip;
            if (u == 0) {
                create.flags = kOpenFlagCallbackValid;
                create.callback = [](void*, int32_t request, const char*, int32_t size, char* buffer) -> int32_t {
                    if (request != kRequestAddPassword || size < 8) return 1;
                    std::strcpy(buffer, "added");
                    return 0;
                };
            }
            ArchiveHandle* handle = nullptr;
            if (OXV_CreateArchive(&create, &handle) != kOk) {
                ++update_faults;
                return;
            }
            std::vector<const char*> s, n;
            for (size_t i = 0; i < names.size(); ++i) {
                s.push_back(sources[i].c_str());
                n.push_back(names[i].c_str());
            }
            s.push_back(nullptr);
            n.push_back(nullptr);
            AddParams params{0, 0, 6};
            AddRequest add{};
            add.source_paths = s.data();
            add.entry_names = n.data();
            add.progress = &Lines::progress;
            add.user = &lines;
            EntryRecord* added = nullptr;
            if (OXV_AddFiles(handle, &params, &add, &added) != kOk) ++update_faults;
            // One line per new entry, "verb: name ", with this add's verb and
            // name: no text loaded on another thread in between.
            char verb[256] = {};
            platform::load_string(static_cast<unsigned>(platform::StringId::kVerbAdd), verb, sizeof verb);
            for (const std::string& name : names) {
                const std::string line = std::string(verb) + ": " + name + " ";
                if (std::count(lines.seen.begin(), lines.seen.end(), line) != 1) ++update_faults;
            }
            ArchiveInfoRecord info{};
            if (OXV_GetArchiveInfo(handle, &info) != kOk || info.count != 4) {
                ++update_faults;
            } else {
                for (int i = 0; i < 4; ++i) {
                    EntryRecord entry = info.entries[i];
                    if (u == 0) std::strcpy(entry.password, "added");
                    std::string out(comic.pages[static_cast<size_t>(u * 4 + i)].size(), '\0');
                    DecodeRequest request{};
                    request.output_buffer = reinterpret_cast<unsigned char*>(out.data());
                    if (names[i] != entry.name || OXV_FileDecode(handle, &entry, &request) != kOk ||
                        out != comic.pages[static_cast<size_t>(u * 4 + i)])
                        ++update_faults;
                }
            }
            OXV_CloseArchive(handle);
        });
    }
    ViewerRun run;
    run.viewers(path, comic, &host, 100);
    for (std::thread& t : updaters) t.join();
    expect_clean(run, "beside updates");
    EXPECT_EQ(update_faults, 0);
}

// The texts and records every thread reads: OXV_Init again, the information
// record, error messages (loaded into the string ring) on all threads at once,
// each the same as read alone; and the help, opened from every thread (the
// launcher finds its file and loads the help control once for the process).
TEST_F(ViewerThreads, TextsAndRecordsOnEveryThread) {
    const int32_t codes[] = {kOutOfMemory, kFileSystemError, kArchiveAccessError, kCannotWriteOutput, kDiskFull,
                             kInternalError, -6};
    std::vector<std::string> expected;
    for (int32_t code : codes) {
        char text[256] = {};
        ASSERT_EQ(OXV_GetError(code, text), kOk);
        expected.push_back(text);
    }
    const PlugInInfoRecord* info = nullptr;
    ASSERT_EQ(OXV_GetPlugInInfo(&info), kOk);
    const std::string description = info->description;
    const std::string format = info->formats->description;

    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    std::barrier start(kThreads);
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            if (OXV_Help(nullptr, 1 + t % 2) != kOk) ++mismatches;
            for (int k = 0; k < 400; ++k) {
                const size_t i = static_cast<size_t>(t + k) % std::size(codes);
                char text[256] = {};
                if (OXV_GetError(codes[i], text) != kOk || expected[i] != text) ++mismatches;
                const PlugInInfoRecord* seen = nullptr;
                if (OXV_Init(nullptr) != kOk || OXV_GetPlugInInfo(&seen) != kOk || seen != info ||
                    description != seen->description || format != seen->formats->description)
                    ++mismatches;
            }
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(mismatches, 0);
}

}  // namespace
}  // namespace oxv
