// Runs the browser simulator beside the test executable and collects what it prints.
#pragma once
#include <windows.h>

#include <string>
#include <vector>

struct SimRun {
    DWORD exitCode = 259;
    std::vector<std::string> lines;

    bool Has(const std::string& line) const;
    // Lines that start with the prefix.
    std::vector<std::string> With(const std::string& prefix) const;
    std::string All() const;
};

// Each argument is one session step (see tools/browser-sim/pixmend_commands.cpp).
SimRun RunPixmendSession(const std::vector<std::wstring>& steps, DWORD timeoutMs = 120000);
