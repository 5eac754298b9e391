// Starts a helper program of the tests (beside the test program) and waits for it.
#pragma once
#include <windows.h>

#include <string>

#include "common/folders.h"
#include "toolkit/handles.h"

namespace testing_support {

inline tk::UniqueHandle StartPeer(const wchar_t* exe, const std::wstring& args) {
    std::wstring command = L"\"" + om::get_exe_folder() + exe + L"\" " + args;
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!::CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
        return {};
    }
    tk::UniqueHandle thread(pi.hThread); // only the process is waited for
    return tk::UniqueHandle(pi.hProcess);
}

// The exit code, or 0xFFFFFFFF when it did not end within the time.
inline DWORD WaitPeer(const tk::UniqueHandle& process, DWORD timeout_ms = 30000) {
    if (!process || ::WaitForSingleObject(process.get(), timeout_ms) != WAIT_OBJECT_0) {
        if (process)
            ::TerminateProcess(process.get(), 99);
        return 0xFFFFFFFF;
    }
    DWORD code = 0;
    ::GetExitCodeProcess(process.get(), &code);
    return code;
}

inline DWORD RunPeer(const wchar_t* exe, const std::wstring& args) {
    return WaitPeer(StartPeer(exe, args));
}

} // namespace testing_support
