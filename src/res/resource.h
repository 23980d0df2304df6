/* Identifiers shared by the resource script and the code that uses its
   dialogs. Plain #defines: the resource compiler reads this file too. */
#pragma once

/* The password dialog. */
#define OXV_IDD_PASSWORD 2
#define OXV_IDC_PASSWORD_ENTRY 1000 /* read-only: the entry being opened */
#define OXV_IDC_PASSWORD_TEXT 1001  /* the password field */
