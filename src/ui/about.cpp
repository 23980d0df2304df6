// The export that shows the About box.
#include "plugin/exports.h"
#include "plugin/frame.h"
#include "plugin/result_codes.h"
#include "ui/about_dialog.h"

using namespace oxv;

// 0 however the box was closed, and also when it could not be shown.
OXV_EXPORT int32_t OXV_ShowPlugInDialog(void* parent) {
    if (!is_initialised()) return kNotInitialised;
    if (parent == nullptr) return kBadArgument;
    ui::run_about_dialog(parent);
    return kOk;
}
