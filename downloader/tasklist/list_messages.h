// Private messages of the task list (sent to the list window; the sender holds a reference to
// the task for the duration of the call).
#pragma once

#include <windows.h>

inline constexpr UINT WM_PD_OPEN_TASK_FILE = WM_USER + 109;   // 1133: ITask*, row index or -1
inline constexpr UINT WM_PD_OPEN_TASK_FOLDER = WM_USER + 110; // 1134: ITask*, 0
inline constexpr UINT WM_PD_PAUSE_TASK = WM_USER + 111;       // 1135: ITask*, 0
inline constexpr UINT WM_PD_START_TASK = WM_USER + 112;       // 1136: ITask*, 0
inline constexpr UINT WM_PD_DELETE_TASK = WM_USER + 113;      // 1137: ITask*, row index or -1
inline constexpr UINT WM_PD_POWER_OFF_DIALOG = WM_USER + 114; // 1138: 0, 0
