// Waiting in wine tests: this thread's messages keep flowing (posted messages, paints, timers and
// the engine's events reach the test's own windows) while time passes or until something holds.
#pragma once
#include <windows.h>

namespace pdtest {

// Dispatches what is queued for this thread, then keeps doing so for about `ms` milliseconds.
inline void Pump(int ms = 25) {
    const DWORD end = ::GetTickCount() + static_cast<DWORD>(ms);
    for (;;) {
        MSG msg;
        while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            ::TranslateMessage(&msg);
            ::DispatchMessageW(&msg);
        }
        const int left = static_cast<int>(end - ::GetTickCount());
        if (left <= 0)
            return;
        ::Sleep(left < 10 ? left : 10);
    }
}

// Pumps until done() holds; false when `ms` milliseconds passed first.
template <class F> bool WaitFor(F done, int ms = 30000) {
    const DWORD end = ::GetTickCount() + static_cast<DWORD>(ms);
    for (;;) {
        if (done())
            return true;
        if (static_cast<int>(end - ::GetTickCount()) <= 0)
            return false;
        Pump(20);
    }
}

} // namespace pdtest
