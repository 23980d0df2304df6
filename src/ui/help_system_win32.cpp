// The HTML Help control on Win32: found through the registration of its
// class, loaded at run time, called through its ANSI entry point.
#include <windows.h>

#include <cstdlib>
#include <cstring>

#include "ui/help_launcher.h"

namespace oxv::ui {

namespace {

constexpr char kServerKey[] = "CLSID\\{ADB880A6-D8FF-11CF-9377-00AA003B7A11}\\InprocServer32";
constexpr int kEntryOrdinal = 14;  // HtmlHelpA

uint32_t module_file_name(void* module, char* out, uint32_t size) {
    return GetModuleFileNameA(static_cast<HMODULE>(module), out, size);
}

bool registered_server(char* out, uint32_t size, bool* expandable) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, kServerKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    std::memset(out, 0, size);
    DWORD type = 0;
    DWORD length = size;
    // A value longer than the buffer fails with ERROR_MORE_DATA.
    const LSTATUS status = RegQueryValueExA(key, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(out), &length);
    RegCloseKey(key);
    if (status != ERROR_SUCCESS) return false;
    out[size - 1] = '\0';
    *expandable = type == REG_EXPAND_SZ;
    return true;
}

uint32_t expand(const char* text, char* out, uint32_t size) { return ExpandEnvironmentStringsA(text, out, size); }

void* load_library(const char* path) { return LoadLibraryA(path); }

void* load_system_library(const char* name) {
    char path[MAX_PATH];
    const UINT length = GetSystemDirectoryA(path, MAX_PATH);
    if (length == 0 || length + 1 + std::strlen(name) + 1 > sizeof path) return nullptr;
    path[length] = '\\';
    std::memcpy(path + length + 1, name, std::strlen(name) + 1);
    return LoadLibraryA(path);
}

HtmlHelpEntry entry_point(void* library) {
    return reinterpret_cast<HtmlHelpEntry>(
        reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), MAKEINTRESOURCEA(kEntryOrdinal))));
}

void* desktop_window() { return GetDesktopWindow(); }

void make_not_topmost(void* window) {
    SetWindowPos(static_cast<HWND>(window), HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
}

char* to_ansi(const char16_t* text) {
    const wchar_t* wide = reinterpret_cast<const wchar_t*>(text);
    const int size = WideCharToMultiByte(CP_ACP, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 0) return nullptr;
    char* out = static_cast<char*>(std::malloc(static_cast<size_t>(size)));
    if (out == nullptr) return nullptr;
    if (WideCharToMultiByte(CP_ACP, 0, wide, -1, out, size, nullptr, nullptr) <= 0) {
        std::free(out);
        return nullptr;
    }
    return out;
}

// The description was allocated by the control through OLE Automation,
// which the control itself loaded; resolving SysFreeString from there keeps
// OLE out of every host that never opens the help.
void free_ole_string(char16_t* text) {
    HMODULE automation = GetModuleHandleA("oleaut32.dll");
    if (automation == nullptr) return;
    using FreeFn = void(WINAPI*)(wchar_t*);  // takes a BSTR
    auto free_string =
        reinterpret_cast<FreeFn>(reinterpret_cast<void*>(GetProcAddress(automation, "SysFreeString")));
    if (free_string != nullptr) free_string(reinterpret_cast<wchar_t*>(text));
}

void message_box(void* owner, const char* text, const char* caption) {
    MessageBoxA(static_cast<HWND>(owner), text, caption, MB_OK);
}

constexpr HelpSystem kSystem{module_file_name, registered_server, expand,   load_library,
                             load_system_library, entry_point,   desktop_window, make_not_topmost,
                             to_ansi,          free_ole_string,   message_box};

}  // namespace

const HelpSystem& system_help() { return kSystem; }

}  // namespace oxv::ui
