// The password dialog and the wrong-password question. The Win32
// implementation shows real windows owned by the host's main window; the
// POSIX stand-in answers from a script that tests install.
#pragma once

#include <functional>
#include <string>

namespace oxv::ui {

// The process shows these dialogs one at a time, whichever thread asks: a
// turn is held while one is up, and a caller whose decision depends on what
// an earlier dialog answered (the password cache, which looks again for a
// password another thread's dialog has just been given) holds it across that
// decision and its own dialog. The thread holding the turn may take it again
// (a dialog's message loop can run the host's code, which may call the
// plug-in on that thread). On Win32 a thread waiting for the turn goes on
// answering the messages other threads send it, so that a dialog owned by
// one of its windows can still come up.
class DialogTurn {
public:
    DialogTurn();
    ~DialogTurn();
    DialogTurn(const DialogTurn&) = delete;
    DialogTurn& operator=(const DialogTurn&) = delete;
};

// The longest password the dialog hands back, in bytes.
inline constexpr int kMaxTypedPassword = 127;

// Shows the password dialog for `entry_name` (modal, in its turn). On OK the
// typed text, cut to at most kMaxTypedPassword bytes and to password_size - 1
// bytes, is stored in `password`; on Cancel, Esc or the close box `password`
// becomes empty.
void run_password_dialog(const char* entry_name, char* password, int password_size);

// Shows `text` with `caption` and the buttons Retry and Cancel, no icon (in
// its turn). True when the answer is Retry.
bool ask_retry_cancel(const char* text, const char* caption);

// Scripted answers for native builds (the Win32 build ignores them).
struct DialogScript {
    // The password dialog: returns true to press OK with `typed` in the
    // field (cut as the real dialog cuts it), false to cancel. Unset: cancel.
    std::function<bool(const std::string& entry_name, std::string& typed)> password;
    // The Retry/Cancel question: true answers Retry. Unset: Cancel.
    std::function<bool(const std::string& text, const std::string& caption)> retry;
};
void set_dialog_script(DialogScript script);

}  // namespace oxv::ui
