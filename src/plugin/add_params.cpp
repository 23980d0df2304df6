// The add parameters record: its default and the settings dialog that edits
// it. The record lives in the host's memory; the plug-in keeps no copy.
#include <cstdio>
#include <string>
#include <vector>

#include "plugin/add_params_dialog.h"
#include "plugin/exports.h"
#include "plugin/frame.h"
#include "plugin/result_codes.h"

namespace oxv {

namespace {
constexpr int32_t kWrongFormat = -1;
constexpr uint32_t kAddParamsSize = sizeof(AddParams);
constexpr int32_t kDefaultLevel = 6;
constexpr size_t kFirstDescriptionSize = 128;

HelpOpener g_help_opener = nullptr;
}  // namespace

void set_help_opener(HelpOpener opener) { g_help_opener = opener; }
HelpOpener help_opener() { return g_help_opener; }

void describe_level(int position, char* out, size_t out_size) {
    if (out == nullptr || out_size == 0) return;
    const char* method = load_ring_string(15);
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

}  // namespace oxv

using namespace oxv;

OXV_EXPORT int32_t OXV_GetDefaultAddParams(uint32_t format_code, uint32_t* size, AddParams* record) {
    if (!is_initialised()) return kNotInitialised;
    if (format_code != kFormatCodeZip) return kWrongFormat;
    if (size == nullptr) return kBadArgument;
    if (record == nullptr) {
        *size = kAddParamsSize;
        return kBadArgument;
    }
    if (*size < kAddParamsSize) {
        *size = kAddParamsSize;
        return kNotInitialised;  // the answer the host expects for too little room
    }
    record->reserved = 0;
    record->settings_flags = 0;
    record->level = kDefaultLevel;
    return kOk;
}

OXV_EXPORT int32_t OXV_ShowAddParamsDialog(uint32_t format_code, void* parent, AddParams* record) {
    if (!is_initialised()) return kNotInitialised;
    if (format_code != kFormatCodeZip) return kWrongFormat;
    if (parent == nullptr || record == nullptr) return kBadArgument;
    return run_add_params_dialog(parent, record);
}
