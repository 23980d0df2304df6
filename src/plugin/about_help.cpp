// The exports that show the About box and open the help.
#include "plugin/exports.h"
#include "plugin/frame.h"
#include "plugin/result_codes.h"
#include "ui/about_dialog.h"
#include "ui/help_launcher.h"

using namespace oxv;

// 0 however the box was closed, and also when it could not be shown.
OXV_EXPORT int32_t OXV_ShowPlugInDialog(void* parent) {
    if (!is_initialised()) return kNotInitialised;
    if (parent == nullptr) return kBadArgument;
    ui::run_about_dialog(parent);
    return kOk;
}

// Commands 1 and 2 both open the table of contents; 0 whether or not the
// viewer could be shown. Works before OXV_Init as well.
OXV_EXPORT int32_t OXV_Help(void* owner, int32_t command) {
    if (command != 1 && command != 2) return kNotInitialised;
    ui::show_help(owner);
    return kOk;
}
