// Which child a parent's message is about, and reflection to it through windows and dialogs.
#include <gtest/gtest.h>
#include <windows.h>
#include <commctrl.h>

#include "toolkit/dialog.h"
#include "toolkit/handles.h"
#include "toolkit/reflect.h"
#include "toolkit/subclass.h"
#include "toolkit/window.h"
#include "toolkit_test.h"

namespace {

// Tests how a message sent to a parent is traced to the child it concerns and handed back to that
// child. Family supplies a parent with four kinds of control for a table of direct
// ReflectionTarget calls. The other tests attach SelfDrawn to a real control and send messages
// through a window or a dialog, so the answer travels from parent to child and back to the sender.
// SelfDrawn's fields decide whether it answers or declines, which lets one object exercise both
// paths.
struct Family {
    Family() {
        parent = ::CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 300, 200, nullptr, nullptr, nullptr,
                                   nullptr);
        button = Child(L"BUTTON", 101);
        list = Child(L"LISTBOX", 102);
        label = Child(L"STATIC", 103);
        bar = Child(L"SCROLLBAR", 104);
    }
    // Destroying the parent destroys its children as well, so they need no cleanup of their own.
    ~Family() { ::DestroyWindow(parent); }
    HWND Child(const wchar_t* cls, int id) {
        // For a child window the menu parameter carries the control id; the step through INT_PTR
        // widens the int to pointer size before the cast.
        return ::CreateWindowExW(0, cls, L"", WS_CHILD, 0, 0, 10, 10, parent,
                                 reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), nullptr, nullptr);
    }
    HWND parent, button, list, label, bar;
};

TEST(Reflection, TargetTable) {
    Family f;
    ASSERT_TRUE(f.parent && f.button && f.list && f.label && f.bar);
    HMENU menu = ::CreatePopupMenu();

    DRAWITEMSTRUCT draw_button{ODT_BUTTON, 101, 0, 0, 0, f.button, nullptr, {}, 0};
    // For a menu item hwndItem holds a menu handle, not a window, so the control type has to be
    // checked before that field is used.
    DRAWITEMSTRUCT draw_menu{ODT_MENU, 0, 1, 0, 0, reinterpret_cast<HWND>(menu), nullptr, {}, 0};
    // MEASUREITEMSTRUCT has no window field, so the child must be found by its id: 102 leads to
    // the list box.
    MEASUREITEMSTRUCT measure_list{ODT_LISTBOX, 102, 0, 0, 0, 0};
    MEASUREITEMSTRUCT measure_menu{ODT_MENU, 0, 1, 0, 0, 0};
    COMPAREITEMSTRUCT compare{ODT_LISTBOX, 102, f.list, 0, 0, 1, 0, 0};
    DELETEITEMSTRUCT erase{ODT_LISTBOX, 102, 0, f.list, 0};
    NMHDR notify_button{f.button, 101, NM_CLICK};
    NMHDR notify_mismatch{f.list, 101, NM_CLICK}; // the id says button; the sender is the list

    // Each row gives one message as the parent would receive it and the child expected back, with
    // null meaning that no child is concerned. The edit colour row passes the STATIC label on
    // purpose: the window in lParam decides, not the class the message is named after. The click
    // row packs the point (5, 5) into lParam, which must not be taken for a window handle.
    const struct Row {
        const char* what;
        UINT message;
        WPARAM wp;
        LPARAM lp;
        HWND expected;
    } rows[] = {
        {"draw item: the item's window", WM_DRAWITEM, 101, reinterpret_cast<LPARAM>(&draw_button), f.button},
        {"draw item of a menu", WM_DRAWITEM, 0, reinterpret_cast<LPARAM>(&draw_menu), nullptr},
        {"measure item: the child with the id", WM_MEASUREITEM, 102, reinterpret_cast<LPARAM>(&measure_list),
         f.list},
        {"measure item of a menu", WM_MEASUREITEM, 0, reinterpret_cast<LPARAM>(&measure_menu), nullptr},
        {"compare item", WM_COMPAREITEM, 102, reinterpret_cast<LPARAM>(&compare), f.list},
        {"delete item", WM_DELETEITEM, 102, reinterpret_cast<LPARAM>(&erase), f.list},
        {"notify: the sender", WM_NOTIFY, 101, reinterpret_cast<LPARAM>(&notify_button), f.button},
        {"notify: hwndFrom, not the id", WM_NOTIFY, 101, reinterpret_cast<LPARAM>(&notify_mismatch), f.list},
        {"command from a control", WM_COMMAND, MAKEWPARAM(101, BN_CLICKED),
         reinterpret_cast<LPARAM>(f.button), f.button},
        {"command from a menu", WM_COMMAND, MAKEWPARAM(40001, 0), 0, nullptr},
        {"command from an accelerator", WM_COMMAND, MAKEWPARAM(40001, 1), 0, nullptr},
        {"static colour", WM_CTLCOLORSTATIC, 0, reinterpret_cast<LPARAM>(f.label), f.label},
        {"edit colour", WM_CTLCOLOREDIT, 0, reinterpret_cast<LPARAM>(f.label), f.label},
        {"list colour", WM_CTLCOLORLISTBOX, 0, reinterpret_cast<LPARAM>(f.list), f.list},
        {"button colour", WM_CTLCOLORBTN, 0, reinterpret_cast<LPARAM>(f.button), f.button},
        {"scroll bar control", WM_HSCROLL, SB_LINEDOWN, reinterpret_cast<LPARAM>(f.bar), f.bar},
        {"window's own scroll bar", WM_VSCROLL, SB_LINEDOWN, 0, nullptr},
        {"key to item", WM_VKEYTOITEM, MAKEWPARAM(VK_DOWN, 0), reinterpret_cast<LPARAM>(f.list), f.list},
        {"child created", WM_PARENTNOTIFY, MAKEWPARAM(WM_CREATE, 103), reinterpret_cast<LPARAM>(f.label),
         f.label},
        {"click on the parent: a point", WM_PARENTNOTIFY, WM_LBUTTONDOWN, MAKELPARAM(5, 5), nullptr},
        {"unrelated message", WM_PAINT, 0, 0, nullptr},
    };
    for (const Row& r : rows) {
        // The row's text is printed on failure, since the line number is the same for every row.
        EXPECT_EQ(tk::ReflectionTarget(f.parent, r.message, r.wp, r.lp), r.expected) << r.what;
    }
    ::DestroyMenu(menu);
}

