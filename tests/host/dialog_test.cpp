// The password dialog and the Retry/Cancel box, driven for real: a helper
// thread waits for the dialog of the test's thread to become visible, reads
// and types into its controls with messages, as a user's keyboard would, and
// closes it; the test then checks what the function handed back. Runs under
// code page 936 (GBK), so ANSI texts are GBK bytes.
#include <windows.h>

#include <gtest/gtest.h>

#include "host/dialog_driver.h"
#include "host/gbk.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "ui/dialogs.h"
#include "platform/platform.h"
#include "res/resource.h"
#include "ui/about_dialog.h"

namespace {

using namespace std::chrono_literals;
namespace platform = oxv::platform;
namespace ui = oxv::ui;

using oxv::test::class_of;
using oxv::test::DialogDriver;
using oxv::test::gbk;
using oxv::test::text_of;

// Keyboard input into an edit control: WM_CHAR as UTF-16, so double-byte
// characters arrive whole.
void type(HWND edit, const std::wstring& text) {
    // Sent rather than posted: each call returns after the control has handled the character, so a
    // check made right afterwards sees its effect.
    for (wchar_t c : text) SendMessageW(edit, WM_CHAR, c, 0);
}

// Select everything, then Backspace.
void erase(HWND edit) {
    // From 0 to -1 selects the whole text; without a selection the Backspace would remove a single
    // character.
    SendMessageW(edit, EM_SETSEL, 0, -1);
    SendMessageW(edit, WM_CHAR, VK_BACK, 0);
}

// Returns once the dialog's thread has handled the click and the command it causes, so what the
// script does next sees the result.
void click(HWND dialog, int id) { SendMessageW(GetDlgItem(dialog, id), BM_CLICK, 0, 0); }

bool ok_enabled(HWND dialog) { return IsWindowEnabled(GetDlgItem(dialog, IDOK)) != FALSE; }

HWND password_field(HWND dialog) { return GetDlgItem(dialog, OXV_IDC_PASSWORD_TEXT); }

// A password buffer that starts with stale contents, so that a function
// leaving it untouched is caught.
struct PasswordBuffer {
    // The zero in the last byte keeps str() inside the buffer even when nothing was written: an
    // untouched buffer of 128 reads as 127 times Z. `size` must be at least 1, as back() needs an
    // element.
    explicit PasswordBuffer(size_t size) : bytes(size, 'Z') { bytes.back() = '\0'; }
    char* data() { return bytes.data(); }
    int size() const { return static_cast<int>(bytes.size()); }
    // Ends at the first zero byte, so stale Zs behind a shorter password do not count.
    std::string str() const { return bytes.data(); }
    std::vector<char> bytes;
};

// The script only records what it sees; the checks run on the test's thread after found() has
// joined the helper, when `seen` is complete and no longer written to.
TEST(PasswordDialog, ShowsTheEntryAndEnablesOkOnlyWhileThePasswordFieldHoldsText) {
    // 0x5C is also the backslash, so code going through the path byte by byte would take the
    // second half of that character for a separator.
    const std::string entry = gbk(L"漫画\\第01话 誠.jpg");  // 誠 ends in byte 0x5C
    struct Seen {
        std::string entry_shown, field_at_start;
        // The flags start at the opposite of the values expected below, so a step the script does
        // not reach makes the test fail.
        bool ok_at_start = true, ok_after_typing = false, ok_after_erasing = true, ok_after_retyping = false;
        bool ok_after_one_char = false;
        bool focus_in_password_field = false;
    } seen;
    PasswordBuffer password(128);
    // Taken here because the script runs on the helper thread, where GetCurrentThreadId would give
    // the helper's own id.
    const DWORD dialog_thread = GetCurrentThreadId();
    DialogDriver driver([&](HWND dialog) {
        GUITHREADINFO gui{};
        // GetGUIThreadInfo fails unless the structure's size is filled in first.
        gui.cbSize = sizeof gui;
        // GetFocus would answer for the helper's own message queue; GetGUIThreadInfo can look at
        // the dialog's thread.
        seen.focus_in_password_field =
            GetGUIThreadInfo(dialog_thread, &gui) && gui.hwndFocus == password_field(dialog);
        seen.entry_shown = text_of(GetDlgItem(dialog, OXV_IDC_PASSWORD_ENTRY));
        seen.field_at_start = text_of(password_field(dialog));
        seen.ok_at_start = ok_enabled(dialog);
        type(password_field(dialog), L"旧密码");
        seen.ok_after_typing = ok_enabled(dialog);
        erase(password_field(dialog));
        seen.ok_after_erasing = ok_enabled(dialog);
        type(password_field(dialog), L"x");
        seen.ok_after_one_char = ok_enabled(dialog);
        // Nothing is erased before this, so the text lands behind the x and the password becomes
        // x密码ab.
        type(password_field(dialog), L"密码ab");
        seen.ok_after_retyping = ok_enabled(dialog);
        click(dialog, IDOK);
    });
    // Blocks until the script closes the dialog. The driver has to exist before this call, since
    // it waits for the dialog from another thread.
    ui::run_password_dialog(entry.c_str(), password.data(), password.size());
    // found() joins the helper, so it must come before the first look at `seen`.
    ASSERT_TRUE(driver.found()) << "no dialog appeared";
    EXPECT_EQ(seen.entry_shown, entry);
    EXPECT_TRUE(seen.focus_in_password_field);  // ready for typing
    EXPECT_EQ(seen.field_at_start, "");
    EXPECT_FALSE(seen.ok_at_start);
    EXPECT_TRUE(seen.ok_after_typing);
    EXPECT_FALSE(seen.ok_after_erasing);
    EXPECT_TRUE(seen.ok_after_one_char);
    EXPECT_TRUE(seen.ok_after_retyping);
    EXPECT_EQ(password.str(), gbk(L"x密码ab"));
}

// The template as compiled: positions in dialog units, styles, texts, font.
TEST(PasswordDialog, TemplateHasTheLayoutStylesAndTexts) {
    struct Control {
        const char* what;
        int id;  // 0: the label (no identifier)
        // Holds left, top, width and height, not the corners that RECT's member names suggest: {7,
        // 18, 106, 12} runs from 7 to 113 across and from 18 to 30 down.
        RECT units;
        // Style bits that must all be present, and bits that must all be absent.
        LONG set, clear;
        bool border;
        std::wstring text;
    };
    // SS_LEFT and BS_PUSHBUTTON are zero, so listing them under `set` proves nothing by itself;
    // the bits under `clear` are what rule out the other label types and a default button.
    const std::vector<Control> controls = {
        {"label", 0, {7, 7, 130, 8}, SS_LEFT, SS_TYPEMASK & ~SS_LEFT, false, L"输入此加密文件的密码:"},
        {"entry", OXV_IDC_PASSWORD_ENTRY, {7, 18, 106, 12}, ES_READONLY | ES_AUTOHSCROLL | WS_TABSTOP, ES_PASSWORD,
         false, L""},
        {"field", OXV_IDC_PASSWORD_TEXT, {7, 31, 172, 14}, ES_PASSWORD | ES_AUTOHSCROLL | WS_TABSTOP, ES_READONLY,
         true, L""},
        {"OK", IDOK, {75, 48, 50, 14}, BS_DEFPUSHBUTTON | WS_DISABLED, 0, false, L"确定"},
        {"Cancel", IDCANCEL, {129, 48, 50, 14}, BS_PUSHBUTTON | WS_TABSTOP, BS_DEFPUSHBUTTON | WS_DISABLED, false,
         L"取消"},
    };
    struct Seen {
        std::string caption;
        LONG style = 0;
        RECT client{}, client_units{}, window{}, work{};
        std::wstring face;
        // These vectors grow by one element per control, in the order of `controls`, so that one
        // index serves them all in the checks.
        std::vector<RECT> rects, expected;
        std::vector<LONG> styles;
        std::vector<bool> borders;
        std::vector<std::string> texts;
        std::vector<int> ids;
    } seen;
    PasswordBuffer password(128);
    DialogDriver driver([&](HWND dialog) {
        seen.caption = text_of(dialog);
        seen.style = GetWindowLongA(dialog, GWL_STYLE);
        GetClientRect(dialog, &seen.client);
        // The expected client size in dialog units. MapDialogRect turns it into pixels in place,
        // using the dialog's own font, so the comparison does not depend on the screen's scaling.
        seen.client_units = {0, 0, 186, 69};
        MapDialogRect(dialog, &seen.client_units);
        GetWindowRect(dialog, &seen.window);
        SystemParametersInfoW(SPI_GETWORKAREA, 0, &seen.work, 0);
        LOGFONTW font{};
        GetObjectW(reinterpret_cast<HFONT>(SendMessageW(dialog, WM_GETFONT, 0, 0)), sizeof font, &font);
        seen.face = font.lfFaceName;
        for (const Control& c : controls) {
            // The label has no identifier to look it up by, so it is found as the dialog's first
            // Static child.
            HWND control = c.id ? GetDlgItem(dialog, c.id) : FindWindowExA(dialog, nullptr, "Static", nullptr);
            RECT r{};
            GetWindowRect(control, &r);
            // GetWindowRect gives screen coordinates; mapping both corners into the dialog's
            // client area gives them the origin that MapDialogRect's results have.
            MapWindowPoints(HWND_DESKTOP, dialog, reinterpret_cast<POINT*>(&r), 2);
            seen.rects.push_back(r);
            // Turns position and size into corners: OK's {75, 48, 50, 14} becomes 75, 48, 125, 62.
            RECT e{c.units.left, c.units.top, c.units.left + c.units.right, c.units.top + c.units.bottom};
            MapDialogRect(dialog, &e);
            seen.expected.push_back(e);
            seen.styles.push_back(GetWindowLongA(control, GWL_STYLE));
            // An edit control turns WS_BORDER into a client edge.
            seen.borders.push_back((GetWindowLongA(control, GWL_STYLE) & WS_BORDER) ||
                                   (GetWindowLongA(control, GWL_EXSTYLE) & WS_EX_CLIENTEDGE));
            seen.texts.push_back(text_of(control));
            seen.ids.push_back(GetDlgCtrlID(control));
        }
        // Cancel, because OK is disabled while the password field is empty.
        click(dialog, IDCANCEL);
    });
    ui::run_password_dialog("a.jpg", password.data(), password.size());
    ASSERT_TRUE(driver.found()) << "no dialog appeared";

    EXPECT_EQ(seen.caption, gbk(L"密码"));
    EXPECT_EQ(seen.face, L"宋体");
    const LONG frame = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME;
    // WS_CAPTION alone is made of two bits, so the result is compared with the whole mask instead
    // of being tested for nonzero.
    EXPECT_EQ(seen.style & frame, frame);
    EXPECT_EQ(seen.client.right, seen.client_units.right);
    EXPECT_EQ(seen.client.bottom, seen.client_units.bottom);
    // Centred in the work area.
    EXPECT_NEAR((seen.window.left + seen.window.right) / 2, (seen.work.left + seen.work.right) / 2, 2);
    // The tolerance of two pixels takes up the halves lost to integer division.
    EXPECT_NEAR((seen.window.top + seen.window.bottom) / 2, (seen.work.top + seen.work.bottom) / 2, 2);
    for (size_t i = 0; i < controls.size(); ++i) {
        const Control& c = controls[i];
        SCOPED_TRACE(c.what);
        EXPECT_EQ(seen.rects[i].left, seen.expected[i].left);
        EXPECT_EQ(seen.rects[i].top, seen.expected[i].top);
        EXPECT_EQ(seen.rects[i].right, seen.expected[i].right);
        EXPECT_EQ(seen.rects[i].bottom, seen.expected[i].bottom);
        EXPECT_EQ(seen.styles[i] & c.set, c.set);
        EXPECT_EQ(seen.styles[i] & c.clear, 0);
        EXPECT_EQ(seen.borders[i], c.border);
        // The entry control shows the name passed to the call, here a.jpg, and not a text from the
        // template.
        if (c.id != OXV_IDC_PASSWORD_ENTRY) {
            EXPECT_EQ(seen.texts[i], gbk(c.text.c_str()));
        }
        if (c.id == 0) {
            // Only the low 16 bits are compared, so an identifier of -1 passes whether it is read
            // back as 0xFFFF or sign-extended.
            EXPECT_EQ(seen.ids[i] & 0xFFFF, 0xFFFF);
        }
    }
}

TEST(PasswordDialog, CutsThePasswordTo127BytesAndToTheCallersBuffer) {
    struct Case {
        size_t typed;
        int buffer_size;
        size_t expected;
    };
    // The expected length is the smallest of the typed length, 127 and the buffer size less one
    // for the terminator: 200 bytes give 127 in a buffer of 300 but 9 in a buffer of 10, and a
    // buffer of 1 has room for the terminator alone.
    const Case cases[] = {
        {127, 128, 127}, {128, 128, 127}, {200, 128, 127}, {200, 300, 127}, {200, 10, 9}, {5, 6, 5},
        {5, 5, 4},       {5, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.typed << " typed into a buffer of " << c.buffer_size);
        std::string typed;
        // A running alphabet instead of one repeated letter, so that a result shifted by a
        // character does not pass for the start of the text.
        for (size_t i = 0; i < c.typed; ++i) typed += static_cast<char>('a' + i % 26);
        PasswordBuffer password(static_cast<size_t>(c.buffer_size));
        DialogDriver driver([&](HWND dialog) {
            // Setting the text bypasses an edit control's limit on typing, so the whole length
            // reaches the field and the cut has to happen when the password is read.
            SetDlgItemTextA(dialog, OXV_IDC_PASSWORD_TEXT, typed.c_str());
            click(dialog, IDOK);
        });
        ui::run_password_dialog("a.jpg", password.data(), password.size());
        ASSERT_TRUE(driver.found()) << "no dialog appeared";
        EXPECT_EQ(password.str(), typed.substr(0, c.expected));
    }
}

// Double-byte text beyond the limit still yields at most 127 bytes, a
// prefix of what was typed.
TEST(PasswordDialog, CutsDoubleByteTextWithinTheLimit) {
    std::wstring typed = L"x";
    // In GBK the x and 80 double-byte characters take 161 bytes, well past the limit; the x and 63
    // of them take exactly 127.
    for (int i = 0; i < 80; ++i) typed += L"密";
    PasswordBuffer password(128);
    DialogDriver driver([&](HWND dialog) {
        SetDlgItemTextW(dialog, OXV_IDC_PASSWORD_TEXT, typed.c_str());
        click(dialog, IDOK);
    });
    ui::run_password_dialog("a.jpg", password.data(), password.size());
    ASSERT_TRUE(driver.found()) << "no dialog appeared";
    const std::string full = gbk(typed.c_str());
    const std::string got = password.str();
    // The x and 62 characters take 125 bytes, so a result that stops one whole character short of
    // the limit is accepted too.
    EXPECT_GE(got.size(), 125u);
    EXPECT_LE(got.size(), 127u);
    EXPECT_EQ(full.compare(0, got.size(), got), 0) << got;
}

// Text is typed before each way of closing, so an empty result shows that the password was
// discarded and not merely that the field was empty.
TEST(PasswordDialog, CancelEscAndTheCloseBoxEmptyThePassword) {
    struct Case {
        const char* what;
        std::function<void(HWND)> close;
    };
    const Case cases[] = {
        {"Cancel button", [](HWND dialog) { click(dialog, IDCANCEL); }},
        {"Esc key", [](HWND dialog) {
             // Posted, because Esc becomes IDCANCEL in the dialog's message loop; a sent message
             // would go straight to the edit control's window procedure and miss that step.
             PostMessageW(password_field(dialog), WM_KEYDOWN, VK_ESCAPE, 0x00010001);
             PostMessageW(password_field(dialog), WM_KEYUP, VK_ESCAPE, 0xC0010001);
         }},
        {"IDCANCEL command", [](HWND dialog) { SendMessageW(dialog, WM_COMMAND, IDCANCEL, 0); }},
        {"WM_CLOSE", [](HWND dialog) { SendMessageW(dialog, WM_CLOSE, 0, 0); }},
        {"close box", [](HWND dialog) { SendMessageW(dialog, WM_SYSCOMMAND, SC_CLOSE, 0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PasswordBuffer password(128);
        DialogDriver driver([&](HWND dialog) {
            type(password_field(dialog), L"typed");
            SetFocus(password_field(dialog));
            c.close(dialog);
        });
        ui::run_password_dialog("a.jpg", password.data(), password.size());
        ASSERT_TRUE(driver.found()) << "no dialog appeared";
        EXPECT_EQ(password.str(), "");
    }
}

// Resources come from the module the entry point recorded: one without the
// dialog shows nothing and counts as a cancel.
TEST(PasswordDialog, ModuleWithoutTheTemplateGivesAnEmptyPassword) {
    // kernel32.dll is loaded in the process but does not hold this dialog. No driver is needed, as
    // there is no dialog to close.
    platform::set_module_instance(GetModuleHandleA("kernel32.dll"));
    PasswordBuffer password(128);
    ui::run_password_dialog("a.jpg", password.data(), password.size());
    // Cleared before the check, so that the tests after this one do not look for their resources
    // in kernel32.dll.
    platform::set_module_instance(nullptr);
    EXPECT_EQ(password.str(), "");
}

TEST(RetryCancel, AnswersAndShowsTheTextsWithoutAnIcon) {
    struct Case {
        const char* what;
        std::function<void(HWND)> answer;
        bool expected;
    };
    const Case cases[] = {
        {"Retry", [](HWND box) { click(box, IDRETRY); }, true},
        {"Cancel", [](HWND box) { click(box, IDCANCEL); }, false},
        {"close box", [](HWND box) { SendMessageW(box, WM_SYSCOMMAND, SC_CLOSE, 0); }, false},
    };
    const std::string text = gbk(L"输入的密码不正确。");
    const std::string caption = gbk(L"密码不正确");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        struct Seen {
            std::string caption, text;
            // `ok` and `icon` start as true, the failing value, so a script that did not run
            // cannot pass for a box without them.
            bool retry = false, cancel = false, ok = true, icon = true;
        } seen;
        DialogDriver driver([&](HWND box) {
            seen.caption = text_of(box);
            // The message box's text is the Static control with the identifier 0xFFFF.
            seen.text = text_of(GetDlgItem(box, 0xFFFF));
            seen.retry = GetDlgItem(box, IDRETRY) != nullptr;
            seen.cancel = GetDlgItem(box, IDCANCEL) != nullptr;
            HWND ok = GetDlgItem(box, IDOK);
            // An OK button that exists but is hidden is accepted; what matters is what the user
            // sees.
            seen.ok = ok != nullptr && IsWindowVisible(ok);
            seen.icon = false;
            // Goes through the box's direct children. A Static counts as an icon only when it is
            // visible, of the icon type and actually holds an image, so an empty or hidden
            // placeholder is passed over.
            for (HWND child = GetWindow(box, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT))
                if (IsWindowVisible(child) && class_of(child) == "Static" &&
                    (GetWindowLongA(child, GWL_STYLE) & SS_TYPEMASK) == SS_ICON &&
                    SendMessageW(child, STM_GETICON, 0, 0) != 0)
                    seen.icon = true;
            // Comes last, since the answer closes the box and its controls go with it.
            c.answer(box);
        });
        bool answer = ui::ask_retry_cancel(text.c_str(), caption.c_str());
        ASSERT_TRUE(driver.found()) << "no message box appeared";
        EXPECT_EQ(answer, c.expected);
        EXPECT_EQ(seen.caption, caption);
        EXPECT_EQ(seen.text, text);
        EXPECT_TRUE(seen.retry);
        EXPECT_TRUE(seen.cancel);
        EXPECT_FALSE(seen.ok);
        EXPECT_FALSE(seen.icon);
    }
}

// A top-level window standing in for the host's main window.
class HostWindow {
public:
    explicit HostWindow(const std::string& title_gbk) {
        // A local static, so the window class is registered once per process; registering the same
        // name again would fail, and later windows share the first registration.
        static const ATOM kClass = [] {
            WNDCLASSA wc{};
            wc.lpfnWndProc = DefWindowProcA;
            wc.hInstance = GetModuleHandleA(nullptr);
            wc.lpszClassName = "OxvTestHostWindow";
            return RegisterClassA(&wc);
        }();
        (void)kClass;
        window_ = CreateWindowExA(0, "OxvTestHostWindow", title_gbk.c_str(), WS_OVERLAPPEDWINDOW | WS_VISIBLE,
                                  10, 10, 300, 200, nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
    }
    // DestroyWindow works only on the thread that created the window, so the object must be
    // created and destroyed on the same thread.
    ~HostWindow() { DestroyWindow(window_); }
    HWND get() const { return window_; }
    bool bring_to_front() const {
        // Windows may refuse to change the foreground window, so the outcome is read back and
        // callers can stop when the window is not in front.
        SetForegroundWindow(window_);
        return GetForegroundWindow() == window_;
    }

private:
    HWND window_;
};

TEST(DialogOwner, HostWindowInTheForegroundOwnsBothDialogsWhenItsTitleNamesTheHost) {
    struct Case {
        std::string title;
        bool owns;
    };
    // With the six letters of Quorvi behind them, 57 bytes end at byte 63; one x more pushes the
    // last letter to the 64th.
    const std::string x57(57, 'x');
    std::string han28;
    // 28 characters are 56 bytes, so the name ends at byte 64 after two x and at byte 63 after
    // one. Counted in characters, both would lie far inside the limit and the first case would
    // wrongly match.
    for (int i = 0; i < 28; ++i) han28 += gbk(L"漫");
    const Case cases[] = {
        {gbk(L"Quorvi - 漫画"), true},
        {"Quorvi", true},
        {x57 + "Quorvi", true},             // ends at byte 63: examined
        {x57 + "xQuorvi", false},           // its last byte is the 64th: not
        {han28 + "xxQuorvi", false},        // 28 double-byte characters: bytes count
        {han28 + "xQuorvi", true},
        {"quorvi viewer", false},           // case matters
        {"Other program", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        HostWindow host(c.title);
        for (const bool message_box : {false, true}) {
            SCOPED_TRACE(message_box ? "message box" : "password dialog");
            // Repeated for both dialogs, since closing the previous one may have left another
            // window in front.
            ASSERT_TRUE(host.bring_to_front());
            HWND owner = nullptr;
            DialogDriver driver([&](HWND dialog) {
                // Read while the dialog still exists; the check on the test's thread needs only
                // the handle value.
                owner = GetWindow(dialog, GW_OWNER);
                // Both dialogs have a Cancel button, so one script serves the two.
                click(dialog, IDCANCEL);
            });
            if (message_box) {
                ui::ask_retry_cancel("text", "caption");
            } else {
                char password[16];
                ui::run_password_dialog("a.jpg", password, sizeof password);
            }
            ASSERT_TRUE(driver.found()) << "no dialog appeared";
            if (c.owns) {
                EXPECT_EQ(owner, host.get());
            } else {
                // A dialog without an owner may report either null or the desktop window.
                EXPECT_TRUE(owner == nullptr || owner == GetDesktopWindow()) << owner;
            }
        }
    }
}

// Two threads needing a dialog at once, the first one's dialog owned by a
// window of the second (the host's main window in the foreground): the
// second waits for its turn while the first's dialog comes up, and must go on
// answering the messages that showing it sends to its window, or both stop
// for good. The dialogs come one after the other, each with its own answer.
TEST(DialogTurn, AThreadWaitingItsTurnAnswersTheMessagesOfADialogItsWindowOwns) {
    HostWindow host("Quorvi");
    // Checked before a thread is started: returning from the test with a joinable std::thread
    // would terminate the program.
    ASSERT_TRUE(host.bring_to_front());
    std::atomic<bool> finished{false};
    // Waits up to 3000 times 10 ms, 30 seconds. If the threads block each other, the joins below
    // would not return, so the whole process is ended to make the failure visible.
    std::thread watchdog([&] {
        for (int i = 0; i < 3000 && !finished; ++i) std::this_thread::sleep_for(10ms);
        if (finished) return;
        std::fprintf(stderr, "the dialogs never came up: the threads wait for each other\n");
        std::fflush(stderr);
        TerminateProcess(GetCurrentProcess(), 3);
    });
    // The user: answers each password dialog of this process with the name
    // of the entry it shows, and notes the order.
    std::vector<std::string> shown;
    // A DialogDriver would not do here: it watches only the thread that created it and handles one
    // dialog, while these two dialogs come from different threads.
    std::thread user([&] {
        while (!finished) {
            HWND found = nullptr;
            EnumWindows(
                [](HWND w, LPARAM out) -> BOOL {
                    DWORD process = 0;
                    GetWindowThreadProcessId(w, &process);
                    // EnumWindows covers the whole desktop, so dialogs of other processes have to
                    // be left out.
                    if (process != GetCurrentProcessId() || class_of(w) != "#32770" || !IsWindowVisible(w)) return TRUE;
                    *reinterpret_cast<HWND*>(out) = w;
                    return FALSE;
                },
                reinterpret_cast<LPARAM>(&found));
            if (found == nullptr) {
                std::this_thread::sleep_for(5ms);
                continue;
            }
            char entry[64] = {};
            GetDlgItemTextA(found, OXV_IDC_PASSWORD_ENTRY, entry, sizeof entry);
            // Only this thread writes `shown`, and the test reads it after joining the thread, so
            // it needs no lock.
            shown.push_back(entry);
            // The password is the entry's own name, so an answer that reached the wrong caller
            // would show in the checks.
            SetDlgItemTextA(found, OXV_IDC_PASSWORD_TEXT, entry);
            click(found, IDOK);
            // Waits up to 5 seconds for the answered dialog to go away; otherwise the next round
            // could find it again and note it twice.
            for (int i = 0; i < 500 && IsWindow(found) && IsWindowVisible(found); ++i) std::this_thread::sleep_for(10ms);
        }
    });
    char first[32] = {};
    // `first` belongs to this thread until it is joined; the test looks at it only afterwards.
    std::thread other([&] { ui::run_password_dialog("first.jpg", first, sizeof first); });
    // The other thread has taken the turn by now and is showing its dialog,
    // which waits for this thread to answer for the owner window.
    std::this_thread::sleep_for(300ms);
    char second[32] = {};
    ui::run_password_dialog("second.jpg", second, sizeof second);
    other.join();
    // Set only when both calls have returned, because the user thread stops answering dialogs once
    // it sees this.
    finished = true;
    user.join();
    watchdog.join();
    EXPECT_STREQ(first, "first.jpg");
    EXPECT_STREQ(second, "second.jpg");
    EXPECT_EQ(shown, (std::vector<std::string>{"first.jpg", "second.jpg"}));
}

// The version line: the control's own text is the template; a module whose
// version cannot be read gives 0.0.0.0000, this program (built with the
// plug-in's resources) its product version with a four-digit revision.
TEST(VersionText, FillsTheTemplateFromTheModulesVersionResource) {
    struct Case {
        const char* what;
        void* module;
        std::wstring expected;
    };
    const Case cases[] = {
        {"this program", GetModuleHandleA(nullptr), L"版本 3.0.120.0003"},
        {"no such module", reinterpret_cast<void*>(0x1230), L"版本 0.0.0.0000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HostWindow parent("version");
        // For a child window the menu argument carries the control identifier, by which
        // set_version_text is told which control to fill. The label is destroyed with its parent
        // at the end of the round.
        HWND label = CreateWindowExW(0, L"Static", L"版本 %s", WS_CHILD | WS_VISIBLE, 0, 0, 200, 20, parent.get(),
                                     reinterpret_cast<HMENU>(OXV_IDC_ABOUT_VERSION), GetModuleHandleA(nullptr),
                                     nullptr);
        ASSERT_NE(label, nullptr);
        oxv::ui::set_version_text(c.module, parent.get(), OXV_IDC_ABOUT_VERSION);
        EXPECT_EQ(text_of(label), gbk(c.expected.c_str()));
    }
}

// Screenshots for people to look at: only when a directory is given. The
// dialog is shown, `<name>.ready` (holding the dialog's rectangle) tells the
// screenshot script that it is up, `<name>.done` that the picture is taken.
class Screenshot {
public:
    // Null when the variable is not set. Check it before signal_and_wait, which builds a
    // std::string from it.
    static const char* directory() { return std::getenv("OXV_SCREENSHOT_DIR"); }

    // Runs on the driver's helper thread, so the dialog's own thread stays free to paint while
    // this one waits.
    static void signal_and_wait(HWND dialog, const std::string& name) {
        RedrawWindow(dialog, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
        std::this_thread::sleep_for(300ms);
        RECT r{};
        GetWindowRect(dialog, &r);
        const std::string base = std::string(directory()) + "\\" + name;
        {
            // Written under a temporary name and renamed afterwards, so the script cannot find a
            // .ready file that is still incomplete. The enclosing block closes the stream before
            // the rename.
            std::ofstream ready(base + ".tmp");
            ready << r.left << ' ' << r.top << ' ' << (r.right - r.left) << ' ' << (r.bottom - r.top) << '\n';
        }
        MoveFileA((base + ".tmp").c_str(), (base + ".ready").c_str());
        // After 30 seconds the test goes on without the .done file, so a script that is not
        // running does not hang it.
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (GetFileAttributesA((base + ".done").c_str()) == INVALID_FILE_ATTRIBUTES &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(20ms);
    }
};

TEST(Screenshots, PasswordDialogAndRetryBox) {
    if (Screenshot::directory() == nullptr) GTEST_SKIP() << "OXV_SCREENSHOT_DIR not set";
    PasswordBuffer password(128);
    DialogDriver driver([&](HWND dialog) {
        type(password_field(dialog), L"secret");
        Screenshot::signal_and_wait(dialog, "password-dialog");
        click(dialog, IDOK);
    });
    const std::string entry = gbk(L"漫画/第01话.jpg");
    ui::run_password_dialog(entry.c_str(), password.data(), password.size());
    ASSERT_TRUE(driver.found());
    EXPECT_EQ(password.str(), "secret");

    // A driver serves one dialog, so the box needs its own. It is created after the password
    // dialog has closed, or it might have taken that dialog for the box.
    DialogDriver box_driver([&](HWND box) {
        Screenshot::signal_and_wait(box, "retry-cancel");
        click(box, IDRETRY);
    });
    EXPECT_TRUE(ui::ask_retry_cancel(gbk(L"输入的密码不正确。").c_str(), gbk(L"密码不正确").c_str()));
    ASSERT_TRUE(box_driver.found());
}

}  // namespace
