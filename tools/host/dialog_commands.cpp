// settings, about and help: the plug-in's windows over a main window of
// the host's own.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "host/commands.h"
#include "host/console.h"
#include "host/records.h"

namespace oxvhost {

namespace {

// A visible main window for the plug-in's dialogs to hang off, titled like
// the host's own.
HWND make_main_window() {
    WNDCLASSA wc{};
    wc.lpfnWndProc = DefWindowProcA;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = "OxvHostMain";
    RegisterClassA(&wc);
    return CreateWindowExA(0, "OxvHostMain", "Quorvi - oxvhost", WS_OVERLAPPEDWINDOW | WS_VISIBLE, CW_USEDEFAULT,
                           CW_USEDEFAULT, 640, 480, nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
}

// The visible top-level windows of this thread other than `except`.
std::vector<HWND> visible_windows(HWND except) {
    std::vector<HWND> found;
    struct Search {
        HWND except;
        std::vector<HWND>* found;
    } search{except, &found};
    EnumThreadWindows(
        GetCurrentThreadId(),
        [](HWND window, LPARAM data) -> BOOL {
            auto* s = reinterpret_cast<Search*>(data);
            if (window != s->except && IsWindowVisible(window)) s->found->push_back(window);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return found;
}

}  // namespace

// settings: the default add parameters, the settings dialog over them, and
// the 12-byte record as it comes back (reserved word, flags, level).
int cmd_settings(PlugIn& p) {
    using DefaultsFn = int32_t (*)(uint32_t, uint32_t*, unsigned char*);
    using ShowFn = int32_t (*)(uint32_t, HWND, unsigned char*);
    DefaultsFn defaults = nullptr;
    ShowFn show = nullptr;
    if (!resolve(p.module, "OXV_GetDefaultAddParams", defaults) ||
        !resolve(p.module, "OXV_ShowAddParamsDialog", show))
        return 1;
    const uint32_t zip = kZipFormat;
    uint32_t size = 0;
    defaults(zip, &size, nullptr);  // asks for the size: 12
    std::vector<unsigned char> record(std::max<uint32_t>(size, add_params::kSize), 0);
    int32_t r = defaults(zip, &size, record.data());
    if (r != 0) return report(p, "OXV_GetDefaultAddParams", r);
    HWND window = make_main_window();
    r = show(zip, window, record.data());
    DestroyWindow(window);
    const uint32_t settings = u32_at(record.data(), add_params::kSettings);
    char line[160];
    std::snprintf(line, sizeof line, "result %d  reserved %u  flags 0x%08X  save %s  level %d\n", r,
                  u32_at(record.data(), add_params::kReserved), settings,
                  (settings & add_params::kSaveSettings) ? "yes" : "no",
                  static_cast<int32_t>(u32_at(record.data(), add_params::kLevel)));
    print(line);
    return r == 0 || r == -9 ? 0 : report(p, "OXV_ShowAddParamsDialog", r);
}

// about: the plug-in's About box over a main window.
int cmd_about(PlugIn& p) {
    using AboutFn = int32_t (*)(HWND);
    AboutFn about = nullptr;
    if (!resolve(p.module, "OXV_ShowPlugInDialog", about)) return 1;
    HWND window = make_main_window();
    const int32_t r = about(window);
    DestroyWindow(window);
    return r == 0 ? 0 : report(p, "OXV_ShowPlugInDialog", r);
}

// help: the plug-in's help over a main window. The viewer runs on this
// thread, so messages are pumped until the last of its windows is closed.
int cmd_help(PlugIn& p) {
    using HelpFn = int32_t (*)(HWND, int32_t);
    HelpFn help = nullptr;
    if (!resolve(p.module, "OXV_Help", help)) return 1;
    HWND window = make_main_window();
    const int32_t r = help(window, 1);
    if (r != 0) {
        DestroyWindow(window);
        return report(p, "OXV_Help", r);
    }
    if (visible_windows(window).empty()) {
        DestroyWindow(window);
        std::fprintf(stderr, "oxvhost: help: the help viewer did not open\n");
        return 1;
    }
    print("help viewer open\n");
    const UINT_PTR timer = SetTimer(nullptr, 0, 100, nullptr);
    MSG msg;
    while (!visible_windows(window).empty() && GetMessageA(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
    KillTimer(nullptr, timer);
    DestroyWindow(window);
    print("help viewer closed\n");
    return 0;
}

}  // namespace oxvhost
