// The main window's message-id range (1124-1139): requests the main window accepts from the menu
// strip, the task list, the dialogs, a second instance and the browser, and the task list's
// private requests. The main window answers 0 for success and -1 for a failed request.
// Beside resource.h, under every part of Pelidrop, so that each includer points down.
#pragma once

#include <windows.h>

namespace pd {

// To the main window.
inline constexpr UINT WM_PD_POWER_OFF_WHEN_DONE = WM_USER + 100;   // 1124: wParam 1 = on
inline constexpr UINT WM_PD_AUTO_CREATE_TASK = WM_USER + 101;      // 1125: sent by "download"
inline constexpr UINT WM_PD_CLEAR_COMPLETED = WM_USER + 102;       // 1126
inline constexpr UINT WM_PD_CREATE_TASK_FROM_LINK = WM_USER + 103; // 1127: wParam kind, lParam dialog
inline constexpr UINT WM_PD_DIRECT_DOWNLOAD = WM_USER + 108;       // 1132: sent by "directdownload"
inline constexpr UINT WM_PD_BATCH_DOWNLOAD = WM_USER + 115;        // 1139: posted by "batchdownload"

static_assert(WM_PD_AUTO_CREATE_TASK == 1125 && WM_PD_DIRECT_DOWNLOAD == 1132 &&
              WM_PD_BATCH_DOWNLOAD == 1139);

// To the task list window; the sender holds a reference to the task for the duration of the call.
// Pause, start and delete answer 1 when done, 0 otherwise.
inline constexpr UINT WM_PD_OPEN_TASK_FILE = WM_USER + 109;   // 1133: ITask*, row index or -1
inline constexpr UINT WM_PD_OPEN_TASK_FOLDER = WM_USER + 110; // 1134: ITask*, 0
inline constexpr UINT WM_PD_PAUSE_TASK = WM_USER + 111;       // 1135: ITask*, 0
inline constexpr UINT WM_PD_START_TASK = WM_USER + 112;       // 1136: ITask*, 0
inline constexpr UINT WM_PD_DELETE_TASK = WM_USER + 113;      // 1137: ITask*, row index or -1
inline constexpr UINT WM_PD_POWER_OFF_DIALOG = WM_USER + 114; // 1138: 0, 0

} // namespace pd
