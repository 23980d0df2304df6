// The dialogs on Win32: the password dialog from the module's resources and
// the Retry/Cancel message box, both owned by the host's main window when it
// is in the foreground.
#include "ui/dialogs.h"

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "platform/platform.h"
#include "res/resource.h"

namespace oxv::ui {

namespace {

// The fetch buffer of the password field: 127 characters and a terminator.
constexpr int kPasswordFetchSize = kMaxTypedPassword + 1;

// Only this many bytes of the foreground window's title are examined.
constexpr int kOwnerTitleSize = 64;
constexpr char kHostTitleMark[] = "Quorvi";

struct PasswordDialogParams {
    const char* entry_name;
    char* password;
    int password_size;
};

// The host's main window when it is in the foreground (its title carries the
// host's name), else the desktop, so a dialog never hangs off a window of
// some other program.
HWND choose_owner_window() {
    HWND foreground = GetForegroundWindow();
    if (foreground != nullptr) {
        char title[kOwnerTitleSize] = {};
        GetWindowTextA(foreground, title, sizeof title);
        title[sizeof title - 1] = '\0';
        if (std::strstr(title, kHostTitleMark) != nullptr) return foreground;
    }
    return GetDesktopWindow();
}

PasswordDialogParams* params_of(HWND dialog) {
    return reinterpret_cast<PasswordDialogParams*>(GetWindowLongPtrA(dialog, GWLP_USERDATA));
}

void clear_password(const PasswordDialogParams* params) {
    if (params != nullptr && params->password != nullptr && params->password_size > 0)
        params->password[0] = '\0';
}

void accept(HWND dialog) {
    const PasswordDialogParams* params = params_of(dialog);
    if (params != nullptr && params->password != nullptr && params->password_size > 0) {
        int limit = std::min(kPasswordFetchSize, params->password_size);
        params->password[0] = '\0';
        GetDlgItemTextA(dialog, OXV_IDC_PASSWORD_TEXT, params->password, limit);
        params->password[limit - 1] = '\0';
    }
    EndDialog(dialog, 1);
}

void cancel(HWND dialog) {
    clear_password(params_of(dialog));
    EndDialog(dialog, 0);
}

INT_PTR CALLBACK password_dialog_proc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
    case WM_INITDIALOG: {
        auto* params = reinterpret_cast<PasswordDialogParams*>(lparam);
        SetWindowLongPtrA(dialog, GWLP_USERDATA, lparam);
        SetDlgItemTextA(dialog, OXV_IDC_PASSWORD_ENTRY, params->entry_name ? params->entry_name : "");
        SetDlgItemTextA(dialog, OXV_IDC_PASSWORD_TEXT, "");
        EnableWindow(GetDlgItem(dialog, IDOK), FALSE);
        // The user types the password at once: the focus goes to its field,
        // not to the read-only entry name before it.
        SetFocus(GetDlgItem(dialog, OXV_IDC_PASSWORD_TEXT));
        return FALSE;
    }
    case WM_COMMAND:
        switch (LOWORD(wparam)) {
        case OXV_IDC_PASSWORD_TEXT:
            if (HIWORD(wparam) == EN_UPDATE) {
                HWND field = GetDlgItem(dialog, OXV_IDC_PASSWORD_TEXT);
                EnableWindow(GetDlgItem(dialog, IDOK), GetWindowTextLengthA(field) > 0);
            }
            return TRUE;
        case IDOK:
            accept(dialog);
            return TRUE;
        case IDCANCEL:  // the Cancel button and Esc
            cancel(dialog);
            return TRUE;
        }
        break;
    case WM_CLOSE:  // the close box and Alt+F4
        cancel(dialog);
        return TRUE;
    }
    return FALSE;
}

// Never destroyed: a thread may still be in a dialog when the process ends.
std::recursive_mutex& turn_lock() {
    static std::recursive_mutex* const lock = new std::recursive_mutex;
    return *lock;
}

// How long a thread waiting for the dialog turn sleeps between its looks at
// the turn, unless a message sent to it wakes it earlier.
constexpr DWORD kTurnPollMilliseconds = 10;

HINSTANCE resource_module() { return static_cast<HINSTANCE>(platform::module_instance()); }

}  // namespace

DialogTurn::DialogTurn() {
    std::recursive_mutex& lock = turn_lock();
    // The dialog up on another thread may be owned by a window of this one:
    // showing it sends this thread messages (the owner is disabled), and a
    // thread blocked on the lock would never answer them. So the wait
    // handles sent messages (PeekMessage delivers them; nothing is taken
    // from the posted queue).
    while (!lock.try_lock()) {
        MsgWaitForMultipleObjects(0, nullptr, FALSE, kTurnPollMilliseconds, QS_SENDMESSAGE);
        MSG message;
        PeekMessageA(&message, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
    }
}

DialogTurn::~DialogTurn() { turn_lock().unlock(); }

void run_password_dialog(const char* entry_name, char* password, int password_size) {
    if (password == nullptr || password_size <= 0) return;
    const DialogTurn turn;
    PasswordDialogParams params{entry_name, password, password_size};
    INT_PTR result = DialogBoxParamA(resource_module(), MAKEINTRESOURCEA(OXV_IDD_PASSWORD),
                                     choose_owner_window(), password_dialog_proc,
                                     reinterpret_cast<LPARAM>(&params));
    // A dialog that could not be shown counts as cancelled.
    if (result != 1) password[0] = '\0';
}

bool ask_retry_cancel(const char* text, const char* caption) {
    const DialogTurn turn;
    return MessageBoxA(choose_owner_window(), text, caption, MB_RETRYCANCEL) == IDRETRY;
}

// Win32 shows real dialogs; scripts are for the native builds.
void set_dialog_script(DialogScript) {}

}  // namespace oxv::ui
