// Native builds have no window system: the About box shows nothing.
#include "ui/about_dialog.h"

namespace oxv::ui {

void run_about_dialog(void*) {}

}  // namespace oxv::ui
