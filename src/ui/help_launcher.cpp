// The help launcher.
#include "ui/help_launcher.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/platform.h"

namespace oxv::ui {

const char* find_extension(const char* path) {
    const char* dot = nullptr;
    const char* p = path;
    while (*p != '\0') {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c == '\\' || c == ' ') {
            dot = nullptr;
        } else if (c == '.') {
            dot = p;
        }
        // A lead byte and its trail byte make one character; a lead byte
        // just before the terminator stands alone.
        p += (platform::is_lead_byte(c) && p[1] != '\0') ? 2 : 1;
    }
    return dot != nullptr ? dot : p;
}

bool help_path_for(const char* module_file, char* out, size_t out_size) {
    static constexpr char kExtension[] = ".chm";
    const size_t stem = static_cast<size_t>(find_extension(module_file) - module_file);
    if (out_size == 0) return false;
    if (stem + sizeof kExtension > out_size) {
        out[0] = '\0';
        return false;
    }
    std::memcpy(out, module_file, stem);
    std::memcpy(out + stem, kExtension, sizeof kExtension);
    return true;
}

void HelpLauncher::fill_path() {
    char module_file[kHelpPathSize] = {};
    const uint32_t length = system_.module_file_name(module_, module_file, sizeof module_file);
    // A name cut to the buffer would name some other file.
    if (length == 0 || length >= sizeof module_file) return;
    help_path_for(module_file, path_, sizeof path_);
}

bool HelpLauncher::registered_path(char* out) {
    char value[kHelpPathSize] = {};
    bool expandable = false;
    if (!system_.registered_server(value, sizeof value, &expandable)) return false;
    value[sizeof value - 1] = '\0';
    if (expandable) {
        const uint32_t needed = system_.expand(value, out, kHelpPathSize);
        return needed != 0 && needed <= kHelpPathSize;
    }
    const size_t length = std::strlen(value);
    if (length > kHelpPathSize - 1) return false;
    std::memcpy(out, value, length + 1);
    return true;
}

void* HelpLauncher::call(void* caller, const char* file, uint32_t command, uintptr_t data) {
    if (load_failed_) return nullptr;
    if (library_ == nullptr) {
        char server[kHelpPathSize] = {};
        if (registered_path(server)) library_ = system_.load_library(server);
        // Only the system folder's copy: a search by name would also look
        // in the current folder, which is often one the user just opened.
        if (library_ == nullptr) library_ = system_.load_system_library("hhctrl.ocx");
        if (library_ == nullptr) {
            load_failed_ = true;
            return nullptr;
        }
    }
    if (entry_ == nullptr) {
        entry_ = system_.entry_point(library_);
        if (entry_ == nullptr) {
            load_failed_ = true;
            return nullptr;
        }
    }
    return entry_(caller, file, command, data);
}

void HelpLauncher::show(void* owner) {
    if (path_[0] == '\0') fill_path();
    void* viewer = call(system_.desktop_window(), path_, kHelpDisplayToc, 0);
    if (viewer != nullptr) {
        // The viewer may come up topmost; it must not stay above the host.
        system_.make_not_topmost(viewer);
        return;
    }
    report_error(owner);
}

void HelpLauncher::report_error(void* owner) {
    HelpLastError error{static_cast<int32_t>(sizeof(HelpLastError)), 0, nullptr};
    if (call(owner, nullptr, kHelpGetLastError, reinterpret_cast<uintptr_t>(&error)) == nullptr) return;
    if (error.description == nullptr) return;
    if (error.result < 0) {
        if (char* text = system_.to_ansi(error.description)) {
            system_.message_box(owner, text, path_);
            std::free(text);
        }
    }
    system_.free_ole_string(error.description);
}

HelpLauncher& help_launcher() {
    static HelpLauncher launcher(system_help());
    return launcher;
}

namespace {
// The process's launcher is used by one thread at a time (the help may be
// opened from dialogs on several threads). Held across the error's message
// box too; recursive, since that box's message loop may open the help again
// on the same thread. Never destroyed: a thread may still be inside when
// static objects go.
std::recursive_mutex& launcher_lock() {
    static std::recursive_mutex* const lock = new std::recursive_mutex;
    return *lock;
}
}  // namespace

void set_help_module(void* module) {
    const std::lock_guard<std::recursive_mutex> guard(launcher_lock());
    help_launcher().set_module(module);
}

void show_help(void* owner) {
    const std::lock_guard<std::recursive_mutex> guard(launcher_lock());
    HelpLauncher& launcher = help_launcher();
    // Before OXV_Init has handed the module over, the entry point's copy
    // still names this module; a null module would name the host's program
    // and open the host's own help file.
    if (launcher.module() == nullptr) launcher.set_module(platform::module_instance());
    launcher.show(owner);
}

}  // namespace oxv::ui
