// Bringing a window to the front: restored, shown, its pop-up preferred, made the foreground.
#include <gtest/gtest.h>
#include <windows.h>

#include "common/system.h"
#include "tests/support/wait.h"

namespace {

HWND MakeWindow(const wchar_t* title, HWND owner, DWORD style) {
    return ::CreateWindowExW(0, L"STATIC", title, style, 100, 100, 200, 100, owner, nullptr, nullptr,
                             nullptr);
}

// Under wine the foreground follows the X server's focus, which arrives a little later.
HWND ForegroundSettlingOn(HWND expected) {
    for (int i = 0; i < 30 && ::GetForegroundWindow() != expected; ++i)
        pdtest::Pump(100);
    return ::GetForegroundWindow();
}

TEST(ActivateWindow, RestoresShowsAndBringsToTheFront) {
    HWND main = MakeWindow(L"main", nullptr, WS_OVERLAPPEDWINDOW);
    HWND other = MakeWindow(L"other", nullptr, WS_OVERLAPPEDWINDOW | WS_VISIBLE);
    ASSERT_TRUE(main && other);
    ::SetForegroundWindow(other);
    ForegroundSettlingOn(other);

    om::activate_window(main); // hidden
    pdtest::Pump(100);
    EXPECT_TRUE(::IsWindowVisible(main));
    EXPECT_EQ(ForegroundSettlingOn(main), main);

    ::SetForegroundWindow(other);
    ::ShowWindow(main, SW_MINIMIZE);
    ForegroundSettlingOn(other);
    om::activate_window(main); // minimised
    pdtest::Pump(100);
    EXPECT_FALSE(::IsIconic(main));
    EXPECT_EQ(ForegroundSettlingOn(main), main);

    // An owned pop-up that was last active is what comes to the front.
    HWND popup = MakeWindow(L"popup", main, WS_POPUP | WS_CAPTION | WS_VISIBLE);
    ASSERT_NE(popup, nullptr);
    ::SetActiveWindow(popup);
    ::SetForegroundWindow(other);
    ForegroundSettlingOn(other);
    om::activate_window(main);
    pdtest::Pump(100);
    EXPECT_EQ(ForegroundSettlingOn(popup), popup);

    ::DestroyWindow(popup);
    ::DestroyWindow(other);
    ::DestroyWindow(main);
}

} // namespace
