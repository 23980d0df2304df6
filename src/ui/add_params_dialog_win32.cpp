// The compression settings dialog on Win32: the level on a trackbar, its
// description in a read-only field, the encryption of new entries as two
// radio buttons (traditional or AES-256, settings flags bit 1), and the
// save-settings check box. The choices live only in the controls until OK
// writes them into the settings.
#include <windows.h>
#include <commctrl.h>

#include "platform/platform.h"
#include "platform/string_ring.h"
#include "res/resource.h"
#include "ui/add_params_dialog.h"

namespace oxv::ui {

namespace {

constexpr int kLowestLevel = 0;
constexpr int kHighestLevel = 9;
constexpr int kDescriptionSize = 256;
// EndDialog's values, told apart from DialogBoxParam's own 0 and -1.
constexpr INT_PTR kEndedOk = 1;
constexpr INT_PTR kEndedCancelled = 2;

CompressionSettings* settings_of(HWND dialog) {
    return reinterpret_cast<CompressionSettings*>(GetWindowLongPtrA(dialog, GWLP_USERDATA));
}

int trackbar_position(HWND dialog) {
    return static_cast<int>(SendDlgItemMessageA(dialog, OXV_IDC_LEVEL, TBM_GETPOS, 0, 0));
}

void show_description(HWND dialog) {
    char text[kDescriptionSize];
    describe_level(trackbar_position(dialog), text, sizeof text);
    SetDlgItemTextA(dialog, OXV_IDC_LEVEL_TEXT, text);
}

void open_help(HWND dialog) {
    if (HelpOpener opener = help_opener()) opener(dialog);
}

INT_PTR CALLBACK add_params_dialog_proc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
    case WM_INITDIALOG: {
        SetWindowLongPtrA(dialog, GWLP_USERDATA, lparam);
        using platform::load_ring_string;
        using platform::StringId;
        const auto* settings = reinterpret_cast<const CompressionSettings*>(lparam);
        SendDlgItemMessageA(dialog, OXV_IDC_LEVEL, TBM_SETRANGE, TRUE, MAKELPARAM(kLowestLevel, kHighestLevel));
        // A level outside the range lands on the nearest end; OK stores that.
        SendDlgItemMessageA(dialog, OXV_IDC_LEVEL, TBM_SETPOS, TRUE, settings->level);
        show_description(dialog);
        SetDlgItemTextA(dialog, OXV_IDC_ENCRYPTION_GROUP, load_ring_string(StringId::kEncryptionGroup));
        SetDlgItemTextA(dialog, OXV_IDC_ENCRYPTION_TRADITIONAL, load_ring_string(StringId::kEncryptionTraditional));
        SetDlgItemTextA(dialog, OXV_IDC_ENCRYPTION_AES, load_ring_string(StringId::kEncryptionAes));
        CheckRadioButton(dialog, OXV_IDC_ENCRYPTION_TRADITIONAL, OXV_IDC_ENCRYPTION_AES,
                         settings->aes ? OXV_IDC_ENCRYPTION_AES : OXV_IDC_ENCRYPTION_TRADITIONAL);
        return TRUE;
    }
    case WM_HSCROLL:
        show_description(dialog);
        return FALSE;
    case WM_COMMAND:
        switch (LOWORD(wparam)) {
        case IDOK: {
            CompressionSettings* settings = settings_of(dialog);
            settings->level = trackbar_position(dialog);
            settings->save_settings =
                SendDlgItemMessageA(dialog, OXV_IDC_SAVE_SETTINGS, BM_GETCHECK, 0, 0) == BST_CHECKED;
            settings->aes = IsDlgButtonChecked(dialog, OXV_IDC_ENCRYPTION_AES) == BST_CHECKED;
            EndDialog(dialog, kEndedOk);
            return TRUE;
        }
        case IDCANCEL:  // Cancel, Esc and the close box
            EndDialog(dialog, kEndedCancelled);
            return TRUE;
        case IDHELP:
            open_help(dialog);
            return TRUE;
        }
        return FALSE;
    case WM_HELP:  // F1
        open_help(dialog);
        return TRUE;
    }
    return FALSE;
}

}  // namespace

DialogAnswer run_add_params_dialog(void* parent, CompressionSettings& settings) {
    // The dialog edits a copy: Cancel leaves the caller's settings as they were.
    CompressionSettings edited = settings;
    INT_PTR result = DialogBoxParamA(static_cast<HINSTANCE>(platform::module_instance()),
                                     MAKEINTRESOURCEA(OXV_IDD_ADD_PARAMS), static_cast<HWND>(parent),
                                     add_params_dialog_proc, reinterpret_cast<LPARAM>(&edited));
    switch (result) {
        case kEndedOk: settings = edited; return DialogAnswer::kOk;
        case kEndedCancelled: return DialogAnswer::kCancelled;
        case 0: return DialogAnswer::kNoOwner;
        default: return DialogAnswer::kNotShown;
    }
}

}  // namespace oxv::ui
