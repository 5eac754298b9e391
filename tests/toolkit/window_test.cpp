// Window and Dialog: binding, lifetime, results and exceptions at the window procedure.
#include <gtest/gtest.h>
#include <windows.h>

#include <stdexcept>

#include "toolkit/app_module.h"
#include "toolkit/dialog.h"
#include "toolkit/window.h"
#include "toolkit_test.h"

namespace {

// Message numbers from WM_APP up are free for application use, so these cannot collide with system
// messages. The probe window and both test dialogs share them.
constexpr UINT kThrow = WM_APP + 1;
constexpr UINT kAnswer = WM_APP + 2;
constexpr UINT kEnd = WM_APP + 3;

class Probe : public tk::Window {
  public:
    HWND hwnd_in_create = nullptr;
    bool final_seen = false;
    // This and the next field start at a non-null value that is never dereferenced, so a later
    // null proves that OnFinalMessage ran and wrote it.
    HWND hwnd_in_final = reinterpret_cast<HWND>(1);
    Window* bound_in_final = reinterpret_cast<Window*>(1);

    // Destroying here, while the Probe part still exists, lets virtual calls made during
    // destruction reach the overrides below. In a base destructor they would no longer do so.
    ~Probe() override { Destroy(); }

  protected:
    tk::MsgResult OnMessage(UINT message, WPARAM, LPARAM) override {
        switch (message) {
        case WM_CREATE:
            // Records the handle while creation is still in progress, which shows that the object
            // is bound before Create returns.
            hwnd_in_create = hwnd();
            return 0;
        case kThrow:
            throw std::runtime_error("handler failed");
        case kAnswer:
            return 1234;
        default:
            return tk::kNotHandled;
        }
    }
    void OnFinalMessage(HWND window) override {
        final_seen = true;
        hwnd_in_final = hwnd();
        bound_in_final = FromHandle(window);
    }
};

TEST(Window, BindsOnCreationAnswersAndSurvivesExceptions) {
    Probe probe;
    HWND h = probe.Create(nullptr, L"probe", WS_POPUP);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(probe.hwnd_in_create, h);
    EXPECT_EQ(tk::Window::FromHandle(h), &probe);
    EXPECT_EQ(probe.Create(nullptr, L"again", WS_POPUP), nullptr); // one window per object
    EXPECT_EQ(::SendMessageW(h, kAnswer, 0, 0), 1234);
    EXPECT_EQ(::SendMessageW(h, kThrow, 0, 0), 0); // the exception stopped at the procedure
    EXPECT_TRUE(::IsWindow(h));
    // Unhandled messages get the default processing.
    EXPECT_EQ(::SendMessageW(h, WM_GETTEXTLENGTH, 0, 0), 5);
}

TEST(Window, DestroyedByTheSystemLeavesTheObjectInert) {
    Probe probe;
    HWND h = probe.Create(nullptr, L"probe", WS_POPUP);
    ASSERT_NE(h, nullptr);
    ::DestroyWindow(h);
    EXPECT_TRUE(probe.final_seen);
    EXPECT_EQ(probe.hwnd_in_final, nullptr); // unbound before the final call
    EXPECT_EQ(probe.bound_in_final, nullptr);
    EXPECT_EQ(probe.hwnd(), nullptr);
}

TEST(Window, DestroyingTheObjectDestroysTheWindow) {
    // Declared outside the block so that the handle value can still be checked after the Probe is
    // gone.
    HWND h;
    {
        Probe probe;
        h = probe.Create(nullptr, L"probe", WS_POPUP);
        ASSERT_NE(h, nullptr);
    }
    EXPECT_FALSE(::IsWindow(h));
}

class Modal : public tk::Dialog {
  public:
    explicit Modal(UINT first) : tk::Dialog(IDD_TK_TEST), first_(first) {}

