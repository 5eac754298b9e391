// The task list with its completion tip and power-off request in process, with fake tasks: the
// tick shows the tip once per finished row, the tip is hidden before its task is deleted (also
// when the user then declines), request 1138 runs one countdown at a time and powers off through
// the hook, and the tick repaints only the rows whose look changed.
#include <windows.h>

#include <commctrl.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/graphics.h"
#include "downloader/resources/main_messages.h"
#include "downloader/tasklist/task_list_view.h"
#include "tests/downloader/tasklist/fake_task.h"
#include "toolkit/window.h"

namespace pd {
namespace {

void Pump(int ms) {
    const DWORD end = ::GetTickCount() + static_cast<DWORD>(ms);
    MSG msg;
    while (static_cast<int>(end - ::GetTickCount()) > 0) {
        while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            ::TranslateMessage(&msg);
            ::DispatchMessageW(&msg);
        }
        ::Sleep(10);
    }
}

std::wstring Text(HWND window) {
    wchar_t text[64] = {};
    ::GetWindowTextW(window, text, 64);
    return text;
}

// Answers the first visible dialog of this thread titled `title` with a command, from inside
// its modal loop, and remembers whether the tip was visible at that moment.
struct Answerer {
    static inline std::wstring title;
    static inline UINT command = 0;
    static inline HWND tip = nullptr;
    static inline int answered = 0;
    static inline bool tipVisibleWhileAsked = true;

    static void Arm(const wchar_t* t, UINT c, HWND tipWindow) {
        title = t;
        command = c;
        tip = tipWindow;
        answered = 0;
        tipVisibleWhileAsked = true;
        ::SetTimer(nullptr, 0, 30, &Step);
    }
    static BOOL CALLBACK Find(HWND window, LPARAM lp) {
        if (::IsWindowVisible(window) && Text(window) == title && window != tip) {
            *reinterpret_cast<HWND*>(lp) = window;
            return FALSE;
        }
        return TRUE;
    }
    static void CALLBACK Step(HWND, UINT, UINT_PTR id, DWORD) {
        HWND box = nullptr;
        ::EnumThreadWindows(::GetCurrentThreadId(), &Find, reinterpret_cast<LPARAM>(&box));
        if (!box)
            return;
        ::KillTimer(nullptr, id);
        tipVisibleWhileAsked = ::IsWindowVisible(tip) != FALSE;
        ++answered;
        ::PostMessageW(box, WM_COMMAND, MAKEWPARAM(command, BN_CLICKED), 0);
    }
};

// Sends a second power-off request from inside the first countdown, then answers it.
struct Nested {
    static void CALLBACK Step(HWND, UINT, UINT_PTR id, DWORD) {
        ::KillTimer(nullptr, id);
        ::SendMessageW(control, WM_PD_POWER_OFF_DIALOG, 0, 0); // returns at once
        returned = true;
        Answerer::Arm(L"翎速", IDOK, nullptr);
    }
    static inline HWND control = nullptr;
    static inline bool returned = false;
};

class FinishListTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        INITCOMMONCONTROLSEX icc{sizeof icc, ICC_LISTVIEW_CLASSES};
        ::InitCommonControlsEx(&icc);
        ASSERT_TRUE(om::graphics().load()) << "RARivaver.dll beside the test";
    }
    void SetUp() override {
        host_ = std::make_unique<tk::Window>();
        ASSERT_TRUE(host_->Create(nullptr, L"host", WS_POPUP | WS_VISIBLE | WS_CLIPCHILDREN, 0,
                                  RECT{0, 0, 595, 398}));
        control_ = ::CreateWindowExW(0, WC_LISTVIEWW, L"", 0x50004405, 3, 54, 590, 314, host_->hwnd(),
                                     reinterpret_cast<HMENU>(static_cast<INT_PTR>(1000)), nullptr, nullptr);
        ASSERT_TRUE(list_.Initialise(control_));
        ::KillTimer(control_, 1); // the test ticks by hand
        auto& hooks = list_.hooks();
        hooks.completionTipEnabled = [this] { return tips_; };
        hooks.anythingLeft = [] { return false; };
        hooks.deleteTask = [this](ITask*, bool) { ++deleted_; };
        hooks.powerOff = [this] { ++powerOffs_; };
    }
    void TearDown() override {
        list_.Detach();
        host_.reset();
    }
    FakeTask* Add(LONG state, const wchar_t* name) {
        FakeTask* task = FakeTask::Make();
        task->state = state;
        task->running = state >= -1 && state <= 2;
        task->name = name;
        task->total = 100 << 20;
        task->done = state == 11 ? task->total : 10 << 20;
        task->speed = task->running ? 100 << 10 : 0;
        auto row = std::make_unique<TaskRow>();
        row->engineTask.Attach(task);
        EXPECT_EQ(list_.AddRow(std::move(row)), 0);
        return task;
    }
    HWND Tip() { return list_.completionTip().hwnd(); }
    bool TipShown() { return ::IsWindowVisible(Tip()) != FALSE; }
    std::wstring TipName() { return Text(::GetDlgItem(Tip(), CompletionTip::kNameId)); }
    // The rows the next repaint will draw, by index.
    std::vector<int> DirtyRows() {
        std::vector<int> rows;
        for (int i = 0; i < list_.RowCount(); ++i) {
            RECT r{};
            r.left = LVIR_BOUNDS;
            ::SendMessageW(control_, LVM_GETITEMRECT, i, reinterpret_cast<LPARAM>(&r));
            RECT probe{r.left + 5, r.top + 5, r.left + 6, r.top + 6};
            HRGN dirty = ::CreateRectRgn(0, 0, 0, 0);
            if (::GetUpdateRgn(control_, dirty, FALSE) > NULLREGION && ::RectInRegion(dirty, &probe))
                rows.push_back(i);
            ::DeleteObject(dirty);
        }
        return rows;
    }

    std::unique_ptr<tk::Window> host_;
    HWND control_ = nullptr;
    TaskListView list_;
    bool tips_ = true;
    int deleted_ = 0;
    int powerOffs_ = 0;
};

