// Runs the browser simulator beside the test executable and collects what it prints.
#pragma once
#include <windows.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "toolkit/handles.h"

struct SimRun {
    DWORD exitCode = 259;
    std::vector<std::string> lines;

    bool Has(const std::string& line) const;
    // Lines that start with the prefix.
    std::vector<std::string> With(const std::string& prefix) const;
    std::string All() const;
};

// Each argument is one session step (see tools/browser-sim/pixmend_commands.cpp). onLine, when
// given, sees each printed line as it arrives (on a reader thread), so a test can act mid-session.
SimRun RunPixmendSession(const std::vector<std::wstring>& steps, DWORD timeoutMs = 120000,
                         const std::function<void(const std::string&)>& onLine = {});

class PixmendSession : public ::testing::Test {
  protected:
    // A session that failed half-way may leave its Pixmend running: stop it by its process id.
    void TearDown() override {
        for (int i = 0; i < 2; ++i) {
            HWND w = ::FindWindowW(L"KV_ImgRepair_RemoteMessage_Wnd", nullptr);
            if (!w)
                return;
            DWORD pid = 0;
            ::GetWindowThreadProcessId(w, &pid);
            if (tk::UniqueHandle p{::OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid)}) {
                ::TerminateProcess(p.get(), 1);
                ::WaitForSingleObject(p.get(), 5000);
            }
        }
    }
};
