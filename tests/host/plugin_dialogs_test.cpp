// The settings and About dialogs of the real DLL, loaded by path as a host
// loads it, driven from a helper thread as a user would drive them: the
// trackbar moved (TBM_SETPOS and the WM_HSCROLL a drag sends), the check box
// clicked, the dialog closed by OK, Cancel, Esc or the close box. Records are
// laid out by byte offset. Runs under code page 936, so texts are GBK bytes.
#include <windows.h>
#include <commctrl.h>

#include <gtest/gtest.h>

#include "host/dialog_driver.h"
#include "host/gbk.h"
#include "host/dll_test_main.h"
#include "host/plugin_exports.h"

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using oxv::test::class_of;
using oxv::test::DialogDriver;
using oxv::test::gbk;
using oxv::test::text_of;

using oxv::test::dll;
using oxv::test::g_dll_path;
// Filled by main() from the second argument before any test runs; run_host() builds its command
// line from it.
std::string g_host_path;  // the reference host, beside the DLL
// The same number that header_layout.cpp requires of OXV_FORMAT_ZIP. The tests use 0x0050495B, one
// higher, as a format the DLL must refuse.
constexpr uint32_t kZip = 0x0050495A;

// Identifiers of the dialogs' controls.
constexpr int kLevel = 1002, kSave = 1003, kLevelText = 1004, kVersion = 1005;

// The 12-byte add parameters record: reserved, settings flags, level.
struct Params {
    // Plain bytes rather than the public header's struct, so that the tests check the binary
    // layout itself and not merely that two builds share a header.
    unsigned char bytes[12] = {};
    // Values are copied in the machine's byte order: level 6 becomes 06 00 00 00 at offset 8, the
    // form in which the defaults test compares it.
    Params(uint32_t reserved, uint32_t flags, int32_t level) {
        std::memcpy(bytes, &reserved, 4);
        std::memcpy(bytes + 4, &flags, 4);
        std::memcpy(bytes + 8, &level, 4);
    }
    uint32_t reserved() const { return word(0); }
    uint32_t flags() const { return word(4); }
    // The cast brings negative levels back: -3 is stored as 0xFFFFFFFD and read as -3 again.
    int32_t level() const { return static_cast<int32_t>(word(8)); }
    // The offset must be at most 8, or the copy runs past the 12 bytes. Copying also avoids any
    // demand on the array's alignment.
    uint32_t word(size_t off) const {
        uint32_t v;
        std::memcpy(&v, bytes + off, 4);
        return v;
    }
};

// The help viewer's top-level window (the HTML Help control's own class).
constexpr char kViewerClass[] = "HH Parent";

// The visible help viewers of a thread.
std::vector<HWND> viewers(DWORD thread = GetCurrentThreadId()) {
    // The callback is a plain function without captures, so the vector travels through the LPARAM.
    // The enumeration ends before this function returns, which keeps the pointer valid.
    std::vector<HWND> found;
    EnumThreadWindows(
        thread,
        [](HWND window, LPARAM out) -> BOOL {
            // Hidden windows are left out, so a viewer counts once the user could see it.
            if (class_of(window) == kViewerClass && IsWindowVisible(window))
                reinterpret_cast<std::vector<HWND>*>(out)->push_back(window);
            // TRUE keeps the enumeration going, so a second viewer would show up in the count that
            // the tests compare with 1.
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&found));
    return found;
}

void close_viewers(DWORD thread = GetCurrentThreadId()) {
    // The list is complete before the first window is closed. Sending rather than posting means
    // each viewer has handled WM_CLOSE when the call returns, so a test may count again at once.
    // From a helper thread this needs the viewer's own thread to be processing messages, as it
    // does while a modal dialog runs.
    for (HWND viewer : viewers(thread)) SendMessageW(viewer, WM_CLOSE, 0, 0);
}

