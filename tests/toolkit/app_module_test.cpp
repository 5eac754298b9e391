// One message loop per thread, found by thread id; filters and idle handlers.
#include <gtest/gtest.h>
#include <windows.h>

#include <thread>
#include <vector>

#include "toolkit/app_module.h"
#include "toolkit/handles.h"

namespace {

// Checks the per-thread message loop registry and the loop's own dispatch. The first test
// registers loops on two threads and looks each up by thread id, with two events keeping the
// worker registered while the main thread looks. The second runs one loop with Eater as filter and
// Starter as idle handler: Starter posts two messages to a message-only window, Eater swallows
// one, Recorder notes the other, and the next idle call quits the loop.
TEST(AppModule, OneLoopPerThreadKeyedByThreadId) {
    tk::MessageLoop mine, theirs, extra;
    ASSERT_TRUE(tk::Module().AddMessageLoop(&mine));
    EXPECT_FALSE(tk::Module().AddMessageLoop(&extra));
    EXPECT_EQ(tk::Module().GetMessageLoop(), &mine);

    // Both events exist before the thread starts because its lambda captures them by reference.
    // One reports that the worker's loop is registered; the other holds the worker there until the
    // lookups are done.
    tk::UniqueHandle added(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    tk::UniqueHandle done(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    // Written by the worker before it sets `added` and read here after that wait, so the wait also
    // orders the access.
    DWORD other_id = 0;
    std::thread other([&] {
        other_id = ::GetCurrentThreadId();
        tk::Module().AddMessageLoop(&theirs);
        ::SetEvent(added.get());
        ::WaitForSingleObject(done.get(), 10000);
        tk::Module().RemoveMessageLoop();
    });
    ASSERT_EQ(::WaitForSingleObject(added.get(), 10000), WAIT_OBJECT_0);
    EXPECT_EQ(tk::Module().GetMessageLoop(other_id), &theirs);
    EXPECT_EQ(tk::Module().GetMessageLoop(), &mine);
    ::SetEvent(done.get());
    // The worker removes its loop after `done` is set, so without the join the next lookup could
    // still find it.
    other.join();
    EXPECT_EQ(tk::Module().GetMessageLoop(other_id), nullptr);

    EXPECT_TRUE(tk::Module().RemoveMessageLoop());
    EXPECT_FALSE(tk::Module().RemoveMessageLoop());
    EXPECT_EQ(tk::Module().GetMessageLoop(), nullptr);
}

constexpr UINT kEaten = WM_APP + 10;
constexpr UINT kPassed = WM_APP + 11;

struct Recorder {
    std::vector<UINT> dispatched;
    static LRESULT CALLBACK Proc(HWND h, UINT m, WPARAM wp, LPARAM lp) {
        auto* self = reinterpret_cast<Recorder*>(::GetWindowLongPtrW(h, GWLP_USERDATA));
        // The pointer is stored after CreateWindowExW returns, so it is null for creation
        // messages; system messages below WM_APP are left out.
        if (self && m >= WM_APP)
            self->dispatched.push_back(m);
        return ::DefWindowProcW(h, m, wp, lp);
    }
};

struct Eater : tk::MessageFilter {
    int seen = 0;
    bool PreTranslateMessage(MSG& msg) override {
        if (msg.message != kEaten)
            return false;
        ++seen;
        return true;
    }
};

struct Starter : tk::IdleHandler {
    HWND target = nullptr;
    int calls = 0;
    bool OnIdle() override {
        // The first idle moment starts the work; the second, after it, ends the loop.
        if (++calls == 1) {
            ::PostMessageW(target, kEaten, 0, 0);
            ::PostMessageW(target, kPassed, 0, 0);
        } else if (calls == 2) {
            ::PostQuitMessage(3);
        }
        return false;
    }
};

TEST(MessageLoop, FiltersConsumeIdleHandlersRunAndQuitCodeReturns) {
    WNDCLASSW wc{};
    wc.lpfnWndProc = &Recorder::Proc;
    wc.hInstance = ::GetModuleHandleW(nullptr);
    wc.lpszClassName = L"tk.test.recorder";
    ::RegisterClassW(&wc);
    Recorder recorder;
    HWND target = ::CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                    wc.hInstance, nullptr);
    ASSERT_NE(target, nullptr);
    ::SetWindowLongPtrW(target, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&recorder));

    tk::MessageLoop loop;
    Eater eater;
    Starter starter;
    starter.target = target;
    EXPECT_TRUE(loop.AddMessageFilter(&eater));
    EXPECT_FALSE(loop.AddMessageFilter(&eater));
    EXPECT_TRUE(loop.AddIdleHandler(&starter));
    // The value 3 given to PostQuitMessage comes back from Run.
    EXPECT_EQ(loop.Run(), 3);
    EXPECT_EQ(eater.seen, 1);
    // kEaten was posted first yet must be missing here: a message that a filter claims is not
    // dispatched.
    EXPECT_EQ(recorder.dispatched, std::vector<UINT>{kPassed});
    EXPECT_EQ(starter.calls, 2);
    EXPECT_TRUE(loop.RemoveMessageFilter(&eater));
    EXPECT_FALSE(loop.RemoveMessageFilter(&eater));
    ::DestroyWindow(target);
}

} // namespace
