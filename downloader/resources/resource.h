// Resource ids of Pelidrop, grouped per dialog.
#pragma once

// Program icon and title (the title is how a second instance finds the running window).
#define IDI_PELIDROP 128
#define IDS_TITLE 129

// Main window.
#define IDD_MAIN 129
#define IDC_TASK_LIST 1000

// Message box.
#define IDD_MESSAGE_BOX 210
#define IDC_MB_BUTTON1 1004
#define IDC_MB_BUTTON2 1038
#define IDC_MB_BUTTON3 1039
#define IDC_MB_CHECK 1040
#define IDC_MB_ICON 1041
