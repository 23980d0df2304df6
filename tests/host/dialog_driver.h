// Driving a Win32 dialog as a user would: a helper thread waits until the
// test's thread shows a dialog, then runs a script of messages against its
// controls; the script must close the dialog.
#pragma once

#include <windows.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

namespace oxv::test {

inline std::string text_of(HWND window) {
    char buffer[1024] = {};
    GetWindowTextA(window, buffer, sizeof buffer);
    return buffer;
}

inline std::string class_of(HWND window) {
    char buffer[64] = {};
    GetClassNameA(window, buffer, sizeof buffer);
    return buffer;
}

// Runs `script` on a helper thread with the first visible dialog (#32770)
// that the calling thread shows.
class DialogDriver {
public:
    explicit DialogDriver(std::function<void(HWND)> script)
        : thread_id_(GetCurrentThreadId()), thread_([this, script = std::move(script)] {
              HWND dialog = wait_for_dialog();
              if (dialog == nullptr) return;
              found_ = true;
              script(dialog);
          }) {}
    ~DialogDriver() {
        if (thread_.joinable()) thread_.join();
    }
    DialogDriver(const DialogDriver&) = delete;
    DialogDriver& operator=(const DialogDriver&) = delete;

    // Only meaningful once the dialog call has returned.
    bool found() {
        if (thread_.joinable()) thread_.join();
        return found_;
    }

private:
    HWND wait_for_dialog() {
        using namespace std::chrono_literals;
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < deadline) {
            HWND found = nullptr;
            EnumThreadWindows(
                thread_id_,
                [](HWND window, LPARAM out) -> BOOL {
                    if (class_of(window) != "#32770" || !IsWindowVisible(window)) return TRUE;
                    *reinterpret_cast<HWND*>(out) = window;
                    return FALSE;
                },
                reinterpret_cast<LPARAM>(&found));
            if (found != nullptr) return found;
            std::this_thread::sleep_for(5ms);
        }
        return nullptr;
    }

    DWORD thread_id_;
    bool found_ = false;
    std::thread thread_;
};

}  // namespace oxv::test
