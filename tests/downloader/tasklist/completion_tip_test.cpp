// The completion tip and the power-off countdown from their real templates, in process: texts and
// layouts, placement against the taskbar, the three-second hiding and what a mouse move does to
// it, the requests its links send to the list, and the countdown's texts, results and power-off
// seam.
#include "downloader/tasklist/completion_tip.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "downloader/resources/main_messages.h"
#include "downloader/tasklist/power_off.h"
#include "downloader/tasklist/tip_placement.h"
#include "tests/downloader/tasklist/fake_task.h"
#include "tests/support/wait.h"
#include "toolkit/window.h"

using pd::CompletionTip;

namespace {

using pdtest::Pump;

std::wstring Text(HWND window) {
    wchar_t text[256] = {};
    ::GetWindowTextW(window, text, 256);
    return text;
}

// Plays the task list: records the private requests it receives.
class ListStandIn : public tk::Window {
  public:
    // The task is kept as a bare pointer for comparison only. No reference is taken, so it must
    // not be used once the tip has let the task go.
    struct Request {
        UINT message;
        ITask* task;
        LPARAM lp;
    };
    std::vector<Request> requests;

  protected:
    tk::MsgResult OnMessage(UINT message, WPARAM wp, LPARAM lp) override {
        // Takes in every message number between the two ends, so a request the tip should not have
        // sent is recorded too and upsets the counts. Recorded messages answer 1, and the rest get
        // the window's normal handling.
        if (message >= pd::WM_PD_OPEN_TASK_FILE && message <= pd::WM_PD_POWER_OFF_DIALOG) {
            requests.push_back({message, reinterpret_cast<ITask*>(wp), lp});
            return 1;
        }
        return tk::Window::OnMessage(message, wp, lp);
    }
};

class CompletionTipTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(list_.Create(nullptr, L"list", WS_POPUP, 0, RECT{0, 0, 100, 100}));
        // The list's window must exist first, because the tip is created with its handle and sends
        // its requests there. The callback only counts how often the tips are turned off.
        ASSERT_TRUE(tip_.Create(list_.hwnd(), [this] { ++tipsTurnedOff_; }));
        ASSERT_FALSE(::IsWindowVisible(tip_.hwnd())) << "created hidden";
    }
    void TearDown() override { ::SendMessageW(tip_.hwnd(), WM_CLOSE, 0, 0); }

    // A task the tip holds alone once this returns.
    FakeTask* ShowFor(LONG state, const wchar_t* name = L"报告.pdf") {
        // Make gives the test one reference and SetTask adds the tip's own, so after Release the
        // tip alone keeps the object alive. The returned pointer is good until the tip gets
        // another task or is destroyed.
        FakeTask* task = FakeTask::Make();
        task->state = state;
        task->name = name;
        tip_.SetTask(task);
        task->Release();
        tip_.Show(true);
        return task;
    }
    std::wstring Item(int id) const { return Text(::GetDlgItem(tip_.hwnd(), id)); }
    // Passes the control's handle and a notification code of 0, which is what a click on a button
    // or a static control sends.
    void Click(int id) {
        ::SendMessageW(tip_.hwnd(), WM_COMMAND, MAKEWPARAM(id, 0),
                       reinterpret_cast<LPARAM>(::GetDlgItem(tip_.hwnd(), id)));
    }
    bool Visible() const { return ::IsWindowVisible(tip_.hwnd()) != FALSE; }

    ListStandIn list_;
    // Declared after list_, so it is destroyed first, while the window it sends its requests to
    // still exists.
    CompletionTip tip_;
    int tipsTurnedOff_ = 0;
};

