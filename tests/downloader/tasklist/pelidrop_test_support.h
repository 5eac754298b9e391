// Waiting helpers shared by the tests that drive the real Pelidrop: this test thread pumps its own
// messages while it waits, so windows it owns keep answering.
#pragma once

#include <windows.h>

#include <string>

namespace pelidrop_test {

inline std::wstring Env(const wchar_t* name) {
    wchar_t buf[1024];
    const DWORD n = ::GetEnvironmentVariableW(name, buf, 1024);
    return n > 0 && n < 1024 ? std::wstring(buf, n) : std::wstring();
}

inline void Pump(int ms) {
    const DWORD end = ::GetTickCount() + static_cast<DWORD>(ms);
    MSG msg;
    while (static_cast<int>(end - ::GetTickCount()) > 0) {
        while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
            ::DispatchMessageW(&msg);
        ::Sleep(20);
    }
}

template <class F> bool WaitFor(F done, int ms) {
    for (int waited = 0; waited < ms; waited += 50) {
        if (done())
            return true;
        Pump(50);
    }
    return done();
}

} // namespace pelidrop_test
