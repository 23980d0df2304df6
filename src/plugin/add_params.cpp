// The add parameters record: its default and the settings dialog that edits
// it. The record lives in the host's memory; the plug-in keeps no copy.
#include "plugin/exports.h"
#include "plugin/frame.h"
#include "plugin/result_codes.h"
#include "ui/add_params_dialog.h"

namespace oxv {

namespace {
constexpr int32_t kWrongFormat = -1;
constexpr int32_t kDialogNotShown = -1;
constexpr uint32_t kAddParamsSize = sizeof(AddParams);
constexpr int32_t kDefaultLevel = 6;

void set_flag(uint32_t& flags, uint32_t flag, bool on) {
    if (on)
        flags |= flag;
    else
        flags &= ~flag;
}
}  // namespace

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
    ui::CompressionSettings settings;
    settings.level = record->level;
    settings.aes = (record->settings_flags & kAddParamsAes) != 0;
    switch (ui::run_add_params_dialog(parent, settings)) {
        case ui::DialogAnswer::kOk:
            // Only the level and the two flags of the dialog change.
            record->level = settings.level;
            set_flag(record->settings_flags, kAddParamsSaveSettings, settings.save_settings);
            set_flag(record->settings_flags, kAddParamsAes, settings.aes);
            return kOk;
        case ui::DialogAnswer::kCancelled: return kCancelled;
        case ui::DialogAnswer::kNoOwner: return kOk;  // as the system answered, the record untouched
        case ui::DialogAnswer::kNotShown: break;
    }
    return kDialogNotShown;
}