TEST_F(CompletionTipTest, CompletedAndFailedLayoutsWithTheirTitleAndIcon) {
    EXPECT_EQ(Text(tip_.hwnd()), L"翎速提醒你");
    EXPECT_TRUE(::GetWindowLongPtrW(tip_.hwnd(), GWL_EXSTYLE) & WS_EX_TOOLWINDOW);
    EXPECT_EQ(Item(CompletionTip::kResultId), L"下载完成！") << "the template's text until filled";
    // The mask picks the control's type out of its style, so other style bits don't disturb the
    // comparison.
    EXPECT_EQ(::GetWindowLongPtrW(::GetDlgItem(tip_.hwnd(), CompletionTip::kIconId), GWL_STYLE) & SS_TYPEMASK,
              SS_ICON);

    ShowFor(engine::kStateCompleted);
    EXPECT_TRUE(Visible());
    EXPECT_EQ(Item(CompletionTip::kNameId), L"报告.pdf");
    EXPECT_EQ(Item(CompletionTip::kResultId), L"下载成功！");
    EXPECT_EQ(Item(CompletionTip::kFirstLinkId), L"打开文件");
    EXPECT_EQ(Item(CompletionTip::kSecondLinkId), L"打开目录");
    EXPECT_FALSE(tip_.failureLayout());
    EXPECT_TRUE(::SendDlgItemMessageW(tip_.hwnd(), CompletionTip::kIconId, STM_GETICON, 0, 0))
        << "the file type's large icon";

    ::SendDlgItemMessageW(tip_.hwnd(), CompletionTip::kNoMoreTipsId, BM_SETCHECK, BST_CHECKED, 0);
    // The box was ticked just before, and setting it by message sends no click. Showing the next
    // task must clear it, or the tick would carry over to another download.
    ShowFor(engine::kStateFailed, L"setup.exe");
    EXPECT_EQ(Item(CompletionTip::kNameId), L"setup.exe");
    EXPECT_EQ(Item(CompletionTip::kResultId), L"下载失败！");
    EXPECT_EQ(Item(CompletionTip::kFirstLinkId), L"重新下载");
    EXPECT_EQ(Item(CompletionTip::kSecondLinkId), L"删除任务");
    EXPECT_TRUE(tip_.failureLayout());
    EXPECT_EQ(::SendDlgItemMessageW(tip_.hwnd(), CompletionTip::kNoMoreTipsId, BM_GETCHECK, 0, 0),
              BST_UNCHECKED);

    // Any other state keeps the last layout; the name still follows the task.
    ShowFor(engine::kStatePaused, L"other.zip");
    EXPECT_EQ(Item(CompletionTip::kNameId), L"other.zip");
    EXPECT_EQ(Item(CompletionTip::kResultId), L"下载失败！");
    EXPECT_TRUE(tip_.failureLayout());
}

TEST_F(CompletionTipTest, WithoutATaskNothingShows) {
    tip_.Show(true);
    EXPECT_FALSE(Visible());
}

TEST_F(CompletionTipTest, SitsInTheScreenCornerClearOfTheTaskbar) {
    ShowFor(engine::kStateCompleted);
    RECT r{};
    ::GetWindowRect(tip_.hwnd(), &r);
    // The expected place is worked out by PlaceTip from the window's actual size and the taskbar's
    // actual rectangle, with null for no visible taskbar. The test therefore holds for any screen
    // size or taskbar position.
    const int screenW = ::GetSystemMetrics(SM_CXSCREEN), screenH = ::GetSystemMetrics(SM_CYSCREEN);
    HWND tray = ::FindWindowW(L"Shell_TrayWnd", nullptr);
    pd::ScreenRect bar;
    const bool barShown = tray && ::IsWindowVisible(tray);
    if (barShown) {
        RECT t{};
        ::GetWindowRect(tray, &t);
        bar = {t.left, t.top, t.right, t.bottom};
    }
    const pd::ScreenRect expected =
        pd::PlaceTip(screenW, screenH, r.right - r.left, r.bottom - r.top, barShown ? &bar : nullptr);
    EXPECT_EQ(r.left, expected.left);
    EXPECT_EQ(r.top, expected.top);
    EXPECT_EQ(r.right, expected.right);
    EXPECT_EQ(r.bottom, expected.bottom);
    // A check that doesn't rely on PlaceTip, for a taskbar that runs below the tip along its full
    // width: with the bar's top at 1040, the tip's bottom must be 1040 as well. Bars along other
    // edges are covered by the comparison above only.
    if (barShown && bar.left <= r.left && bar.right >= r.right && bar.top > r.top) {
        EXPECT_EQ(r.bottom, bar.top) << "bottom edge on the taskbar's top edge";
    } else if (!barShown) {
        EXPECT_EQ(r.bottom, screenH);
    }
}

