// The compression settings dialog (resource 103): the level of new entries,
// their encryption, and whether the host should keep the choice.
#pragma once

#include <cstddef>
#include <cstdint>

namespace oxv::ui {

// What the dialog shows and, after OK, what the user chose.
struct CompressionSettings {
    int32_t level = 0;           // 0 stores; 1 to 9 is the Deflate level
    bool aes = false;            // AES-256 rather than the traditional cipher
    bool save_settings = false;  // not shown: the check box starts clear
};

enum class DialogAnswer {
    kOk,         // `settings` holds the choice
    kCancelled,  // Cancel, Esc or the close box; `settings` untouched
    kNoOwner,    // the system refused the owner window (DialogBoxParam gave 0)
    kNotShown,   // the dialog could not be created; natively always
};

// Shows the dialog modally, owned by `parent` (a window handle).
DialogAnswer run_add_params_dialog(void* parent, CompressionSettings& settings);

// The description line for a trackbar position: string 15, a blank and the
// level.
void describe_level(int position, char* out, size_t out_size);

// What the Help button and F1 call with the dialog window; none until the
// help launcher registers itself.
using HelpOpener = void (*)(void* owner);
void set_help_opener(HelpOpener opener);
HelpOpener help_opener();

}  // namespace oxv::ui
