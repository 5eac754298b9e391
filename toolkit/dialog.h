// Dialogs from resource templates, modal or modeless.
// Lifetime: modal: the object outlives DoModal (usually on the caller's stack). Modeless: the
// object owns the window; destroying it destroys the window, and a window closed first leaves
// the object inert with OnFinalMessage as the last call.
// Handlers return plain results: the DWLP_MSGRESULT rule of dialog procedures is kept inside.
#pragma once
#include <windows.h>

#include <string>

#include "toolkit/app_module.h"
#include "toolkit/message.h"

namespace tk {

class Dialog : private MessageFilter {
  public:
    // resources: module that holds the template; null means ThisModule().
    explicit Dialog(UINT template_id, HINSTANCE resources = nullptr) noexcept;
    virtual ~Dialog();
    Dialog(const Dialog&) = delete;
    Dialog& operator=(const Dialog&) = delete;

    // Runs the dialog modally; the value given to EndDialog, or -1 when it could not be created.
    INT_PTR DoModal(HWND owner);
    // Creates the dialog modelessly (shown only if the template says WS_VISIBLE). It takes part
    // in keyboard navigation through the thread's MessageLoop, when there is one.
    HWND Create(HWND owner);
    // Modal: ends DoModal with result. Modeless: destroys the window.
    void EndDialog(INT_PTR result) noexcept;
    HWND hwnd() const noexcept { return hwnd_; }
    bool IsModal() const noexcept { return modal_; }

    HWND Item(int id) const noexcept { return ::GetDlgItem(hwnd_, id); }
    std::wstring ItemText(int id) const;
    void SetItemText(int id, const wchar_t* text) const noexcept;

    static Dialog* FromHandle(HWND window) noexcept;

  protected:
    // Handle a message with a switch and return its result as a window procedure would (for
    // WM_INITDIALOG: TRUE to let the system set the focus). kNotHandled: default processing; an
    // unhandled IDOK or IDCANCEL command ends the dialog with that id.
    virtual MsgResult OnMessage(UINT message, WPARAM wp, LPARAM lp);
    virtual void OnFinalMessage(HWND window);

  private:
    static INT_PTR CALLBACK StaticProc(HWND window, UINT message, WPARAM wp, LPARAM lp) noexcept;
    INT_PTR Dispatch(UINT message, WPARAM wp, LPARAM lp);
    bool PreTranslateMessage(MSG& msg) override;

    UINT template_id_;
    HINSTANCE resources_;
    HWND hwnd_ = nullptr;
    bool modal_ = false;
    MessageLoop* loop_ = nullptr;
};

} // namespace tk