TEST_F(CompletionTipTest, HidesAfterThreeSecondsUnlessTheMouseMovesOverIt) {
    ShowFor(engine::kStateCompleted);
    // The two waits enclose the three seconds: still shown at 2500 ms, hidden by 3700 ms.
    Pump(2500);
    EXPECT_TRUE(Visible());
    Pump(1200);
    EXPECT_FALSE(Visible()) << "hidden by its timer";

    ShowFor(engine::kStateCompleted);
    // The mouse moves at about 500 ms, and the check comes 3500 ms later, well past the moment
    // when the timer would have hidden the tip.
    Pump(500);
    ::SendMessageW(tip_.hwnd(), WM_MOUSEMOVE, 0, MAKELPARAM(20, 20));
    Pump(3500);
    EXPECT_TRUE(Visible()) << "kept once the mouse passed over it";
    ::SendMessageW(tip_.hwnd(), WM_CLOSE, 0, 0);
    EXPECT_FALSE(Visible()) << "the close box hides it";
}

TEST_F(CompletionTipTest, KeyboardCommandsDoNotDismissIt) {
    ShowFor(engine::kStateCompleted);
    // A dialog turns Enter and Esc into these two commands, and its default handling would close
    // it. The tip has to stay up and send the list nothing.
    for (int id : {IDOK, IDCANCEL}) {
        ::SendMessageW(tip_.hwnd(), WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), 0);
        EXPECT_TRUE(Visible()) << id;
    }
    EXPECT_TRUE(list_.requests.empty());
}

TEST_F(CompletionTipTest, LinksSendTheListTheirRequestsForTheTaskThenHide) {
    // Each link has a different request in each layout. The LPARAM is compared too, since it
    // differs between them: -1 for opening the file and deleting, 0 for the other two.
    const struct {
        LONG state;
        int link;
        UINT message;
        LPARAM lp;
    } cases[] = {
        {engine::kStateCompleted, CompletionTip::kFirstLinkId, pd::WM_PD_OPEN_TASK_FILE, -1},
        {engine::kStateCompleted, CompletionTip::kSecondLinkId, pd::WM_PD_OPEN_TASK_FOLDER, 0},
        {engine::kStateFailed, CompletionTip::kFirstLinkId, pd::WM_PD_START_TASK, 0},
        {engine::kStateFailed, CompletionTip::kSecondLinkId, pd::WM_PD_DELETE_TASK, -1},
    };
    for (const auto& c : cases) {
        list_.requests.clear();
        FakeTask* task = ShowFor(c.state);
        Click(c.link);
        // No messages are pumped between the click and this check, so the request has to be sent
        // and not posted.
        ASSERT_EQ(list_.requests.size(), 1u) << c.message;
        EXPECT_EQ(list_.requests[0].message, c.message);
        // The cast makes the comparison use the same interface pointer that the message carried.
        EXPECT_EQ(list_.requests[0].task, static_cast<ITask*>(task));
        EXPECT_EQ(list_.requests[0].lp, c.lp);
        EXPECT_FALSE(Visible()) << c.message;
        EXPECT_TRUE(tip_.HoldsTask(task)) << "the reference stays after hiding";
    }
    EXPECT_EQ(tipsTurnedOff_, 0);
}

