// Pixmend's answers to browser windows: a window whose thread never answers costs a bounded wait,
// not Pixmend's only thread.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "repair/ipc_message.h"
#include "repair/send_message_win.h"
#include "repair/wire_handle.h"

namespace pixmend {
namespace {

TEST(BoundedSend, AWindowThatNeverAnswersEndsTheSendInBoundedTime) {
    HANDLE created = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE release = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::atomic<HWND> window{nullptr};
    // The receiver makes its window and then never looks at its messages.
    std::thread receiver([&] {
        window =
            ::CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
        ::SetEvent(created);
        ::WaitForSingleObject(release, 120000);
        ::DestroyWindow(window);
    });
    ASSERT_EQ(::WaitForSingleObject(created, 10000), WAIT_OBJECT_0);
    ASSERT_NE(window.load(), nullptr);

    std::atomic<bool> returned{false};
    std::thread sender([&] {
        RepairResult result;
        result.destination = WireFromHwnd(window);
        result.url = u"http://h/a.png";
        send_message(&result);
        returned = true;
    });
    for (int i = 0; i < 400 && !returned; ++i)
        ::Sleep(50);
    EXPECT_TRUE(returned) << "the send still waits for a window that does not answer";
    ::SetEvent(release);
    sender.join();
    receiver.join();
    ::CloseHandle(created);
    ::CloseHandle(release);
}

} // namespace
} // namespace pixmend
