// The test's environment: the loopback servers' ports and folders (tests/support/servers) and the
// folders a test is given.
#pragma once
#include <windows.h>

#include <string>

namespace pdtest {

// The variable's value; empty when it is not set.
inline std::wstring Env(const wchar_t* name) {
    wchar_t small[512];
    DWORD n = ::GetEnvironmentVariableW(name, small, 512);
    if (n < 512)
        return std::wstring(small, n);
    std::wstring value(n, L'\0');
    n = ::GetEnvironmentVariableW(name, value.data(), n);
    value.resize(n);
    return value;
}

} // namespace pdtest
