// The help launcher: opens the plug-in's compiled HTML Help file, which lies
// beside the module under the module's own name with the extension ".chm",
// through the system's HTML Help control. The control is loaded on first use
// and never again once loading it failed.
#pragma once

#include <cstddef>
#include <cstdint>

namespace oxv::ui {

// The two HTML Help commands used here.
constexpr uint32_t kHelpDisplayToc = 1;     // open a file on its table of contents
constexpr uint32_t kHelpGetLastError = 20;  // fill a HelpLastError record

// The control's last-error record: its own size, the HRESULT of the last
// failure and a description as an OLE string (UTF-16) that the caller frees.
struct HelpLastError {
    int32_t size;
    int32_t result;
    char16_t* description;
};
static_assert(sizeof(void*) != 8 || sizeof(HelpLastError) == 16, "the control expects 16 bytes on Win64");

// The control's ANSI entry point (its export by ordinal 14): caller window,
// file, command, command data; the viewer's window or null.
using HtmlHelpEntry = void* (*)(void* caller, const char* file, uint32_t command, uintptr_t data);

// Room for a path, with its terminator.
constexpr size_t kHelpPathSize = 260;

// What the launcher asks of the system. The Win32 one calls the real
// functions; natively nothing loads, and tests put in their own.
struct HelpSystem {
    // The module's full file name, its length (0 on failure, `size` when cut).
    uint32_t (*module_file_name)(void* module, char* out, uint32_t size);
    // The default value of the control's class registration (InprocServer32),
    // at most `size` bytes with the last one a terminator; false when the key
    // or the value cannot be read. `expandable`: the value holds %VARIABLES%.
    bool (*registered_server)(char* out, uint32_t size, bool* expandable);
    // Environment variables expanded into `out`: the size the result needs
    // with its terminator, 0 on failure.
    uint32_t (*expand)(const char* text, char* out, uint32_t size);
    // Loads a library by full path; null on failure.
    void* (*load_library)(const char* path);
    // Loads a library of that name from the system folder only; null on failure.
    void* (*load_system_library)(const char* name);
    HtmlHelpEntry (*entry_point)(void* library);
    void* (*desktop_window)();
    void (*make_not_topmost)(void* window);
    // A UTF-16 text in the ANSI code page, malloc'd; null without memory.
    char* (*to_ansi)(const char16_t* text);
    void (*free_ole_string)(char16_t* text);
    void (*message_box)(void* owner, const char* text, const char* caption);
};

class HelpLauncher {
public:
    explicit HelpLauncher(const HelpSystem& system) : system_(system) {}

    // The module whose name the help file takes.
    void set_module(void* module) { module_ = module; }
    void* module() const { return module_; }

    // Opens the help file's table of contents; when the viewer does not
    // open, shows the control's description of the failure, if it has one,
    // in a message box owned by `owner`.
    void show(void* owner);

    // Calls the control, loading it first when needed; null when it cannot
    // be loaded (now or at any earlier call).
    void* call(void* caller, const char* file, uint32_t command, uintptr_t data);

    // The help file's path; empty until the first show.
    const char* help_file() const { return path_; }

private:
    void fill_path();
    bool registered_path(char* out);
    void report_error(void* owner);

    const HelpSystem& system_;
    void* module_ = nullptr;
    char path_[kHelpPathSize] = {};
    void* library_ = nullptr;
    HtmlHelpEntry entry_ = nullptr;
    bool load_failed_ = false;
};

// Where the extension of the last component of `path` starts: its last
// '.', or the terminator when it has none. A backslash or a blank ends a
// component's extension; multibyte characters are stepped over whole, so a
// trail byte 0x5C or 0x2E is never taken for a separator or a dot.
const char* find_extension(const char* path);

// `module_file` with its extension replaced by ".chm" (appended when it has
// none) into `out`; false, with `out` empty, when that does not fit.
bool help_path_for(const char* module_file, char* out, size_t out_size);

// The process's own launcher over the system's HTML Help control. The two
// functions below use it under a lock; on its own it is for one thread.
HelpLauncher& help_launcher();

// Hands the process's launcher the module whose help it opens.
void set_help_module(void* module);

// Shows the plug-in's help with `owner` for any error message, one thread at
// a time.
void show_help(void* owner);

// The system's HTML Help functions (one implementation per platform).
const HelpSystem& system_help();

}  // namespace oxv::ui