// A control class that draws and colours itself from reflected messages.
class SelfDrawn : public tk::Subclass {
  public:
    int draws = 0;
    // Null makes SelfDrawn decline colour messages. The brush is borrowed: nothing here deletes
    // it.
    HBRUSH brush = nullptr;
    // Zero makes SelfDrawn decline WM_NOTIFY; any other value is returned as its answer.
    LRESULT notify_result = 0;

  protected:
    tk::MsgResult OnMessage(UINT message, WPARAM, LPARAM) override {
        switch (message) {
        // Reflected messages arrive under a number of their own, so they cannot be confused with a
        // WM_DRAWITEM the control receives as a parent itself.
        case tk::Reflected(WM_DRAWITEM):
            ++draws;
            return TRUE;
        case tk::Reflected(WM_CTLCOLORSTATIC):
        case tk::Reflected(WM_CTLCOLORBTN):
            if (brush)
                return reinterpret_cast<LRESULT>(brush);
            // Declining differs from returning 0: it lets the parent's default processing supply a
            // brush.
            return tk::kNotHandled;
        case tk::Reflected(WM_NOTIFY):
            if (notify_result)
                return notify_result;
            return tk::kNotHandled;
        default:
            return tk::kNotHandled;
        }
    }
};

// Counts reflected draw messages that reach the parent itself. It handles nothing, so default
// processing and reflection go on as usual.
class Parent : public tk::Window {
  public:
    int parent_saw_draw = 0;

  protected:
    tk::MsgResult OnMessage(UINT message, WPARAM, LPARAM) override {
        if (message == tk::Reflected(WM_DRAWITEM))
            ++parent_saw_draw;
        return tk::kNotHandled;
    }
};

