// The compression settings dialog (resource 103) behind
// OXV_ShowAddParamsDialog.
#pragma once

#include <cstdint>

#include "plugin/records.h"

namespace oxv {

// Shows the dialog modally, owned by `parent` (a window handle), editing
// `record`: 0 after OK (level and bit 0 of the settings flags written),
// kCancelled after Cancel, Esc or the close box (record untouched), -1 when
// the dialog cannot be created. Natively there are no windows: always -1.
int32_t run_add_params_dialog(void* parent, AddParams* record);

// The description line for a trackbar position: string 15, a blank and the
// level.
void describe_level(int position, char* out, size_t out_size);

// What the Help button and F1 call with the dialog window; none until the
// help launcher registers itself.
using HelpOpener = void (*)(void* owner);
void set_help_opener(HelpOpener opener);
HelpOpener help_opener();

}  // namespace oxv
