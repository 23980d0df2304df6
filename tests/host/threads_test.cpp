// A viewer's prefetch threads through the DLL, as a host runs them: each
// thread opens its own archive handle on the same comic and reads pages at
// random into memory, every byte checked; the password comes from the host
// request callback, or from the plug-in's own dialog, answered here as a user
// answers it. Records are read and written by byte offset.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/comic_archives.h"
#include "fixtures/zip_builder.h"
#include "host/dll_test_main.h"
#include "host/plugin_exports.h"

namespace {

using oxv::test::ComicArchive;
using oxv::test::PageCipher;
using oxv::test::ptr;
using oxv::test::u32;
using oxv::test::ViewerTally;

using oxv::test::dll;
using oxv::test::g_dll_path;

constexpr char kPassword[] = "\xC3\xDC\xC2\xEB-page";  // 密码 in GBK, and ASCII
constexpr int kThreads = 6;
constexpr size_t kEntrySize = 368;

const char* name_of(PageCipher cipher) {
    switch (cipher) {
        case PageCipher::kNone: return "plain";
        case PageCipher::kTraditional: return "traditional";
        case PageCipher::kAes: return "aes";
    }
    return "?";
}

// The host's answer to request 4: the password in the 40-byte field.
struct HostAnswers {
    std::string password;
    std::atomic<int> asked{0};
    static int32_t callback(void* user, int32_t request, const char*, int32_t size, char* buffer) {
        auto* host = static_cast<HostAnswers*>(user);
        ++host->asked;
        if (request != 4 || size != 40) return -1;
        std::strncpy(buffer, host->password.c_str(), 39);
        return 0;
    }
};

// The user at the screen: watches every thread's windows, types the password
// into each password dialog (control 1001) after a moment's thought, and
// counts the dialogs and how many were up at once.
class Watcher {
public:
    explicit Watcher(std::string typed) : typed_(std::move(typed)), thread_([this] { run(); }) {}
    ~Watcher() { stop(); }
    void stop() {
        done_ = true;
        if (thread_.joinable()) thread_.join();
    }
    int dialogs() const { return dialogs_; }
    int most_at_once() const { return most_at_once_; }

private:
    static std::vector<HWND> visible_dialogs() {
        std::vector<HWND> found;
        EnumWindows(
            [](HWND w, LPARAM out) -> BOOL {
                DWORD process = 0;
                GetWindowThreadProcessId(w, &process);
                char cls[16] = {};
                GetClassNameA(w, cls, sizeof cls);
                if (process == GetCurrentProcessId() && std::strcmp(cls, "#32770") == 0 && IsWindowVisible(w))
                    reinterpret_cast<std::vector<HWND>*>(out)->push_back(w);
                return TRUE;
            },
            reinterpret_cast<LPARAM>(&found));
        return found;
    }
    void note_up() { most_at_once_ = std::max(most_at_once_.load(), static_cast<int>(visible_dialogs().size())); }
    void run() {
        while (!done_) {
            const std::vector<HWND> up = visible_dialogs();
            note_up();
            if (up.empty()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                continue;
            }
            HWND w = up.front();
            // A moment's thought, while the other threads come to need a
            // password too.
            for (int i = 0; i < 15; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                note_up();
            }
            ++dialogs_;
            if (GetDlgItem(w, 1001) != nullptr) {
                SetDlgItemTextA(w, 1001, typed_.c_str());
                SendMessageA(GetDlgItem(w, IDOK), BM_CLICK, 0, 0);
            } else {
                SendMessageA(GetDlgItem(w, IDCANCEL), BM_CLICK, 0, 0);
            }
            for (int i = 0; i < 500 && IsWindow(w) && IsWindowVisible(w); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    std::string typed_;
    std::atomic<bool> done_{false};
    std::atomic<int> dialogs_{0};
    std::atomic<int> most_at_once_{0};
    std::thread thread_;
};

// One thread's archive handle, reading pages into memory: in one call, and
// every third read in steps.
class DllReader final : public oxv::test::PageReader {
public:
    DllReader(const std::string& path, const ComicArchive& comic, HostAnswers* host)
        : path_(path), comic_(comic), host_(host) {}
    ~DllReader() override {
        if (handle_ != nullptr) dll().close_archive(handle_);
    }
    bool open() override {
        unsigned char request[32] = {};
        const char* p = path_.c_str();
        std::memcpy(request + 8, &p, 8);
        if (host_ != nullptr) {
            const uint64_t flags = 1;
            auto cb = &HostAnswers::callback;
            void* user = host_;
            std::memcpy(request, &flags, 8);
            std::memcpy(request + 16, &cb, 8);
            std::memcpy(request + 24, &user, 8);
        }
        unsigned char info[16] = {};
        if (dll().open_archive(request, &handle_) != 0 || dll().get_archive_info(handle_, info) != 0) return false;
        if (u32(info, 4) != comic_.names.size()) return false;
        entries_ = ptr(info, 8);
        for (size_t i = 0; i < comic_.names.size(); ++i)
            if (comic_.names[i] != reinterpret_cast<const char*>(entries_ + i * kEntrySize + 64)) return false;
        return true;
    }
    int32_t read(int page, std::string& out) override {
        unsigned char entry[kEntrySize];
        std::memcpy(entry, entries_ + static_cast<size_t>(page) * kEntrySize, kEntrySize);
        unsigned char request[40] = {};
        unsigned char* buffer = reinterpret_cast<unsigned char*>(out.data());
        std::memcpy(request + 16, &buffer, 8);
        if (++reads_ % 3 != 0) return dll().decode(handle_, entry, request);
        void* decoder = nullptr;
        const int32_t started = dll().decode_start(handle_, &decoder, entry, request);
        if (started != 0) return started;
        unsigned char progress[8] = {};
        int32_t step = 0;
        while (step == 0 && u32(progress, 4) < out.size()) step = dll().decode_step(decoder, progress);
        const int32_t stopped = dll().decode_stop(decoder);
        return step != 0 ? step : stopped;
    }

private:
    std::string path_;
    const ComicArchive& comic_;
    HostAnswers* host_;
    void* handle_ = nullptr;
    unsigned char* entries_ = nullptr;
    int reads_ = 0;
};

// Checks every read and returns how many there were.
uint64_t read_with_threads(const std::string& path, const ComicArchive& comic, HostAnswers* host, int reads_each,
                           const char* what) {
    ViewerTally tally;
    const auto start = std::chrono::steady_clock::now();
    oxv::test::run_viewers(kThreads, reads_each, comic,
                           [&](int) { return std::make_unique<DllReader>(path, comic, host); }, tally);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    std::printf("%s: %llu reads by %d threads in %.1f s, %llu wrong, %llu failed\n", what,
                static_cast<unsigned long long>(tally.reads), kThreads, took.count(),
                static_cast<unsigned long long>(tally.wrong), static_cast<unsigned long long>(tally.failed));
    EXPECT_EQ(tally.unopened, 0u) << what;
    if (tally.planned != 0) {
        EXPECT_EQ(tally.reads, tally.planned) << what;
    }
    EXPECT_GT(tally.reads, 0u) << what;
    EXPECT_EQ(tally.failed, 0u) << what;
    EXPECT_EQ(tally.wrong, 0u) << what;
    return tally.reads;
}

// Meanwhile one more thread reads, again and again, every entry of another
// encrypted archive with more entries than the plug-in's password cache
// remembers (as a viewer making thumbnails of a library does), so that the
// cache replaces and drops records all the while.
TEST(DllThreads, HostCallbackPasswordsOnEveryCipherWithoutADialog) {
    ASSERT_EQ(dll().init(nullptr), 0);
    constexpr int reads = 120;
    const ComicArchive library = oxv::test::make_comic(PageCipher::kTraditional, 1500, "library", 200);
    const std::string library_path = oxv::test::write_temp_file("threads-library.cbz", library.bytes);
    for (PageCipher cipher : {PageCipher::kNone, PageCipher::kTraditional, PageCipher::kAes}) {
        const ComicArchive comic = oxv::test::make_comic(cipher, 300, kPassword);
        const std::string path = oxv::test::write_temp_file(std::string("threads-callback-") + name_of(cipher) + ".cbz",
                                                            comic.bytes);
        Watcher user("never typed");
        HostAnswers host, library_host;
        host.password = kPassword;
        library_host.password = "library";
        std::atomic<bool> done{false};
        std::atomic<int> library_bad{0}, library_reads{0};
        std::thread thumbnails([&] {
            DllReader reader(library_path, library, &library_host);
            if (!reader.open()) {
                ++library_bad;
                return;
            }
            std::string out;
            for (size_t page = 0; !done; page = (page + 1) % library.pages.size()) {
                out.assign(library.pages[page].size(), '\0');
                ++library_reads;
                if (reader.read(static_cast<int>(page), out) != 0 || out != library.pages[page]) ++library_bad;
            }
        });
        const uint64_t made = read_with_threads(path, comic, &host, reads, name_of(cipher));
        done = true;
        thumbnails.join();
        user.stop();
        EXPECT_EQ(user.dialogs(), 0) << name_of(cipher);
        EXPECT_EQ(static_cast<uint64_t>(host.asked), cipher == PageCipher::kNone ? 0 : made) << name_of(cipher);
        EXPECT_EQ(library_bad, 0) << name_of(cipher);
        EXPECT_GT(library_reads, 0) << name_of(cipher);
    }
}

// No callback: the first thread to need the password shows the dialog, the
// others wait and take its answer. One dialog, never two at once.
TEST(DllThreads, OneDialogAsksForTheWholeArchive) {
    ASSERT_EQ(dll().init(nullptr), 0);
    constexpr int reads = 40;
    for (PageCipher cipher : {PageCipher::kTraditional, PageCipher::kAes}) {
        const ComicArchive comic = oxv::test::make_comic(cipher, 30, kPassword);
        const std::string path =
            oxv::test::write_temp_file(std::string("threads-dialog-") + name_of(cipher) + ".cbz", comic.bytes);
        Watcher user(kPassword);
        read_with_threads(path, comic, nullptr, reads, name_of(cipher));
        user.stop();
        EXPECT_EQ(user.dialogs(), 1) << name_of(cipher);
        EXPECT_EQ(user.most_at_once(), 1) << name_of(cipher);
    }
}

}  // namespace

int main(int argc, char** argv) { return oxv::test::run_dll_tests(argc, argv); }