TEST(Reflection, WindowReflectsOnlyToChildrenThatAskAndOnlyWhatTheyHandle) {
    Parent parent;
    // Parent and button are both visible because the draw check depends on the system really
    // painting them.
    ASSERT_TRUE(parent.Create(nullptr, L"parent", WS_POPUP | WS_VISIBLE, 0, RECT{0, 0, 300, 200}));
    // BS_OWNERDRAW makes the system send WM_DRAWITEM to the parent whenever this button needs
    // drawing.
    HWND drawn = ::CreateWindowExW(0, L"BUTTON", L"x", WS_CHILD | WS_VISIBLE | BS_OWNERDRAW, 10, 10, 80, 30,
                                   parent.hwnd(), reinterpret_cast<HMENU>(301), nullptr, nullptr);
    HWND plain = ::CreateWindowExW(0, L"STATIC", L"plain", WS_CHILD | WS_VISIBLE, 10, 50, 80, 20,
                                   parent.hwnd(), reinterpret_cast<HMENU>(302), nullptr, nullptr);
    SelfDrawn self;
    // The second argument asks for reflection; the plain STATIC has no such subclass and serves as
    // the comparison.
    ASSERT_TRUE(self.Attach(drawn, true));
    ::InvalidateRect(drawn, nullptr, TRUE);
    ::UpdateWindow(drawn);
    tk_test::Pump();
    // Compared with zero, not an exact number, because the button may be painted more than once.
    EXPECT_GT(self.draws, 0); // the system's WM_DRAWITEM to the parent came back to the button
    EXPECT_EQ(parent.parent_saw_draw, 0);

    // Colour messages carry a DC in wParam, and default processing sets colours in it, so a real
    // one is needed.
    tk::WindowDc dc(parent.hwnd());
    // A child without reflection keeps the default colours.
    const LRESULT plain_brush =
        ::SendMessageW(parent.hwnd(), WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc.get()),
                       reinterpret_cast<LPARAM>(plain));
    // This default brush is the reference for the later checks, so it must not be zero, or a lost
    // result would look the same.
    EXPECT_NE(plain_brush, 0);
    // A reflecting child that leaves the message alone gets the same default, not a zero.
    EXPECT_EQ(::SendMessageW(parent.hwnd(), WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc.get()),
                             reinterpret_cast<LPARAM>(drawn)),
              plain_brush);
    // One that handles it decides.
    self.brush = static_cast<HBRUSH>(::GetStockObject(BLACK_BRUSH));
    // The child is a BUTTON although the message is for static controls; SelfDrawn answers both
    // colour messages alike, and lParam alone picks the child.
    EXPECT_EQ(::SendMessageW(parent.hwnd(), WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc.get()),
                             reinterpret_cast<LPARAM>(drawn)),
              reinterpret_cast<LRESULT>(self.brush));
    // After the subclass is gone nothing is reflected any more.
    self.Detach();
    EXPECT_FALSE(tk::WantsReflection(drawn));
    // self.brush is still set, so getting the default brush back proves that the detached object
    // is no longer asked.
    EXPECT_EQ(::SendMessageW(parent.hwnd(), WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc.get()),
                             reinterpret_cast<LPARAM>(drawn)),
              plain_brush);
}

// The template must contain the control IDC_TK_DRAWN, which the test below looks up once the
// dialog exists.
class TestDialog : public tk::Dialog {
  public:
    TestDialog() : tk::Dialog(IDD_TK_TEST) {}
};

// A dialog procedure returns the brush directly for colour messages, but for most others it
// returns TRUE and leaves the real result in DWLP_MSGRESULT. The test sends one message of each
// sort and compares what SendMessageW finally yields.
TEST(Reflection, DialogReturnsReflectedResultsTheWayEachMessageNeeds) {
    TestDialog dialog;
    ASSERT_TRUE(dialog.Create(nullptr));
    SelfDrawn self;
    // Attached after Create because the control does not exist earlier. `self` is declared after
    // the dialog and is therefore destroyed before it.
    ASSERT_TRUE(self.Attach(dialog.Item(IDC_TK_DRAWN), true));
    // A stock brush belongs to the system and needs no deletion.
    self.brush = static_cast<HBRUSH>(::GetStockObject(GRAY_BRUSH));
    // 77 differs from both 0 and TRUE, so a bare "handled" flag cannot pass for the control's own
    // result.
    self.notify_result = 77;
    tk::WindowDc dc(dialog.hwnd());
    // Colour messages return the brush itself...
    EXPECT_EQ(::SendMessageW(dialog.hwnd(), WM_CTLCOLORBTN, reinterpret_cast<WPARAM>(dc.get()),
                             reinterpret_cast<LPARAM>(self.hwnd())),
              reinterpret_cast<LRESULT>(self.brush));
    // ...other results travel through DWLP_MSGRESULT and still reach the sender.
    NMHDR header{self.hwnd(), IDC_TK_DRAWN, NM_CUSTOMDRAW};
    EXPECT_EQ(::SendMessageW(dialog.hwnd(), WM_NOTIFY, IDC_TK_DRAWN, reinterpret_cast<LPARAM>(&header)), 77);
    self.notify_result = 0;
    // With notify_result at 0 the control declines, and the sender must get 0, not the 77 of the
    // previous call.
    EXPECT_EQ(::SendMessageW(dialog.hwnd(), WM_NOTIFY, IDC_TK_DRAWN, reinterpret_cast<LPARAM>(&header)), 0);
}

} // namespace
