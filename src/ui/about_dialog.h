// The About box behind OXV_ShowPlugInDialog, with the two helpers it uses:
// the version line and the centring of a window over another.
#pragma once

namespace oxv::ui {

// Shows the About dialog (resource 101) modally over `parent` and returns
// when it closes. Natively there are no windows: nothing happens.
void run_about_dialog(void* parent);

#if defined(_WIN32)
// Moves `window` so that it is centred over `reference` (null: its parent
// or owner; an invalid or minimised reference: the desktop), kept within
// 0 .. the virtual screen's size on both axes. Size and Z order stay.
void center_window(void* window, void* reference);

// Fills control `control_id` of `dialog`, whose text is a format with one
// %s, with `module`'s product version as "major.minor.build.rrrr"
// (0.0.0.0000 when the module has no version resource). Runs once per
// dialog: the template is read from the control itself.
void set_version_text(void* module, void* dialog, int control_id);
#endif

}  // namespace oxv::ui