TEST_F(CompletionTipTest, NoMoreTipsTurnsTheSettingOffAndHides) {
    ShowFor(engine::kStateCompleted);
    Click(CompletionTip::kNoMoreTipsId);
    // The callback must run exactly once, and the tip leaves the list alone: turning the setting
    // off is not a request about the task.
    EXPECT_EQ(tipsTurnedOff_, 1);
    EXPECT_FALSE(Visible());
    EXPECT_TRUE(list_.requests.empty());
}

TEST_F(CompletionTipTest, HoldsTaskComparesObjectsAndKeepsOneReference) {
    // The test keeps its own reference to both tasks, so that their counts can still be read after
    // the tip has released them: 2 while the tip holds one, 1 afterwards.
    FakeTask* a = FakeTask::Make();
    FakeTask* b = FakeTask::Make();
    tip_.SetTask(a);
    EXPECT_EQ(a->refs(), 2u);
    EXPECT_TRUE(tip_.HoldsTask(a));
    EXPECT_FALSE(tip_.HoldsTask(b));
    EXPECT_FALSE(tip_.HoldsTask(nullptr));
    tip_.SetTask(b);
    EXPECT_EQ(a->refs(), 1u) << "the previous task is released";
    EXPECT_TRUE(tip_.HoldsTask(b));
    tip_.SetTask(nullptr);
    EXPECT_EQ(b->refs(), 1u);
    a->Release();
    b->Release();
}

TEST_F(CompletionTipTest, PaintsItsBackgroundLightGrey) {
    ShowFor(engine::kStateCompleted);
    // Gives the window time to be painted, since the colour is read from what is on screen.
    Pump(200);
    RECT r{};
    ::GetClientRect(tip_.hwnd(), &r);
    HDC screen = ::GetDC(tip_.hwnd());
    // Right of the result text, above the links: only the dialog's own background.
    const COLORREF c = ::GetPixel(screen, r.right - 8, r.bottom / 2);
    ::ReleaseDC(tip_.hwnd(), screen);
    EXPECT_EQ(c, CompletionTip::kBackground);
}

// The countdown, driven tick by tick: its own timer is far away, the test sends the ticks from a
// thread timer that runs inside the dialog's modal loop.
class CountdownDriver {
  public:
    // Sends `ticks` timer ticks, recording the text after each one that leaves the dialog up,
    // then `action` (a command id, or WM_CLOSE; 0 for none).
    static void Start(int tickCount, UINT finalAction) {
        // The state is static because a timer procedure gets no pointer to user data. Start
        // therefore ends the previous run and clears its texts before it sets up the new one.
        Stop();
        texts.clear();
        ticks = tickCount;
        action = finalAction;
        timer = ::SetTimer(nullptr, 0, 15, &Step);
    }
    static void Stop() {
        if (timer)
            ::KillTimer(nullptr, timer);
        timer = 0;
    }
    static inline std::vector<std::wstring> texts;

  private:
    static inline int ticks = 0;
    static inline UINT action = 0;
    static inline UINT_PTR timer = 0;

    static void CALLBACK Step(HWND, UINT, UINT_PTR, DWORD) {
        // The timer may fire before the dialog is up. Such a call returns without using up a tick.
        HWND box = nullptr;
        ::EnumThreadWindows(::GetCurrentThreadId(), &Find, reinterpret_cast<LPARAM>(&box));
        if (!box)
            return;
        // The first call that finds the dialog records its text before any tick is sent, so
        // texts[0] is what the dialog shows at the start.
        if (texts.empty())
            texts.push_back(Text(::GetDlgItem(box, -1)));
        if (ticks > 0) {
            ::SendMessageW(box, WM_TIMER, pd::PowerOffCountdown::kTimer, 0);
            const auto* countdown = static_cast<pd::PowerOffCountdown*>(tk::Dialog::FromHandle(box));
            // While ticks remain, the text is recorded without a further look. After the last one
            // it counts only if seconds are left: a 31st tick has ended the countdown and adds
            // nothing, while the last of three ticks still does.
            if (--ticks > 0 || (countdown && countdown->secondsLeft() > 0))
                texts.push_back(Text(::GetDlgItem(box, -1)));
            // One tick per call, so the dialog's loop runs between them.
            return;
        }
        // The driver's timer is stopped before the action, so no further step follows it. The
        // action is posted and reaches the dialog through its own loop, as a user's click would.
        Stop();
        if (action == WM_CLOSE)
            ::PostMessageW(box, WM_CLOSE, 0, 0);
        else if (action)
            ::PostMessageW(box, WM_COMMAND, MAKEWPARAM(action, BN_CLICKED), 0);
    }
    static BOOL CALLBACK Find(HWND window, LPARAM lp) {
        wchar_t cls[16] = {};
        ::GetClassNameW(window, cls, 16);
        // Class, title and visibility together pick out the countdown among this thread's windows,
        // and the result goes back through the pointer in the LPARAM.
        if (std::wstring(cls) == L"#32770" && ::IsWindowVisible(window) && Text(window) == L"翎速") {
            *reinterpret_cast<HWND*>(lp) = window;
            return FALSE;
        }
        return TRUE;
    }
};

