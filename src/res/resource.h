/* Identifiers shared by the resource script and the code that uses its
   dialogs. Plain #defines: the resource compiler reads this file too. */
#pragma once

/* The password dialog. */
#define OXV_IDD_PASSWORD 2
#define OXV_IDC_PASSWORD_ENTRY 1000 /* read-only: the entry being opened */
#define OXV_IDC_PASSWORD_TEXT 1001  /* the password field */

/* The About dialog: the version line is a template filled in at run time. */
#define OXV_IDD_ABOUT 101
#define OXV_IDC_ABOUT_VERSION 1005

/* The compression settings dialog. */
#define OXV_IDD_ADD_PARAMS 103
#define OXV_IDC_LEVEL 1002         /* trackbar, positions 0 to 9 */
#define OXV_IDC_SAVE_SETTINGS 1003 /* check box */
#define OXV_IDC_LEVEL_TEXT 1004    /* read-only: the chosen method and level */
#define OXV_IDC_ENCRYPTION_GROUP 1006       /* the encryption choice for new entries: */
#define OXV_IDC_ENCRYPTION_TRADITIONAL 1007 /* radio button, the default */
#define OXV_IDC_ENCRYPTION_AES 1008         /* radio button, settings flags bit 1 */

/* The plug-in's icon group. */
#define OXV_IDI_PLUGIN 104