TEST_F(FinishListTest, TickShowsTheTipOncePerFinishedRowTheLastHandledWins) {
    FakeTask* a = Add(1, L"a.zip");
    FakeTask* b = Add(1, L"b.zip");
    list_.Tick();
    EXPECT_FALSE(TipShown());
    a->state = 11;
    b->state = 12;
    list_.Tick();
    EXPECT_TRUE(TipShown());
    EXPECT_EQ(TipName(), L"a.zip") << "rows in index order: a (row 1) is handled last";
    EXPECT_TRUE(list_.completionTip().HoldsTask(a));
    list_.completionTip().Show(false);
    list_.Tick();
    EXPECT_FALSE(TipShown()) << "not every second";

    tips_ = false;
    FakeTask* c = Add(1, L"c.zip");
    list_.Tick();
    c->state = 11;
    list_.Tick();
    EXPECT_FALSE(TipShown()) << "CompleteTip off";
}

TEST_F(FinishListTest, TheTipIsHiddenBeforeItsTaskIsDeleted) {
    FakeTask* other = Add(1, L"other.zip");
    FakeTask* done = Add(1, L"done.zip");
    list_.Tick();
    done->state = 11;
    list_.Tick();
    ASSERT_TRUE(TipShown());

    // Another task's removal leaves the tip.
    list_.RemoveRow(1, false);
    EXPECT_TRUE(TipShown());
    (void)other;

    // Request 1137, declined: hidden before the question, and it stays hidden.
    Answerer::Arm(L"提示", 1004, Tip());
    EXPECT_EQ(::SendMessageW(control_, WM_PD_DELETE_TASK, reinterpret_cast<WPARAM>(done), -1), 0);
    EXPECT_EQ(Answerer::answered, 1);
    EXPECT_FALSE(Answerer::tipVisibleWhileAsked);
    EXPECT_FALSE(TipShown());
    EXPECT_EQ(list_.RowCount(), 1);

    // Removing the tip's row hides it.
    list_.completionTip().Show(true);
    ASSERT_TRUE(TipShown());
    list_.RemoveRow(0, false);
    EXPECT_FALSE(TipShown());
    EXPECT_EQ(deleted_, 2);
}

TEST_F(FinishListTest, PowerOffRequestRunsOneCountdownAndPowersOffThroughTheHook) {
    Answerer::Arm(L"翎速", IDCANCEL, nullptr);
    ::SendMessageW(control_, WM_PD_POWER_OFF_DIALOG, 0, 0);
    EXPECT_EQ(Answerer::answered, 1);
    EXPECT_EQ(powerOffs_, 0) << "取消";

    Answerer::Arm(L"翎速", IDOK, nullptr);
    ::SendMessageW(control_, WM_PD_POWER_OFF_DIALOG, 0, 0);
    EXPECT_EQ(powerOffs_, 1) << "立即执行";

    // A second request while the countdown shows is dropped.
    Nested::control = control_;
    ::SetTimer(nullptr, 0, 100, &Nested::Step);
    ::SendMessageW(control_, WM_PD_POWER_OFF_DIALOG, 0, 0);
    EXPECT_TRUE(Nested::returned);
    EXPECT_EQ(powerOffs_, 2) << "one more, not two";
}

TEST_F(FinishListTest, TickRepaintsOnlyRowsWhoseLookChanged) {
    FakeTask* idle = Add(10, L"idle.zip");
    FakeTask* active = Add(1, L"active.zip");
    ::UpdateWindow(control_);
    list_.Tick();
    ::UpdateWindow(control_);
    list_.Tick();
    EXPECT_EQ(DirtyRows(), std::vector<int>{}) << "nothing changed";
    active->done += 4 << 20;
    list_.Tick();
    EXPECT_EQ(DirtyRows(), std::vector<int>{0}) << "only the downloading row";
    ::UpdateWindow(control_);
    idle->state = 12;
    list_.Tick();
    EXPECT_EQ(DirtyRows(), std::vector<int>{1}) << "a state change";
    ::UpdateWindow(control_);
}

} // namespace
} // namespace pd