TEST(PowerOffCountdown, CountsThirtySecondsThenPowersOffOnce) {
    CountdownDriver::Start(31, 0);
    int powerOffs = 0;
    // An interval of an hour keeps the dialog's own timer from firing during the test, so the 31
    // ticks of the driver are the only ones.
    EXPECT_EQ(pd::RunPowerOffCountdown([&] { ++powerOffs; }, 3600 * 1000), 1);
    CountdownDriver::Stop();
    EXPECT_EQ(powerOffs, 1);
    const auto& texts = CountdownDriver::texts;
    // One text from the start and one for each of the first 30 ticks. From the first tick on, the
    // text after tick n shows 31 - n: 30 after the first, 29 after the second, 1 after the
    // thirtieth.
    ASSERT_EQ(texts.size(), 31u) << "the template's text, then one per tick that goes on";
    EXPECT_EQ(texts[0], L"离关机还剩下30秒");
    EXPECT_EQ(texts[1], L"离关机还剩下30秒") << "30 for the first two seconds";
    EXPECT_EQ(texts[2], L"离关机还剩下29秒");
    EXPECT_EQ(texts[30], L"离关机还剩下1秒") << "1 last; the 31st tick ends it";
}

// All three ways out are taken after three ticks, where the text reads 31 - 3 = 28. Result 1 goes
// with a single call of the power-off function, and result 2 with none.
TEST(PowerOffCountdown, CancelAndTheCloseBoxLeaveTheComputerOnTheButtonPowersOff) {
    const struct {
        UINT action;
        INT_PTR result;
        int powerOffs;
    } cases[] = {{IDCANCEL, 2, 0}, {WM_CLOSE, 2, 0}, {IDOK, 1, 1}};
    for (const auto& c : cases) {
        CountdownDriver::Start(3, c.action);
        int powerOffs = 0;
        EXPECT_EQ(pd::RunPowerOffCountdown([&] { ++powerOffs; }, 3600 * 1000), c.result) << c.action;
        CountdownDriver::Stop();
        EXPECT_EQ(powerOffs, c.powerOffs) << c.action;
        EXPECT_EQ(CountdownDriver::texts.back(), L"离关机还剩下28秒") << c.action;
    }
}

// Runs without the driver: the dialog's own timer, set to 10 ms, has to produce every tick.
TEST(PowerOffCountdown, ItsOwnTimerRunsItOut) {
    int powerOffs = 0;
    const DWORD start = ::GetTickCount();
    EXPECT_EQ(pd::RunPowerOffCountdown([&] { ++powerOffs; }, 10), 1);
    EXPECT_EQ(powerOffs, 1);
    // 31 ticks of 10 ms take at least 310 ms. The unsigned subtraction stays right even if the
    // tick counter wraps around in between.
    EXPECT_GE(::GetTickCount() - start, 31u * 10u) << "31 ticks";
}

} // namespace
