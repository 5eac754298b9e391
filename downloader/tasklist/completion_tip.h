// The completion tip: a small modeless window (dialog template 110) in the lower right corner of
// the screen that says a download finished or failed, with two link actions and a box that stops
// further tips. It hides itself after three seconds unless the mouse passes over it. Its requests
// go to the task list as the list's private messages.
// Lifetime: one object inside TaskListView; the object owns the window (created hidden at the
// list's initialisation, destroyed with the object) and one reference to the last task shown,
// kept after hiding.
#pragma once

#include <windows.h>

#include <functional>

#include "components/haulcore/include/engine_interfaces.h"
#include "downloader/resources/resource.h"
#include "downloader/tasklist/link_label.h"
#include "toolkit/com.h"
#include "toolkit/dialog.h"
#include "toolkit/handles.h"

namespace pd {

class CompletionTip : public tk::Dialog {
  public:
    static constexpr UINT kTemplate = IDD_COMPLETION_TIP;
    static constexpr int kIconId = IDC_TIP_ICON;
    static constexpr int kNameId = IDC_TIP_NAME;
    static constexpr int kResultId = IDC_TIP_RESULT;
    static constexpr int kNoMoreTipsId = IDC_TIP_NO_MORE;
    static constexpr int kFirstLinkId = IDC_TIP_LINK1;
    static constexpr int kSecondLinkId = IDC_TIP_LINK2;
    static constexpr UINT_PTR kHideTimer = 1;
    static constexpr UINT kHideAfterMs = 3000;
    static constexpr COLORREF kBackground = RGB(232, 232, 232);

    CompletionTip();
    ~CompletionTip() override;

    // Creates the hidden window with the list as parent (as a pop-up it is owned by the list's
    // top-level window); requests go to the list. turnTipsOff writes the setting that stops tips.
    bool Create(HWND listWindow, std::function<void()> turnTipsOff);
    // Holds a reference to the task and releases the previous one.
    void SetTask(ITask* task);
    // false hides the tip. true fills it from the task, places it, shows it and starts the
    // three-second timer; a tip without a task stays hidden.
    void Show(bool show);
    // The tip speaks of this task (the same engine object).
    bool HoldsTask(ITask* task) const;
    bool failureLayout() const { return failureLayout_ != 0; }

  protected:
    tk::MsgResult OnMessage(UINT message, WPARAM wp, LPARAM lp) override;

  private:
    bool Fill();
    void Place();
    void StopAndHide();
    void OnCommand(int id);

    tk::ComPtr<ITask> task_;
    HWND listWindow_ = nullptr;
    int failureLayout_ = 0;
    LinkLabel firstLink_, secondLink_;
    tk::UniqueBrush background_;
    std::function<void()> turnTipsOff_;
};

} // namespace pd
