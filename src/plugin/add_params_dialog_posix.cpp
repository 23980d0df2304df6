// Native builds have no window system: the settings dialog can never be
// created, which the export reports as it would on Windows.
#include "plugin/add_params_dialog.h"

namespace oxv {

int32_t run_add_params_dialog(void*, AddParams*) { return -1; }

}  // namespace oxv
