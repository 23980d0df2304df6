// The About box on Win32: centred over its owner, the version line taken
// from this module's version resource.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "platform/platform.h"
#include "res/resource.h"
#include "ui/about_dialog.h"

namespace oxv::ui {

namespace {

constexpr int kVersionSize = 40;
constexpr int kTemplateSize = 80;  // 79 characters of template and the terminator
constexpr int kLineSize = 80;

struct Version {
    unsigned major = 0, minor = 0, build = 0, revision = 0;
};

Version product_version(HMODULE module) {
    Version v;
    char path[MAX_PATH + 1] = {};
    if (GetModuleFileNameA(module, path, MAX_PATH) == 0) return v;
    DWORD ignored = 0;
    DWORD size = GetFileVersionInfoSizeA(path, &ignored);
    if (size == 0) return v;
    std::vector<unsigned char> info(size);
    if (!GetFileVersionInfoA(path, 0, size, info.data())) return v;
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT fixed_size = 0;
    if (!VerQueryValueA(info.data(), "\\", reinterpret_cast<void**>(&fixed), &fixed_size) || fixed == nullptr ||
        fixed_size < sizeof *fixed)
        return v;
    v.major = HIWORD(fixed->dwProductVersionMS);
    v.minor = LOWORD(fixed->dwProductVersionMS);
    v.build = HIWORD(fixed->dwProductVersionLS);
    v.revision = LOWORD(fixed->dwProductVersionLS);
    return v;
}

INT_PTR CALLBACK about_dialog_proc(HWND dialog, UINT message, WPARAM wparam, LPARAM) {
    switch (message) {
    case WM_INITDIALOG:
        center_window(dialog, nullptr);
        set_version_text(platform::module_instance(), dialog, OXV_IDC_ABOUT_VERSION);
        return TRUE;  // the dialog manager focuses OK
    case WM_COMMAND:
        if (HIWORD(wparam) == 0 && (LOWORD(wparam) == IDOK || LOWORD(wparam) == IDCANCEL)) {
            EndDialog(dialog, LOWORD(wparam));
            return TRUE;
        }
        break;
    }
    return FALSE;
}

}  // namespace

void center_window(void* window_handle, void* reference_handle) {
    HWND window = static_cast<HWND>(window_handle);
    HWND reference = reference_handle ? static_cast<HWND>(reference_handle) : GetParent(window);
    if (reference == nullptr || !IsWindow(reference) || IsIconic(reference)) reference = GetDesktopWindow();
    RECT r{}, w{};
    GetWindowRect(reference, &r);
    GetWindowRect(window, &w);
    // One more than the rectangle's extent, on both axes.
    const int width = w.right - w.left + 1;
    const int height = w.bottom - w.top + 1;
    int x = (r.left + r.right) / 2 - width / 2;
    int y = (r.top + r.bottom) / 2 - height / 2;
    // Kept between 0 and the virtual screen's size, measured from 0.
    x = std::max(0, std::min(x, GetSystemMetrics(SM_CXVIRTUALSCREEN) - width));
    y = std::max(0, std::min(y, GetSystemMetrics(SM_CYVIRTUALSCREEN) - height));
    SetWindowPos(window, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void set_version_text(void* module, void* dialog_handle, int control_id) {
    HWND dialog = static_cast<HWND>(dialog_handle);
    const Version v = product_version(static_cast<HMODULE>(module));
    char version[kVersionSize];
    std::snprintf(version, sizeof version, "%u.%u.%u.%.4u", v.major, v.minor, v.build, v.revision);
    char format[kTemplateSize] = {};
    GetDlgItemTextA(dialog, control_id, format, sizeof format);
    // The template is our own resource with a single %s.
    char line[kLineSize];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    std::snprintf(line, sizeof line, format, version);
#pragma GCC diagnostic pop
    SetDlgItemTextA(dialog, control_id, line);
}

void run_about_dialog(void* parent) {
    // A dialog that cannot be created shows nothing; the export still says 0.
    DialogBoxParamA(static_cast<HINSTANCE>(platform::module_instance()), MAKEINTRESOURCEA(OXV_IDD_ABOUT),
                    static_cast<HWND>(parent), about_dialog_proc, 0);
}

}  // namespace oxv::ui
