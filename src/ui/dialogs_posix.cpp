// The dialogs on POSIX: no windows, the answers come from the script a test
// installed. The typed password is cut exactly as the Win32 dialog cuts it,
// so the reader above sees the same bytes on both systems.
#include "ui/dialogs.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <utility>

namespace oxv::ui {

namespace {
std::mutex g_mutex;
DialogScript g_script;

// Never destroyed: a thread may still be in a dialog when static objects go.
std::recursive_mutex& turn_lock() {
    static std::recursive_mutex* const lock = new std::recursive_mutex;
    return *lock;
}

DialogScript current_script() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_script;
}
}  // namespace

DialogTurn::DialogTurn() { turn_lock().lock(); }
DialogTurn::~DialogTurn() { turn_lock().unlock(); }

void set_dialog_script(DialogScript script) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_script = std::move(script);
}

void run_password_dialog(const char* entry_name, char* password, int password_size) {
    if (password == nullptr || password_size <= 0) return;
    password[0] = '\0';
    const DialogTurn turn;
    DialogScript script = current_script();
    if (!script.password) return;
    std::string typed;
    if (!script.password(entry_name ? entry_name : "", typed)) return;
    size_t n = std::min({typed.size(), static_cast<size_t>(kMaxTypedPassword),
                         static_cast<size_t>(password_size - 1)});
    std::memcpy(password, typed.data(), n);
    password[n] = '\0';
}

bool ask_retry_cancel(const char* text, const char* caption) {
    const DialogTurn turn;
    DialogScript script = current_script();
    if (!script.retry) return false;
    return script.retry(text ? text : "", caption ? caption : "");
}

}  // namespace oxv::ui
