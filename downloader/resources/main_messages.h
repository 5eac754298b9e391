// Requests the main window accepts from the menu strip, the task list, the dialogs and a second
// instance of the program. Handlers answer 0 for success and -1 for a failed request.
#pragma once

#include <windows.h>

namespace pd {

inline constexpr UINT WM_PD_POWER_OFF_WHEN_DONE = WM_USER + 100;   // 1124: wParam 1 = on
inline constexpr UINT WM_PD_AUTO_CREATE_TASK = WM_USER + 101;      // 1125: sent by "download"
inline constexpr UINT WM_PD_CLEAR_COMPLETED = WM_USER + 102;       // 1126
inline constexpr UINT WM_PD_CREATE_TASK_FROM_LINK = WM_USER + 103; // 1127: wParam kind, lParam dialog
inline constexpr UINT WM_PD_DIRECT_DOWNLOAD = WM_USER + 108;       // 1132: sent by "directdownload"
inline constexpr UINT WM_PD_BATCH_DOWNLOAD = WM_USER + 115;        // 1139: posted by "batchdownload"

static_assert(WM_PD_AUTO_CREATE_TASK == 1125 && WM_PD_DIRECT_DOWNLOAD == 1132 &&
              WM_PD_BATCH_DOWNLOAD == 1139);

// The single-instance mutex; the running window is found by its title (string resource 129).
inline constexpr wchar_t kInstanceMutexName[] = L"KVMutex";

} // namespace pd
