// Natively there is no HTML Help control: nothing loads, so the launcher
// shows nothing and OXV_Help still answers 0.
#include <cstdlib>

#include "ui/help_launcher.h"

namespace oxv::ui {

namespace {

uint32_t module_file_name(void*, char*, uint32_t) { return 0; }
bool registered_server(char*, uint32_t, bool*) { return false; }
uint32_t expand(const char*, char*, uint32_t) { return 0; }
void* load_library(const char*) { return nullptr; }
void* load_system_library(const char*) { return nullptr; }
HtmlHelpEntry entry_point(void*) { return nullptr; }
void* desktop_window() { return nullptr; }
void make_not_topmost(void*) {}
char* to_ansi(const char16_t*) { return nullptr; }
void free_ole_string(char16_t*) {}
void message_box(void*, const char*, const char*) {}

constexpr HelpSystem kSystem{module_file_name, registered_server, expand,   load_library,
                             load_system_library, entry_point,   desktop_window, make_not_topmost,
                             to_ansi,          free_ole_string,   message_box};

}  // namespace

const HelpSystem& system_help() { return kSystem; }

}  // namespace oxv::ui