bool topmost(HWND window) { return (GetWindowLongW(window, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0; }

// The help file beside the DLL under test.
std::string help_file_of_dll() { return g_dll_path.substr(0, g_dll_path.size() - 4) + ".chm"; }

// BM_CLICK makes the button press and release itself and notify the dialog, and the call returns
// after the dialog has dealt with it.
void click(HWND dialog, int id) { SendMessageW(GetDlgItem(dialog, id), BM_CLICK, 0, 0); }

// What a drag of the thumb leaves behind: the new position and WM_HSCROLL.
void move_trackbar(HWND dialog, int position) {
    HWND bar = GetDlgItem(dialog, kLevel);
    // This moves the thumb but does not tell the dialog, so the scroll messages below have to be
    // sent by hand, or the level text would keep its old value.
    SendMessageW(bar, TBM_SETPOS, TRUE, position);
    // The low word is the kind of scroll and the high word the position, for example
    // TB_THUMBPOSITION with 9. The LPARAM names the trackbar that it comes from.
    SendMessageW(dialog, WM_HSCROLL, MAKEWPARAM(TB_THUMBPOSITION, position), reinterpret_cast<LPARAM>(bar));
    // The end of the drag carries no position, so a dialog that took its level from the high word
    // here would fall to 0.
    SendMessageW(dialog, WM_HSCROLL, MAKEWPARAM(TB_ENDTRACK, 0), reinterpret_cast<LPARAM>(bar));
}

void press_escape(HWND dialog) {
    // Key messages go to a control inside the dialog, as they would to the one that has the focus.
    HWND target = GetDlgItem(dialog, IDOK);
    // The keys are posted, not sent: it is the dialog's message loop that turns Esc into IDCANCEL,
    // and a sent message goes straight to the window procedure past that loop. The function
    // therefore returns before the dialog has closed. The last argument gives one repeat and scan
    // code 1.
    PostMessageW(target, WM_KEYDOWN, VK_ESCAPE, 0x00010001);
    // The two top bits mark the key as having been down and now being released.
    PostMessageW(target, WM_KEYUP, VK_ESCAPE, 0xC0010001);
}

// The command a click on the title bar's close box produces, so the dialog goes through its own
// handling of WM_CLOSE.
void close_box(HWND dialog) { SendMessageW(dialog, WM_SYSCOMMAND, SC_CLOSE, 0); }

// A top-level window standing in for the host's main window.
class HostWindow {
public:
    HostWindow(int x, int y, int w, int h) {
        // The class is registered once for the process, by the first HostWindow; registering the
        // same name again would fail, and later windows reuse it.
        static const ATOM kClass = [] {
            WNDCLASSA wc{};
            wc.lpfnWndProc = DefWindowProcA;
            wc.hInstance = GetModuleHandleA(nullptr);
            wc.lpszClassName = "OxvTestHost";
            return RegisterClassA(&wc);
        }();
        (void)kClass;
        // The width and height are those of the whole window with its frame, which is what
        // GetWindowRect returns in the centring test.
        window_ = CreateWindowExA(0, "OxvTestHost", "Quorvi", WS_OVERLAPPEDWINDOW | WS_VISIBLE, x, y, w, h,
                                  nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
    }
    // A window can be destroyed only by the thread that created it, so a HostWindow has to live
    // and end on the test's own thread, not in a dialog script.
    ~HostWindow() { DestroyWindow(window_); }
    HWND get() const { return window_; }

private:
    HWND window_;
};

std::string level_text(int level) { return gbk(L"压缩方法: Deflate level") + " " + std::to_string(level); }

// Declared first, so it runs before anything calls OXV_Init.
TEST(PlugInDialogs, RefuseBeforeInit) {
    // The first call of dll() loads the DLL from g_dll_path, and later calls return the same
    // exports. The assertions stop the test before a missing export could be called through a null
    // pointer.
    ASSERT_NE(dll().module, nullptr) << g_dll_path;
    ASSERT_TRUE(dll().defaults && dll().settings && dll().about && dll().help);
    HostWindow host(100, 100, 400, 300);
    // A 7 in each field differs from the defaults, so a write to the level by a refused call would
    // be noticed.
    Params p(7, 7, 7);
    uint32_t size = 12;
    // The arguments are all valid here, which leaves the missing initialisation as the reason for
    // -10.
    EXPECT_EQ(dll().defaults(kZip, &size, p.bytes), -10);
    EXPECT_EQ(dll().settings(kZip, host.get(), p.bytes), -10);
    EXPECT_EQ(dll().about(host.get()), -10);
    EXPECT_EQ(p.level(), 7);
    EXPECT_EQ(size, 12u);
    // Help needs no initialisation, and already opens the DLL's own file
    // (not one named after this program, which has none).
    EXPECT_EQ(dll().help(host.get(), 1), 0);
    // The viewer belongs to the thread that asked for help, which is why viewers() finds it with
    // its default argument.
    EXPECT_EQ(viewers().size(), 1u);
    // Later tests expect to start with no viewer open.
    close_viewers();
    // The module stays loaded and initialised for the rest of the program. The settings, about and
    // defaults tests below depend on this call, so a gtest filter that leaves this test out also
    // leaves them without initialisation.
    ASSERT_EQ(dll().init(nullptr), 0);
}

// How a host learns the record's size: a call without a record returns -5 but sets the size to 12.
// A size below 12 gives -10 and is corrected to 12, with the record untouched. A larger size, such
// as 100, is accepted and left as it is, though only 12 bytes are compared.
TEST(AddParams, DefaultsAndTheSizeNegotiation) {
    struct Case {
        const char* what;
        uint32_t format;
        bool size_given, record_given;
        uint32_t size_in;
        int32_t result;
        uint32_t size_out;
        bool written;
    };
    const Case cases[] = {
        {"wrong format", 0x0050495B, true, true, 12, -1, 12, false},
        {"no size", kZip, false, true, 0, -5, 0, false},
        {"no record", kZip, true, false, 0, -5, 12, false},
        {"no record, large size", kZip, true, false, 100, -5, 12, false},
        {"size 11", kZip, true, true, 11, -10, 12, false},
        {"size 0", kZip, true, true, 0, -10, 12, false},
        {"size 12", kZip, true, true, 12, 0, 12, true},
        {"size 100", kZip, true, true, 100, 0, 100, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // None of the three patterns equals a default value, so an untouched field can be told
        // from a written one.
        Params p(0xAAAAAAAA, 0xBBBBBBBB, 0x0CCCCCCC);
        uint32_t size = c.size_in;
        EXPECT_EQ(dll().defaults(c.format, c.size_given ? &size : nullptr, c.record_given ? p.bytes : nullptr),
                  c.result);
        if (c.size_given) {
            EXPECT_EQ(size, c.size_out);
        }
        // The expected record as bytes: reserved 0, flags 0 and level 6, lowest byte first.
        // Comparing all 12 shows that the reserved field is cleared too.
        const unsigned char defaults[12] = {0, 0, 0, 0, 0, 0, 0, 0, 6, 0, 0, 0};
        if (c.written) {
            EXPECT_EQ(std::memcmp(p.bytes, defaults, 12), 0);
        } else {
            // In the rows that pass no record this holds by itself; it matters for the wrong
            // format and for sizes 0 and 11.
            EXPECT_EQ(p.level(), 0x0CCCCCCC);
        }
    }
}

TEST(SettingsDialog, RefusesBadArgumentsWithoutShowingAnything) {
    HostWindow host(100, 100, 400, 300);
    Params p(0, 0, 3);
    // No driver runs in this test. A dialog that did open would wait for a user who never comes,
    // so a failure can show as a hang.
    EXPECT_EQ(dll().settings(0x0050495B, host.get(), p.bytes), -1);
    EXPECT_EQ(dll().settings(kZip, nullptr, p.bytes), -5);
    EXPECT_EQ(dll().settings(kZip, host.get(), nullptr), -5);
    EXPECT_EQ(p.level(), 3);
}

// Each row opens the dialog once, may move the trackbar and click the box, then closes it one way.
// OK must write the level and bit 0 of the flags; Cancel, Esc and the close box must return -9 and
// leave the record as it was.
TEST(SettingsDialog, EditsTheLevelAndTheSaveFlagOnlyOnOk) {
    struct Case {
        const char* what;
        uint32_t flags_in;
        int32_t level_in;
        int shown;          // the trackbar's position when the dialog opens
        int move_to;        // -1: not moved
        bool check;         // click the check box
        std::function<void(HWND)> close;
        int32_t result;
        uint32_t flags_out;
        int32_t level_out;
    };
    auto ok = [](HWND d) { click(d, IDOK); };
    auto cancel = [](HWND d) { click(d, IDCANCEL); };
    // Two rows traced: flags 0xF0F0F0F1 with the box left empty lose bit 0 and become 0xF0F0F0F0,
    // while the level goes from 4 to 9. A level of 12 is shown as 9, and OK stores that 9 although
    // the trackbar was not touched.
    const Case cases[] = {
        {"OK untouched clears bit 0", 0x1, 6, 6, -1, false, ok, 0, 0x0, 6},
        {"OK keeps the other bits", 0xF0F0F0F1, 4, 4, 9, false, ok, 0, 0xF0F0F0F0, 9},
        {"OK with the box checked", 0x80000000, 6, 6, 0, true, ok, 0, 0x80000001, 0},
        {"level above the range", 0, 12, 9, -1, false, ok, 0, 0, 9},
        {"level below the range", 0, -3, 0, -1, true, ok, 0, 1, 0},
        {"Cancel after moving", 0x1, 6, 6, 1, true, cancel, -9, 0x1, 6},
        {"Esc", 0x2, 5, 5, 8, true, press_escape, -9, 0x2, 5},
        {"close box", 0x0, 2, 2, 7, true, close_box, -9, 0x0, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HostWindow host(100, 100, 400, 300);
        // The reserved field gets a recognisable value, which must come back whichever way the
        // dialog closes.
        Params p(0x12345678, c.flags_in, c.level_in);
        struct Seen {
            // The starting values are wrong on purpose: if the script never ran, position -1 and a
            // box reported as checked would fail the checks below.
            int position = -1;
            std::string text_at_start, text_after_move;
            bool checked_at_start = true;
            HWND owner = nullptr;
        } seen;
        // The driver has to exist before the dialog is opened, because settings() blocks this
        // thread until the dialog closes.
        DialogDriver driver([&](HWND dialog) {
            // The owner shows that the dialog really belongs to the window passed in, which is
            // what disables the host while it is open.
            seen.owner = GetWindow(dialog, GW_OWNER);
            seen.position = static_cast<int>(SendDlgItemMessageW(dialog, kLevel, TBM_GETPOS, 0, 0));
            seen.text_at_start = text_of(GetDlgItem(dialog, kLevelText));
            seen.checked_at_start = SendDlgItemMessageW(dialog, kSave, BM_GETCHECK, 0, 0) != BST_UNCHECKED;
            // The edits come before the closing step, so that the three cancelling rows have
            // changes to throw away.
            if (c.move_to >= 0) {
                move_trackbar(dialog, c.move_to);
                seen.text_after_move = text_of(GetDlgItem(dialog, kLevelText));
            }
            if (c.check) click(dialog, kSave);
            c.close(dialog);
        });
        EXPECT_EQ(dll().settings(kZip, host.get(), p.bytes), c.result);
        ASSERT_TRUE(driver.found()) << "no dialog appeared";
        EXPECT_EQ(seen.owner, host.get());
        EXPECT_EQ(seen.position, c.shown);
        EXPECT_EQ(seen.text_at_start, level_text(c.shown));
        // The box starts empty even in the rows whose flags have bit 0 set. The dialog does not
        // show the old value, and that is why OK without a click clears it.
        EXPECT_FALSE(seen.checked_at_start);
        if (c.move_to >= 0) {
            EXPECT_EQ(seen.text_after_move, level_text(c.move_to));
        }
        EXPECT_EQ(p.reserved(), 0x12345678u);
        EXPECT_EQ(p.flags(), c.flags_out);
        EXPECT_EQ(p.level(), c.level_out);
    }
}

TEST(SettingsDialog, EncryptionChoiceShowsAndSetsBitOne) {
    constexpr int kTraditional = 1007, kAes = 1008, kGroup = 1006;
    struct Case {
        const char* what;
        uint32_t flags_in;
        int click_on;  // 0: neither
        bool ok;
        uint32_t flags_out;
    };
    // Only bit 1 may change: 0xF2 with the traditional method chosen becomes 0xF0, and 0x80000000
    // with AES becomes 0x80000002. The rows all start with bit 0 clear, since OK with an empty
    // save box would clear it and blur the result.
    const Case cases[] = {
        {"traditional shown, kept", 0x0, 0, true, 0x0},
        {"AES shown, kept", 0x2, 0, true, 0x2},
        {"AES chosen", 0x80000000, kAes, true, 0x80000002},
        {"traditional chosen", 0xF2, kTraditional, true, 0xF0},
        {"AES chosen, then Cancel", 0x0, kAes, false, 0x0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HostWindow host(100, 100, 400, 300);
        Params p(0, c.flags_in, 6);
        bool aes_at_start = false, traditional_at_start = false;
        std::string group, traditional, aes;
        DialogDriver driver([&](HWND dialog) {
            aes_at_start = SendDlgItemMessageW(dialog, kAes, BM_GETCHECK, 0, 0) == BST_CHECKED;
            traditional_at_start = SendDlgItemMessageW(dialog, kTraditional, BM_GETCHECK, 0, 0) == BST_CHECKED;
            group = text_of(GetDlgItem(dialog, kGroup));
            traditional = text_of(GetDlgItem(dialog, kTraditional));
            aes = text_of(GetDlgItem(dialog, kAes));
            if (c.click_on != 0) click(dialog, c.click_on);
            click(dialog, c.ok ? IDOK : IDCANCEL);
        });
        EXPECT_EQ(dll().settings(kZip, host.get(), p.bytes), c.ok ? 0 : -9);
        ASSERT_TRUE(driver.found());
        EXPECT_EQ(aes_at_start, (c.flags_in & 2) != 0);
        // The two radio buttons must disagree, so exactly one of them is on when the dialog opens.
        EXPECT_NE(aes_at_start, traditional_at_start);
        EXPECT_EQ(group, gbk(L"新文件的加密方式(&E)"));
        EXPECT_EQ(traditional, gbk(L"传统 ZIP 加密(&T)"));
        EXPECT_EQ(aes, gbk(L"AES-256 加密(&A)"));
        EXPECT_EQ(p.flags(), c.flags_out);
    }
}

TEST(SettingsDialog, HelpAndF1OpenTheHelpAndLeaveTheDialogOpen) {
    HostWindow host(100, 100, 400, 300);
    Params p(0, 0, 6);
    // Taken here because the script runs on the helper thread, where the current thread's id would
    // lead to no viewer at all.
    const DWORD dialog_thread = GetCurrentThreadId();
    bool open_after_help = false, open_after_f1 = false;
    size_t viewers_after_help = 0, viewers_after_f1 = 0;
    DialogDriver driver([&](HWND dialog) {
        click(dialog, IDHELP);
        open_after_help = IsWindowVisible(dialog) != FALSE;
        viewers_after_help = viewers(dialog_thread).size();
        // Closing the first viewer means that a count of 1 after F1 can come only from F1 itself.
        close_viewers(dialog_thread);
        HELPINFO info{};
        info.cbSize = sizeof info;
        // WM_HELP is what Windows sends a dialog when F1 is pressed. Apart from its size the
        // structure is zero, so the dialog must open its help without a control or position to go
        // by.
        SendMessageW(dialog, WM_HELP, 0, reinterpret_cast<LPARAM>(&info));
        open_after_f1 = IsWindowVisible(dialog) != FALSE;
        viewers_after_f1 = viewers(dialog_thread).size();
        close_viewers(dialog_thread);
        // Moving the level from 6 to 3 and pressing OK shows that the dialog still works after
        // help was opened twice, not just that it is still visible.
        move_trackbar(dialog, 3);
        click(dialog, IDOK);
    });
    EXPECT_EQ(dll().settings(kZip, host.get(), p.bytes), 0);
    ASSERT_TRUE(driver.found());
    EXPECT_TRUE(open_after_help);
    EXPECT_TRUE(open_after_f1);
    EXPECT_EQ(viewers_after_help, 1u);
    EXPECT_EQ(viewers_after_f1, 1u);
    EXPECT_EQ(p.level(), 3);
}

TEST(Help, CommandsOneAndTwoOpenTheTableOfContentsOthersAreRefused) {
    HostWindow host(100, 100, 400, 300);
    // Here -10 means an unknown command: the DLL was initialised long before. The same number
    // stands for a missing initialisation and for a size that is too small.
    for (int32_t command : {0, 3, -1}) {
        SCOPED_TRACE(command);
        EXPECT_EQ(dll().help(host.get(), command), -10);
        EXPECT_TRUE(viewers().empty());
    }
    for (int32_t command : {1, 2}) {
        SCOPED_TRACE(command);
        EXPECT_EQ(dll().help(host.get(), command), 0);
        // The list is taken once and its count asserted, so that open[0] below is sure to exist.
        const std::vector<HWND> open = viewers();
        ASSERT_EQ(open.size(), 1u);
        EXPECT_EQ(text_of(open[0]), gbk(L"ZIP 插件帮助"));  // the help file's own title
        EXPECT_FALSE(topmost(open[0]));
        close_viewers();
        EXPECT_TRUE(viewers().empty());
    }
}

// A scratch folder holding copies of the DLL and its help file under other
// names, removed afterwards.
class ScratchFolder {
public:
    // The process id in the name keeps two runs at the same time apart. GetTempPathA returns a
    // path that ends in a backslash, so the name can follow directly. A failure to create the
    // folder shows later, when copy() returns an empty string.
    ScratchFolder() {
        char temp[MAX_PATH];
        GetTempPathA(MAX_PATH, temp);
        path_ = std::string(temp) + "oxv-help-" + std::to_string(GetCurrentProcessId());
        CreateDirectoryA(path_.c_str(), nullptr);
    }
    // The files go first because RemoveDirectoryA refuses a folder that is not empty. A copied DLL
    // must be unloaded before this runs, since Windows does not delete a module in use.
    ~ScratchFolder() {
        for (const std::string& file : files_) DeleteFileA(file.c_str());
        RemoveDirectoryA(path_.c_str());
    }
    // Returns the full path of the copy, or an empty string on failure, which the callers assert
    // against. The path is noted for deletion only once the copy exists.
    std::string copy(const std::string& from, const std::string& name) {
        const std::string to = path_ + "\\" + name;
        if (!CopyFileA(from.c_str(), to.c_str(), FALSE)) return {};
        files_.push_back(to);
        return to;
    }

private:
    std::string path_;
    std::vector<std::string> files_;
};

TEST(Help, EachModuleOpensTheHelpFileNamedAfterItself) {
    ScratchFolder folder;
    // x.dll finds x.chm; y.dll has only the other module's file beside it.
    ASSERT_FALSE(folder.copy(help_file_of_dll(), "x.chm").empty());
    // This is the trap for y.dll: a module that looked for a fixed name instead of its own would
    // find this file and open a viewer.
    ASSERT_FALSE(folder.copy(help_file_of_dll(), "oxvzip.chm").empty());
    HostWindow host(100, 100, 400, 300);
    for (auto [name, opens] : {std::pair{"x.dll", true}, std::pair{"y.dll", false}}) {
        SCOPED_TRACE(name);
        const std::string path = folder.copy(g_dll_path, name);
        ASSERT_FALSE(path.empty());
        // A copy under another path is loaded as a separate module with its own state, so it needs
        // its own init() although the DLL under test is already initialised.
        const oxv::test::PlugInExports copy = oxv::test::load_exports(path);
        ASSERT_NE(copy.module, nullptr);
        ASSERT_TRUE(copy.init && copy.help);
        ASSERT_EQ(copy.init(nullptr), 0);
        EXPECT_EQ(copy.help(host.get(), 1), 0);  // 0 whether or not the viewer opened
        // The return value is 0 in both cases, so the number of viewers is what tells them apart.
        EXPECT_EQ(viewers().size(), opens ? 1u : 0u);
        close_viewers();
        // Unloads the copy so that the scratch folder can delete it at the end of the test.
        FreeLibrary(copy.module);
    }
}

// A control of a dialog as laid out in the template, in dialog units.
struct Control {
    const char* what;
    int id;          // 0: found by class and text
    const char* cls;
    // The right and bottom members hold a width and a height, not edges.
    RECT units;      // x, y, width, height
    // An empty text means that the text is not checked.
    std::wstring text;
    LONG style;      // bits that must be set
};

// Checks the dialog's caption, font, client size and controls.
void check_layout(HWND dialog, const std::wstring& caption, SIZE size, const std::vector<Control>& controls) {
    EXPECT_EQ(text_of(dialog), gbk(caption.c_str()));
    LOGFONTW font{};
    // The font is read back from the running dialog, so this tests what the template really
    // produced.
    GetObjectW(reinterpret_cast<HFONT>(SendMessageW(dialog, WM_GETFONT, 0, 0)), sizeof font, &font);
    EXPECT_STREQ(font.lfFaceName, L"宋体");
    const LONG frame = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME;
    EXPECT_EQ(GetWindowLongA(dialog, GWL_STYLE) & frame, frame);
    RECT client{}, expected_client{0, 0, size.cx, size.cy};
    GetClientRect(dialog, &client);
    // Dialog units depend on the dialog's own font. Letting the dialog convert them keeps the
    // expected pixels right whatever the font's metrics are.
    MapDialogRect(dialog, &expected_client);
    EXPECT_EQ(client.right, expected_client.right);
    EXPECT_EQ(client.bottom, expected_client.bottom);
    for (const Control& c : controls) {
        SCOPED_TRACE(c.what);
        HWND control = nullptr;
        if (c.id != 0) {
            control = GetDlgItem(dialog, c.id);
        } else {
            // For controls without an id of their own, the place tells them apart: a child matches
            // if its top left corner lies where the template puts it and its class is the expected
            // one. Class names are compared without case, as Windows treats them.
            for (HWND w = GetWindow(dialog, GW_CHILD); w; w = GetWindow(w, GW_HWNDNEXT)) {
                RECT r{c.units.left, c.units.top, 0, 0};
                MapDialogRect(dialog, &r);
                POINT at{0, 0};
                MapWindowPoints(w, dialog, &at, 1);
                if (at.x == r.left && at.y == r.top && _stricmp(class_of(w).c_str(), c.cls) == 0) control = w;
            }
        }
        // A failed assertion leaves this helper but not the script that called it, so the script
        // still goes on to close the dialog and the blocked call can return.
        ASSERT_NE(control, nullptr);
        EXPECT_EQ(_stricmp(class_of(control).c_str(), c.cls), 0) << class_of(control);
        // The dialog manager converts the position and the size apart.
        RECT got{}, want = c.units;
        GetWindowRect(control, &got);
        MapWindowPoints(HWND_DESKTOP, dialog, reinterpret_cast<POINT*>(&got), 2);
        // One call converts all four numbers, each by itself, so right and bottom come back as a
        // width and height in pixels. Adding first, say 15 + 149 for the description's right edge,
        // could round differently by a pixel.
        MapDialogRect(dialog, &want);
        EXPECT_EQ(got.left, want.left);
        EXPECT_EQ(got.top, want.top);
        // An icon control takes the size of its icon.
        if (c.style != SS_ICON) {
            EXPECT_EQ(got.right - got.left, want.right);
            EXPECT_EQ(got.bottom - got.top, want.bottom);
        }
        // Only the listed bits have to be set and others are ignored; a style of 0 checks nothing.
        EXPECT_EQ(GetWindowLongA(control, GWL_STYLE) & c.style, c.style);
        if (!c.text.empty()) {
            EXPECT_EQ(text_of(control), gbk(c.text.c_str()));
        }
    }
}

TEST(SettingsDialog, TemplateHasTheLayoutAndTexts) {
    const std::vector<Control> controls = {
        {"group", 0, "Button", {7, 7, 203, 68}, L"压缩度(&C)", BS_GROUPBOX},
        {"trackbar", kLevel, TRACKBAR_CLASSA, {14, 17, 191, 17}, L"", TBS_AUTOTICKS | WS_TABSTOP},
        {"light", 0, "Static", {15, 40, 56, 8}, L"轻度压缩", 0},
        {"high", 0, "Static", {169, 40, 33, 8}, L"高度压缩", 0},
        {"description", kLevelText, "Edit", {15, 60, 149, 12}, L"", ES_READONLY | ES_AUTOHSCROLL},
        {"encryption", 1006, "Button", {7, 79, 203, 29}, L"新文件的加密方式(&E)", BS_GROUPBOX},
        {"traditional", 1007, "Button", {15, 92, 90, 10}, L"传统 ZIP 加密(&T)", BS_AUTORADIOBUTTON | WS_GROUP | WS_TABSTOP},
        {"AES-256", 1008, "Button", {112, 92, 90, 10}, L"AES-256 加密(&A)", BS_AUTORADIOBUTTON},
        {"save", kSave, "Button", {10, 113, 60, 10}, L"保存设置(&S)", BS_AUTOCHECKBOX | WS_GROUP | WS_TABSTOP},
        {"OK", IDOK, "Button", {50, 127, 50, 14}, L"确定", BS_DEFPUSHBUTTON},
        {"Cancel", IDCANCEL, "Button", {105, 127, 50, 14}, L"取消", 0},
        {"Help", IDHELP, "Button", {160, 127, 50, 14}, L"帮助", 0},
    };
    HostWindow host(100, 100, 400, 300);
    Params p(0, 0, 6);
    // A script that never ran would leave 0 and -1, which fail the checks at the end.
    int ticks = 0, range_max = -1;
    DialogDriver driver([&](HWND dialog) {
        // The layout is checked on the helper thread while the dialog is open; the Cancel click
        // that follows accounts for the -9 below.
        check_layout(dialog, L"ZIP 压缩设置", {217, 148}, controls);
        ticks = static_cast<int>(SendDlgItemMessageW(dialog, kLevel, TBM_GETNUMTICS, 0, 0));
        range_max = static_cast<int>(SendDlgItemMessageW(dialog, kLevel, TBM_GETRANGEMAX, 0, 0));
        click(dialog, IDCANCEL);
    });
    EXPECT_EQ(dll().settings(kZip, host.get(), p.bytes), -9);
    ASSERT_TRUE(driver.found());
    EXPECT_EQ(range_max, 9);
    EXPECT_EQ(ticks, 10);  // one per position
}

// The height a static control's text takes, wrapped at its width in its
// font, as the control draws it; and the control's own height.
std::pair<LONG, LONG> text_and_control_height(HWND control) {
    RECT box{};
    GetClientRect(control, &box);
    // One character more than the length, for the terminating null that GetWindowTextW writes. The
    // resize then cuts the string to what was copied, since DrawTextW is given an explicit length
    // and would measure the null as well.
    std::wstring text(static_cast<size_t>(GetWindowTextLengthW(control)) + 1, L'\0');
    text.resize(static_cast<size_t>(GetWindowTextW(control, text.data(), static_cast<int>(text.size()))));
    HDC dc = GetDC(control);
    // Without the control's own font the text would be measured in the device context's default
    // font and wrap at other places.
    HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0)));
    // The width is fixed and the height starts at 0; DT_CALCRECT draws nothing and moves the
    // bottom edge down to where the wrapped text ends.
    RECT need{0, 0, box.right, 0};
    DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &need, DT_CALCRECT | DT_WORDBREAK | DT_EXPANDTABS);
    // The old font goes back before the device context is released, so that the control's font is
    // not left selected in it.
    SelectObject(dc, old);
    ReleaseDC(control, dc);
    return {need.bottom - need.top, box.bottom};
}

TEST(AboutDialog, ShowsTheVersionTextsAndIcon) {
    const std::vector<Control> controls = {
        {"frame", 0, "Button", {7, 7, 199, 73}, L"ZIP 解压缩插件", BS_GROUPBOX},
        {"icon", 0, "Static", {17, 21, 21, 20}, L"", SS_ICON},
        {"version", kVersion, "Static", {47, 21, 121, 8}, L"版本 3.0.120.0003", 0},
        {"methods", 0, "Static", {47, 33, 153, 26},
         L"支持的方法: Store, Deflate, Deflate64, bzip2, LZMA, xz, Zstandard, PPMd, Implode\n传统 ZIP 加密, AES 加密", 0},
        {"notice", 0, "Static", {47, 61, 153, 10}, L"(C) 2026-2027 oxvzip 项目维护者", 0},
        {"OK", IDOK, "Button", {81, 90, 50, 14}, L"确定", BS_DEFPUSHBUTTON | WS_TABSTOP},
    };
    HostWindow host(100, 100, 500, 400);
    struct Seen {
        bool icon = false, ok_focused = false;
        // With -1 left in place, the check for a height above 0 fails and reports that no text was
        // measured.
        std::pair<LONG, LONG> methods{-1, -1};
    } seen;
    const DWORD dialog_thread = GetCurrentThreadId();
    DialogDriver driver([&](HWND dialog) {
        check_layout(dialog, L"关于 OXV_ZIP", {213, 111}, controls);
        // The methods wrap within their control, whatever the font's metrics.
        for (HWND w = GetWindow(dialog, GW_CHILD); w; w = GetWindow(w, GW_HWNDNEXT))
            if (text_of(w).rfind(gbk(L"支持的方法"), 0) == 0) seen.methods = text_and_control_height(w);
        // The class has to be checked beside the style, because the low bits mean different things
        // for each class: a Button with BS_AUTOCHECKBOX has the same value there as a Static with
        // SS_ICON.
        for (HWND w = GetWindow(dialog, GW_CHILD); w; w = GetWindow(w, GW_HWNDNEXT))
            if ((GetWindowLongA(w, GWL_STYLE) & SS_TYPEMASK) == SS_ICON && class_of(w) == "Static")
                seen.icon = SendMessageW(w, STM_GETICON, 0, 0) != 0;
        // GetFocus() would answer for the helper thread. Asking by thread id gives the focus of
        // the thread that runs the dialog.
        GUITHREADINFO gui{};
        gui.cbSize = sizeof gui;
        seen.ok_focused = GetGUIThreadInfo(dialog_thread, &gui) && gui.hwndFocus == GetDlgItem(dialog, IDOK);
        click(dialog, IDOK);
    });
    EXPECT_EQ(dll().about(host.get()), 0);
    ASSERT_TRUE(driver.found());
    EXPECT_TRUE(seen.icon);
    EXPECT_TRUE(seen.ok_focused);
    EXPECT_GT(seen.methods.first, 0) << "no methods text measured";
    // Equal heights still fit; one pixel more and the last line would be cut off.
    EXPECT_LE(seen.methods.first, seen.methods.second) << "the methods text does not fit its control";
}

TEST(AboutDialog, ReturnsZeroHoweverItIsClosedAndRefusesNoParent) {
    EXPECT_EQ(dll().about(nullptr), -5);
    // The last closer sends the dialog IDCANCEL directly, which matters because the box has no
    // Cancel button to click. Unlike the settings dialog, about() reports 0 for each of these
    // ways.
    const std::function<void(HWND)> closers[] = {
        [](HWND d) { click(d, IDOK); }, press_escape, close_box,
        [](HWND d) { SendMessageW(d, WM_COMMAND, IDCANCEL, 0); }};
    for (const auto& close : closers) {
        HostWindow host(100, 100, 400, 300);
        DialogDriver driver([&](HWND dialog) { close(dialog); });
        EXPECT_EQ(dll().about(host.get()), 0);
        EXPECT_TRUE(driver.found());
    }
}

// Where the dialog must land: centred over the reference, its width and
// height counted one pixel larger, kept between 0 and the virtual screen's
// size.
POINT centred(RECT reference, RECT dialog) {
    // Traced for a host from x 150 to 650 and a dialog 300 pixels wide: w is 301, the host's
    // centre is 400, and x becomes 400 - 150 = 250.
    const int w = dialog.right - dialog.left + 1, h = dialog.bottom - dialog.top + 1;
    int x = (reference.left + reference.right) / 2 - w / 2;
    int y = (reference.top + reference.bottom) / 2 - h / 2;
    // The upper limit is applied first and 0 last, so a dialog larger than the screen starts at 0
    // and not at a negative position.
    x = std::max(0, std::min(x, GetSystemMetrics(SM_CXVIRTUALSCREEN) - w));
    y = std::max(0, std::min(y, GetSystemMetrics(SM_CYVIRTUALSCREEN) - h));
    return {x, y};
}

TEST(AboutDialog, CentresOverItsOwnerWithinTheScreen) {
    const int cx = GetSystemMetrics(SM_CXVIRTUALSCREEN), cy = GetSystemMetrics(SM_CYVIRTUALSCREEN);
    struct Case {
        const char* what;
        RECT place;  // x, y, width, height of the host window
        bool minimise;
        int expect_x, expect_y;  // -1: centred over the host; -2: over the desktop
    };
    // The codes are resolved after the dialog has been measured. -3 stands for the far corner,
    // where the dialog is pushed back from the right and bottom edges; the last row gives its
    // position, 0 and 0, directly.
    const Case cases[] = {
        {"plain", {150, 120, 500, 400}, false, -1, -1},
        {"odd sizes", {151, 121, 377, 291}, false, -1, -1},
        {"minimised host", {150, 120, 500, 400}, true, -2, -2},
        {"far right and down", {cx - 60, cy - 40, 100, 80}, false, -3, -3},
        {"left of and above the screen", {-900, -700, 300, 200}, false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HostWindow host(c.place.left, c.place.top, c.place.right, c.place.bottom);
        // A minimised window has no useful rectangle to centre over, so the desktop's is expected
        // to take its place.
        if (c.minimise) ShowWindow(host.get(), SW_MINIMIZE);
        RECT host_rect{}, desktop{}, dialog_rect{};
        GetWindowRect(host.get(), &host_rect);
        GetWindowRect(GetDesktopWindow(), &desktop);
        DialogDriver driver([&](HWND dialog) {
            // Measured while the dialog is open, since its window is gone after the click on OK.
            GetWindowRect(dialog, &dialog_rect);
            click(dialog, IDOK);
        });
        EXPECT_EQ(dll().about(host.get()), 0);
        ASSERT_TRUE(driver.found());
        const int w = dialog_rect.right - dialog_rect.left + 1, h = dialog_rect.bottom - dialog_rect.top + 1;
        POINT want{c.expect_x, c.expect_y};
        if (c.expect_x == -1) want = centred(host_rect, dialog_rect);
        if (c.expect_x == -2) want = centred(desktop, dialog_rect);
        // As w is one more than the real width, the dialog's right edge ends at cx - 1, and its
        // bottom edge likewise at cy - 1.
        if (c.expect_x == -3) want = {cx - w, cy - h};  // the extra pixel stays inside
        EXPECT_EQ(dialog_rect.left, want.x);
        EXPECT_EQ(dialog_rect.top, want.y);
        if (c.expect_x == -1) {  // really over the host, not merely by the formula
            // This repeats the test without centred(), which would share a mistake with the
            // expectation. One pixel of slack covers the rounding: a dialog 301 wide over the host
            // from 150 to 650 lands at 249 to 550, with its centre at 399 instead of 400.
            EXPECT_NEAR((dialog_rect.left + dialog_rect.right) / 2, (host_rect.left + host_rect.right) / 2, 1);
        }
    }
}

TEST(VersionResource, CarriesTheVersionAndTheTextsOfTheFilesProperties) {
    DWORD ignored = 0;
    DWORD size = GetFileVersionInfoSizeA(g_dll_path.c_str(), &ignored);
    ASSERT_GT(size, 0u);
    std::vector<unsigned char> info(size);
    ASSERT_TRUE(GetFileVersionInfoA(g_dll_path.c_str(), 0, size, info.data()));
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT len = 0;
    // The returned pointer leads into `info`, so that buffer must stay alive and unchanged as long
    // as `fixed` is used.
    ASSERT_TRUE(VerQueryValueA(info.data(), "\\", reinterpret_cast<void**>(&fixed), &len));
    // Each word packs two parts of the version, the first in the upper 16 bits: 3.0 is 0x00030000
    // and 120.3 is 0x00780003.
    EXPECT_EQ(fixed->dwFileVersionMS, (3u << 16) | 0u);
    EXPECT_EQ(fixed->dwFileVersionLS, (120u << 16) | 3u);
    EXPECT_EQ(fixed->dwProductVersionMS, (3u << 16) | 0u);
    EXPECT_EQ(fixed->dwProductVersionLS, (120u << 16) | 3u);
    EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_DLL));

    // The texts Windows shows in the file's properties, in the one language
    // block the resource declares (Simplified Chinese, UTF-16).
    auto text = [&](const wchar_t* name) {
        const std::wstring key = std::wstring(L"\\StringFileInfo\\080404b0\\") + name;
        wchar_t* value = nullptr;
        UINT chars = 0;
        // A missing text becomes a visible marker, so the comparison fails with a readable message
        // and no null pointer is used.
        if (!VerQueryValueW(info.data(), key.c_str(), reinterpret_cast<void**>(&value), &chars) || value == nullptr)
            return std::wstring(L"(missing)");
        return std::wstring(value);
    };
    EXPECT_EQ(text(L"ProductName"), L"oxvzip");
    EXPECT_EQ(text(L"FileDescription"), L"ZIP 编码器/解码器");
    EXPECT_EQ(text(L"CompanyName"), L"oxvzip 项目");
    EXPECT_EQ(text(L"LegalCopyright"), L"(C) 2026-2027 oxvzip 项目维护者");
    // The resource writes the last part as 3, while the About box pads it to 0003. Both spellings,
    // and the packed numbers above, have to change together with the version.
    EXPECT_EQ(text(L"FileVersion"), L"3.0.120.3");
    EXPECT_EQ(text(L"ProductVersion"), L"3.0.120.3");
}

TEST(IconResource, GroupOf104HoldsFiveImagesThatLoad) {
    HRSRC group = FindResourceA(dll().module, MAKEINTRESOURCEA(104), MAKEINTRESOURCEA(14) /* RT_GROUP_ICON */);
    ASSERT_NE(group, nullptr);
    // The memory belongs to the loaded module, so it is not freed here and stays valid while the
    // DLL is loaded.
    const auto* dir = static_cast<const unsigned char*>(LockResource(LoadResource(dll().module, group)));
    ASSERT_NE(dir, nullptr);
    uint16_t count;
    // An icon group starts with three 16-bit values, and the number of images is the third, at
    // offset 4.
    std::memcpy(&count, dir + 4, 2);
    EXPECT_EQ(count, 5);
    for (int size : {16, 32, 48}) {
        // LoadImageA scales the nearest image when the exact size is absent, so this shows that an
        // icon can be loaded for each size, not that an image of that size is stored.
        HICON icon = static_cast<HICON>(LoadImageA(dll().module, MAKEINTRESOURCEA(104), IMAGE_ICON, size, size, 0));
        EXPECT_NE(icon, nullptr) << size;
        // The icon was loaded without LR_SHARED, so this test owns it and has to destroy it.
        if (icon) DestroyIcon(icon);
    }
}

// The reference host's settings and about commands, run as a user would
// run them: its dialog found among the windows of its process and driven
// from here, its printed record read from its standard output.
struct HostRun {
    // Stays at this value if the host could not be started, so it cannot be taken for a normal
    // exit.
    DWORD exit_code = 0xFFFFFFFF;
    std::string out;
    bool found = false;
};

// Starts the host with its output going into a pipe, looks for a visible window of the given class
// in that process, runs the script on it and waits for the end. If no such window appears, found
// stays false and the script is not called, but the output and exit code are still collected.
HostRun run_host(const std::string& command, const std::function<void(HWND)>& script,
                 const char* window_class = "#32770", const std::string& dll_path = g_dll_path) {
    HostRun run;
    // Makes both pipe handles inheritable, which the child needs for the end it writes to.
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE read_end = nullptr, write_end = nullptr;
    if (!CreatePipe(&read_end, &write_end, &inherit, 0)) return run;
    // The reading end stays with this process alone; the child has no use for a copy.
    SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOA si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = write_end;
    si.hStdError = write_end;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    PROCESS_INFORMATION pi{};
    // The quotes keep paths with spaces in one argument. The line is a local string because
    // CreateProcessA takes it as a writable buffer.
    std::string line = "\"" + g_host_path + "\" --dll \"" + dll_path + "\" " + command;
    if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) {
        CloseHandle(read_end);
        CloseHandle(write_end);
        return run;
    }
    // The child has its own copy by now. If this one stayed open, the reader would never see the
    // end of the pipe and the join below would wait for ever.
    CloseHandle(write_end);
    // Reading has to go on beside the search for the window: a pipe holds a limited amount, and a
    // host blocked on a full one would never reach its dialog. Until the join, run.out belongs to
    // this thread, while the other fields are set outside it.
    std::thread reader([&] {
        char buffer[512];
        DWORD n = 0;
        while (ReadFile(read_end, buffer, sizeof buffer, &n, nullptr) && n > 0) run.out.append(buffer, n);
    });
    struct Search {
        DWORD pid;
        const char* window_class;
        HWND found;
    };
    // Up to 20 seconds for the window to appear, then up to 20 more for the process to end.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
        Search search{pi.dwProcessId, window_class, nullptr};
        EnumWindows(
            [](HWND w, LPARAM p) -> BOOL {
                auto* s = reinterpret_cast<Search*>(p);
                DWORD pid = 0;
                GetWindowThreadProcessId(w, &pid);
                // Other processes' windows, other classes and hidden windows are passed over. The
                // first match ends the enumeration by returning FALSE.
                if (pid != s->pid || class_of(w) != s->window_class || !IsWindowVisible(w)) return TRUE;
                s->found = w;
                return FALSE;
            },
            reinterpret_cast<LPARAM>(&search));
        if (search.found) {
            run.found = true;
            script(search.found);
            break;
        }
        // This is both the pause between two searches and the way out when the host ends without
        // showing a window, as it does when the help file is missing.
        if (WaitForSingleObject(pi.hProcess, 10) == WAIT_OBJECT_0) break;
    }
    // A host that hangs is ended with code 99, which none of the tests expect. Ending it also
    // closes its side of the pipe, which lets the reader finish.
    if (WaitForSingleObject(pi.hProcess, 20000) != WAIT_OBJECT_0) TerminateProcess(pi.hProcess, 99);
    GetExitCodeProcess(pi.hProcess, &run.exit_code);
    // After this the output is complete and may be read by the caller.
    reader.join();
    CloseHandle(read_end);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    return run;
}

