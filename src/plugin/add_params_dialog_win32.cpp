// The compression settings dialog on Win32: the level on a trackbar, its
// description in a read-only field, the encryption of new entries as two
// radio buttons (traditional or AES-256, settings flags bit 1), and the
// save-settings check box. The choices live only in the controls until OK
// writes them into the record.
#include <windows.h>
#include <commctrl.h>

#include "plugin/add_params_dialog.h"
#include "plugin/frame.h"
#include "plugin/result_codes.h"
#include "platform/platform.h"
#include "res/resource.h"

namespace oxv {

namespace {

constexpr int kLowestLevel = 0;
constexpr int kHighestLevel = 9;
constexpr int kDescriptionSize = 256;

AddParams* record_of(HWND dialog) {
    return reinterpret_cast<AddParams*>(GetWindowLongPtrA(dialog, GWLP_USERDATA));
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
        const AddParams* record = reinterpret_cast<const AddParams*>(lparam);
        SendDlgItemMessageA(dialog, OXV_IDC_LEVEL, TBM_SETRANGE, TRUE, MAKELPARAM(kLowestLevel, kHighestLevel));
        // A level outside the range lands on the nearest end; OK stores that.
        SendDlgItemMessageA(dialog, OXV_IDC_LEVEL, TBM_SETPOS, TRUE, record->level);
        show_description(dialog);
        SetDlgItemTextA(dialog, OXV_IDC_ENCRYPTION_GROUP, load_ring_string(OXV_IDS_ENCRYPTION_GROUP));
        SetDlgItemTextA(dialog, OXV_IDC_ENCRYPTION_TRADITIONAL, load_ring_string(OXV_IDS_ENCRYPTION_TRADITIONAL));
        SetDlgItemTextA(dialog, OXV_IDC_ENCRYPTION_AES, load_ring_string(OXV_IDS_ENCRYPTION_AES));
        CheckRadioButton(dialog, OXV_IDC_ENCRYPTION_TRADITIONAL, OXV_IDC_ENCRYPTION_AES,
                         (record->settings_flags & kAddParamsAes) ? OXV_IDC_ENCRYPTION_AES
                                                                  : OXV_IDC_ENCRYPTION_TRADITIONAL);
        return TRUE;
    }
    case WM_HSCROLL:
        show_description(dialog);
        return FALSE;
    case WM_COMMAND:
        switch (LOWORD(wparam)) {
        case IDOK: {
            AddParams* record = record_of(dialog);
            record->level = trackbar_position(dialog);
            if (SendDlgItemMessageA(dialog, OXV_IDC_SAVE_SETTINGS, BM_GETCHECK, 0, 0) == BST_CHECKED)
                record->settings_flags |= kAddParamsSaveSettings;
            else
                record->settings_flags &= ~kAddParamsSaveSettings;
            if (IsDlgButtonChecked(dialog, OXV_IDC_ENCRYPTION_AES) == BST_CHECKED)
                record->settings_flags |= kAddParamsAes;
            else
                record->settings_flags &= ~kAddParamsAes;
            EndDialog(dialog, kOk);
            return TRUE;
        }
        case IDCANCEL:  // Cancel, Esc and the close box
            EndDialog(dialog, kCancelled);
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

int32_t run_add_params_dialog(void* parent, AddParams* record) {
    INT_PTR result = DialogBoxParamA(static_cast<HINSTANCE>(platform::module_instance()),
                                     MAKEINTRESOURCEA(OXV_IDD_ADD_PARAMS), static_cast<HWND>(parent),
                                     add_params_dialog_proc, reinterpret_cast<LPARAM>(record));
    // EndDialog's values pass through; DialogBoxParam's own failure is -1.
    return static_cast<int32_t>(result);
}

}  // namespace oxv
