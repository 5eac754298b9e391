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

// New-task dialog.
#define IDD_NEW_TASK 101
#define IDC_NT_LINK 1002

// Run-or-save prompt, also the properties of a web or eD2k task.
#define IDD_RUN_OR_SAVE 105
#define IDC_RS_OPEN 1004
#define IDC_RS_NAME 1005
#define IDC_RS_SIZE 1021
#define IDC_RS_QUESTION 1023
#define IDC_RS_FOLDER 1037

// BT-task dialog, also the properties of a BitTorrent task.
#define IDD_BT_TASK 107
#define IDC_BT_FILES 1000
#define IDC_BT_FOLDER 1005
#define IDC_BT_TOTAL 1012
#define IDC_BT_SIZE_LABEL 1020

// Completion tip (dialogs of a finished download, in finish_dialogs.rc).
#define IDD_COMPLETION_TIP 110
#define IDC_TIP_NO_MORE 1040
#define IDC_TIP_ICON 1041
#define IDC_TIP_NAME 1042
#define IDC_TIP_RESULT 1043
#define IDC_TIP_LINK1 1044
#define IDC_TIP_LINK2 1045

// Power-off countdown (its text is the static -1).
#define IDD_POWER_OFF 203

// Batch-task dialog.
#define IDD_BATCH_TASK 209
#define IDC_BATCH_CANCEL 1030
#define IDC_BATCH_START 1031
#define IDC_BATCH_CHANGE_FOLDER 1032
#define IDC_BATCH_LIST 1033
#define IDC_BATCH_CHECK_ALL 1034
#define IDC_BATCH_UNCHECK_ALL 1035
#define IDC_BATCH_FOLDER 1036
#define IDC_BATCH_TOTAL 1038