TEST(ReferenceHost, SettingsPrintsTheRecordTheDialogLeaves) {
    struct Case {
        const char* what;
        std::function<void(HWND)> script;
        const char* printed;
    };
    // The second row shows what the host starts from: after Cancel it prints flags 0 and level 6,
    // not the level 1 that was set in the dialog. The exit code is 0 in both rows, because a
    // cancelled dialog is no failure of the host.
    const Case cases[] = {
        {"level 3, save", [](HWND d) { move_trackbar(d, 3); click(d, kSave); click(d, IDOK); },
         "result 0  reserved 0  flags 0x00000001  save yes  level 3"},
        {"cancelled", [](HWND d) { move_trackbar(d, 1); click(d, IDCANCEL); },
         "result -9  reserved 0  flags 0x00000000  save no  level 6"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HostRun run = run_host("settings", c.script);
        ASSERT_TRUE(run.found) << run.out;
        EXPECT_EQ(run.exit_code, 0u);
        EXPECT_NE(run.out.find(c.printed), std::string::npos) << run.out;
    }
}

TEST(ReferenceHost, AboutShowsTheAboutBox) {
    std::string version;
    HostRun run = run_host("about", [&](HWND d) {
        // Read before the click, since the control goes away with the dialog.
        version = text_of(GetDlgItem(d, kVersion));
        click(d, IDOK);
    });
    ASSERT_TRUE(run.found) << run.out;
    EXPECT_EQ(run.exit_code, 0u);
    EXPECT_EQ(version, gbk(L"版本 3.0.120.0003"));
}

TEST(ReferenceHost, HelpStaysUntilTheViewerIsClosed) {
    // The viewer is no dialog, so its class replaces the default "#32770", the class of Windows
    // dialogs.
    HostRun run = run_host("help", [](HWND viewer) { SendMessageW(viewer, WM_CLOSE, 0, 0); }, kViewerClass);
    ASSERT_TRUE(run.found) << run.out;
    EXPECT_EQ(run.exit_code, 0u) << run.out;
    EXPECT_NE(run.out.find("help viewer closed"), std::string::npos) << run.out;

    // A plug-in without its help file: no viewer, and the host says so.
    ScratchFolder folder;
    // Only the DLL is copied, so no help file of the matching name lies beside it.
    const std::string lonely = folder.copy(g_dll_path, "nohelp.dll");
    ASSERT_FALSE(lonely.empty());
    HostRun missing = run_host("help", [](HWND) {}, kViewerClass, lonely);
    EXPECT_FALSE(missing.found);
    EXPECT_EQ(missing.exit_code, 1u) << missing.out;
    EXPECT_NE(missing.out.find("did not open"), std::string::npos) << missing.out;
}

// Screenshots for people to look at, when the Xvfb run gives a directory:
// `<name>.ready` (the dialog's rectangle) says the dialog is up, the script
// answers with `<name>.done` once it has the picture.
void screenshot(HWND dialog, const std::string& name) {
    // Paints the window and its children at once instead of waiting for the next paint message.
    RedrawWindow(dialog, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
    std::this_thread::sleep_for(300ms);
    RECT r{};
    GetWindowRect(dialog, &r);
    // The caller must have made sure that the variable is set, as the test below does by skipping
    // itself without it.
    const std::string base = std::string(std::getenv("OXV_SCREENSHOT_DIR")) + "\\" + name;
    {
        // The text goes into a .tmp file that is renamed when finished, so a script waiting for
        // .ready cannot read half a line. The inner block closes the stream first, because Windows
        // would refuse to rename a file that is still open.
        std::ofstream ready(base + ".tmp");
        ready << r.left << ' ' << r.top << ' ' << (r.right - r.left) << ' ' << (r.bottom - r.top) << '\n';
    }
    MoveFileA((base + ".tmp").c_str(), (base + ".ready").c_str());
    // After 30 seconds the test goes on without a picture, so an absent script delays the run but
    // does not fail it.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (GetFileAttributesA((base + ".done").c_str()) == INVALID_FILE_ATTRIBUTES &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
}

TEST(Screenshots, SettingsAndAboutDialogs) {
    if (std::getenv("OXV_SCREENSHOT_DIR") == nullptr) GTEST_SKIP() << "OXV_SCREENSHOT_DIR not set";
    HostWindow host(100, 100, 600, 450);
    Params p(0, 0, 6);
    DialogDriver driver([&](HWND dialog) {
        // The picture shows level 9 with the save box ticked, and the checks after the call expect
        // the same: level 9 and flags 1.
        move_trackbar(dialog, 9);
        click(dialog, kSave);
        screenshot(dialog, "settings-dialog");
        click(dialog, IDOK);
    });
    EXPECT_EQ(dll().settings(kZip, host.get(), p.bytes), 0);
    ASSERT_TRUE(driver.found());
    EXPECT_EQ(p.level(), 9);
    EXPECT_EQ(p.flags(), 1u);

    DialogDriver about_driver([&](HWND dialog) {
        screenshot(dialog, "about-dialog");
        click(dialog, IDOK);
    });
    EXPECT_EQ(dll().about(host.get()), 0);
    ASSERT_TRUE(about_driver.found());

    // Unlike the two dialogs, help() returns while its window is still open, so no driver is
    // needed and the picture is taken from this thread.
    ASSERT_EQ(dll().help(host.get(), 1), 0);
    const std::vector<HWND> open = viewers();
    ASSERT_EQ(open.size(), 1u);
    // Let it lay out and paint its table of contents first.
    const auto until = std::chrono::steady_clock::now() + 1s;
    // With no modal dialog running, nobody else handles this thread's messages; without this loop
    // the viewer would not get to paint its contents.
    MSG msg;
    while (std::chrono::steady_clock::now() < until) {
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
        std::this_thread::sleep_for(20ms);
    }
    screenshot(open[0], "help-viewer");
    close_viewers();
}

}  // namespace

// Takes two paths, first the DLL and then the reference host, which ends up in g_host_path. With
// fewer arguments the program prints its usage and returns 2 without running a test.
int main(int argc, char** argv) { return oxv::test::run_dll_tests(argc, argv, "OXVHOST.exe", &g_host_path); }
