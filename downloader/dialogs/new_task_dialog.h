// NewTaskDialog (template 101, "新建任务"): a link typed or pasted by the user, checked with the
// engine's link classification, and a link-styled text that asks the main window for a seed file
// instead (message 1127 with kind 32 and this object).
// Lifetime: modal; the object lives on the caller's stack for the whole of DoModal. While its
// window exists it is in a registry of live dialogs, the only way a message value becomes it.
#pragma once

#include <windows.h>

#include <string>

#include "toolkit/dialog.h"
#include "toolkit/handles.h"

namespace pd {

class NewTaskDialog : public tk::Dialog {
  public:
    NewTaskDialog();
    ~NewTaskDialog() override;

    // The accepted link, once the dialog ended with 1.
    const std::wstring& link() const { return link_; }
    bool invalidLink() const { return invalidLink_; }

    // The live dialog of this process whose address equals `value`, else null. The value is only
    // compared with the registry, never dereferenced: a message from another process may carry
    // any number.
    static NewTaskDialog* FromMessageValue(LPARAM value);

    // Client-pixel rectangle of the painted "打开BT种子" text.
    static constexpr RECT kSeedLink{7, 134, 73, 149};

  protected:
    tk::MsgResult OnMessage(UINT message, WPARAM wp, LPARAM lp) override;
    void OnFinalMessage(HWND window) override;

  private:
    void OnInit();
    void Paint(HDC dc);
    void OnStart();
    bool InSeedLink() const;

    std::wstring link_;
    bool invalidLink_ = false;
    tk::UniqueFont errorFont_;
};

// Shows NewTaskDialog owned by the thread's active window; true with the link on "开始下载",
// false on cancel (and when the dialog was ended for a seed file).
bool ShowNewTaskDialog(std::wstring& link);

} // namespace pd
