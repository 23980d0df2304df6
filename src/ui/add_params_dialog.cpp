// What the settings dialog shares on every system: its description line and
// the way to the help.
#include "ui/add_params_dialog.h"

#include <cstdio>
#include <vector>

#include "platform/string_ring.h"

namespace oxv::ui {

namespace {
constexpr size_t kFirstDescriptionSize = 128;

HelpOpener g_help_opener = nullptr;
}  // namespace

void set_help_opener(HelpOpener opener) { g_help_opener = opener; }
HelpOpener help_opener() { return g_help_opener; }

void describe_level(int position, char* out, size_t out_size) {
    if (out == nullptr || out_size == 0) return;
    const char* method = platform::load_ring_string(platform::StringId::kLevelDescription);
    // Formats into 128 bytes first, doubling the room until the text fits.
    std::vector<char> buffer(kFirstDescriptionSize);
    for (;;) {
        int needed = std::snprintf(buffer.data(), buffer.size(), "%s %d", method, position);
        if (needed < 0) {
            buffer[0] = '\0';
            break;
        }
        if (static_cast<size_t>(needed) < buffer.size()) break;
        buffer.resize(buffer.size() * 2);
    }
    std::snprintf(out, out_size, "%s", buffer.data());
}

}  // namespace oxv::ui
