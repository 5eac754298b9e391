#pragma once
#include <windows.h>

#define IDD_TK_TEST 200
#define IDC_TK_EDIT 201
#define IDC_TK_STATIC 202
#define IDC_TK_DRAWN 203

namespace tk_test {
// Dispatches what is queued, a few rounds, so that posted messages and paints arrive.
inline void Pump() {
    MSG msg;
    for (int i = 0; i < 5; ++i) {
        while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            ::TranslateMessage(&msg);
            ::DispatchMessageW(&msg);
        }
        ::Sleep(5);
    }
}
} // namespace tk_test
