// Native builds have no window system: the settings dialog can never be
// created, which the export reports as it would on Windows.
#include "ui/add_params_dialog.h"

namespace oxv::ui {

DialogAnswer run_add_params_dialog(void*, CompressionSettings&) { return DialogAnswer::kNotShown; }

}  // namespace oxv::ui
