/*
 * Runs a modal countdown and, if it ends with result 1, calls the function it was given; the
 * shutdown request itself is a separate function. The dialog starts its timer when it is
 * initialised, each tick starts it again, and running out or pressing a button stops it and closes
 * the dialog with a result.
 */
#include "downloader/tasklist/power_off.h"

#include <string>

#include "toolkit/handles.h"

namespace pd {

void PowerOffComputer() {
    HANDLE raw = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &raw))
        return;
    tk::UniqueHandle token(raw);
    TOKEN_PRIVILEGES privileges{};
    privileges.PrivilegeCount = 1;
    privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
    ::LookupPrivilegeValueW(nullptr, SE_SHUTDOWN_NAME, &privileges.Privileges[0].Luid);
    ::SetLastError(ERROR_SUCCESS);
    ::AdjustTokenPrivileges(token.get(), FALSE, &privileges, 0, nullptr, nullptr);
    // Success with ERROR_NOT_ALL_ASSIGNED still means the privilege was not granted.
    const DWORD error = ::GetLastError();
    // Closed only after the error has been read, since closing a handle can change the thread's
    // last-error value.
    token.reset();
    if (error != ERROR_SUCCESS)
        return;
    ::ExitWindowsEx(EWX_SHUTDOWN | EWX_FORCE | EWX_POWEROFF, 0);
}

PowerOffCountdown::PowerOffCountdown(UINT periodMs) : tk::Dialog(kTemplate), periodMs_(periodMs) {}

// The timer is stopped first and started again after the redraw, so each period counts from a
// finished update. From 30, the first tick shows 30, the thirtieth shows 1, and the thirty-first
// finds 0 and ends the dialog.
void PowerOffCountdown::OnTick() {
    ::KillTimer(hwnd(), kTimer);
    if (secondsLeft_ == 0) {
        EndDialog(1);
        return;
    }
    const std::wstring text = L"离关机还剩下" + std::to_wstring(secondsLeft_) + L"秒";
    ::SetDlgItemTextW(hwnd(), kTextId, text.c_str());
    --secondsLeft_;
    ::RedrawWindow(hwnd(), nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
    ::SetTimer(hwnd(), kTimer, periodMs_, nullptr);
}

tk::MsgResult PowerOffCountdown::OnMessage(UINT message, WPARAM wp, LPARAM) {
    switch (message) {
    case WM_INITDIALOG:
        secondsLeft_ = kSeconds;
        ::SetTimer(hwnd(), kTimer, periodMs_, nullptr);
        return TRUE;
    case WM_TIMER:
        if (wp != kTimer)
            return tk::kNotHandled;
        OnTick();
        return 0;
    case WM_COMMAND:
        // "立即执行" (also Enter: it is the default button) powers off; "取消", Escape and the
        // close box (both arrive as IDCANCEL) do not.
        if (LOWORD(wp) == IDOK || LOWORD(wp) == IDCANCEL) {
            ::KillTimer(hwnd(), kTimer);
            EndDialog(LOWORD(wp) == IDOK ? 1 : 2);
            return 0;
        }
        return tk::kNotHandled;
    case WM_CLOSE:
        ::KillTimer(hwnd(), kTimer);
        EndDialog(2);
        return 0;
    default:
        return tk::kNotHandled;
    }
}

INT_PTR RunPowerOffCountdown(const std::function<void()>& powerOff, UINT periodMs) {
    PowerOffCountdown countdown(periodMs);
    const INT_PTR result = countdown.DoModal(::GetActiveWindow());
    // The dialog is already closed when powerOff runs. An empty function is skipped, yet the
    // result is still 1.
    if (result == 1 && powerOff)
        powerOff();
    return result;
}

} // namespace pd