  protected:
    tk::MsgResult OnMessage(UINT message, WPARAM wp, LPARAM) override {
        switch (message) {
        case WM_INITDIALOG:
            SetItemText(IDC_TK_EDIT, L"初始");
            // A command needs its id and notification code packed into wParam, while the other
            // messages go out with zero parameters. Posting defers them until the modal loop runs,
            // after WM_INITDIALOG has returned.
            if (first_ == WM_COMMAND) {
                ::PostMessageW(hwnd(), WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
            } else {
                ::PostMessageW(hwnd(), first_, 0, 0);
            }
            return TRUE;
        // The follow-up is posted before the throw because nothing after the throw runs. If the
        // modal loop survives, kEnd arrives next and closes the dialog with 7.
        case kThrow:
            ::PostMessageW(hwnd(), kEnd, 0, 0);
            throw std::runtime_error("handler failed");
        case kEnd:
            // Copied into the object now, because the edit control no longer exists when DoModal
            // returns and the test reads text_.
            text_ = ItemText(IDC_TK_EDIT);
            // Both senders of kEnd pass a wParam of 0, so the result is 0 + 7 = 7, which differs
            // from IDCANCEL (2) and from the failure value -1.
            EndDialog(static_cast<INT_PTR>(wp) + 7);
            return 0;
        default:
            return tk::kNotHandled;
        }
    }

  public:
    std::wstring text_;

  private:
    UINT first_;
};

TEST(Dialog, ModalEndsWithItsResult) {
    Modal ends(kEnd);
    EXPECT_EQ(ends.DoModal(nullptr), 7);
    EXPECT_EQ(ends.text_, L"初始");
    EXPECT_EQ(ends.hwnd(), nullptr);

    Modal cancels(WM_COMMAND); // an unhandled Cancel ends the dialog with IDCANCEL
    EXPECT_EQ(cancels.DoModal(nullptr), IDCANCEL);

    Modal throws(kThrow); // an exception inside does not take the loop down
    EXPECT_EQ(throws.DoModal(nullptr), 7);
}

class Modeless : public tk::Dialog {
  public:
    Modeless() : tk::Dialog(IDD_TK_TEST) {}
    bool final_seen = false;

  protected:
    tk::MsgResult OnMessage(UINT message, WPARAM, LPARAM) override {
        switch (message) {
        case kAnswer:
            return 1234; // must reach the sender although a dialog procedure returns BOOL
        case WM_CTLCOLORDLG:
            // A stock brush belongs to the system, so it needs no deletion. This message takes the
            // direct return path, while kAnswer above travels through DWLP_MSGRESULT.
            return reinterpret_cast<LRESULT>(::GetStockObject(WHITE_BRUSH));
        default:
            return tk::kNotHandled;
        }
    }
    // The test closes the dialog while the Modeless part is alive, so this override is reached. A
    // window destroyed from ~Dialog would get the empty base version instead.
    void OnFinalMessage(HWND) override { final_seen = true; }
};

TEST(Dialog, ModelessResultsAndKeyboardThroughTheThreadLoop) {
    // Must come before Create, which looks up the thread's loop once to join it. Being declared
    // before the dialog, it is also destroyed after it.
    tk::ScopedMessageLoop scope;
    ASSERT_TRUE(scope.added());
    Modeless dialog;
    HWND h = dialog.Create(nullptr);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(tk::Dialog::FromHandle(h), &dialog);
    EXPECT_EQ(::SendMessageW(h, kAnswer, 0, 0), 1234);
    EXPECT_EQ(::SendMessageW(h, WM_CTLCOLORDLG, 0, reinterpret_cast<LPARAM>(h)),
              reinterpret_cast<LRESULT>(::GetStockObject(WHITE_BRUSH)));

    // The loop hands keyboard messages of the dialog to it (Tab moves the focus).
    MSG tab{dialog.Item(IDC_TK_EDIT), WM_KEYDOWN, VK_TAB, 0, 0, {}};
    // Run is not involved: the hand-built message goes straight to the filters, and true means
    // that the dialog consumed it.
    EXPECT_TRUE(scope.loop().PreTranslateMessage(tab));

    dialog.EndDialog(0); // modeless: destroys the window
    EXPECT_TRUE(dialog.final_seen);
    EXPECT_EQ(dialog.hwnd(), nullptr);
    EXPECT_FALSE(::IsWindow(h));
    MSG again{h, WM_KEYDOWN, VK_TAB, 0, 0, {}};
    EXPECT_FALSE(scope.loop().PreTranslateMessage(again)); // its filter left with it
}

} // namespace
