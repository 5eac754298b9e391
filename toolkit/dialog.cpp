/*
 * Connects dialog templates to C++ objects through one static dialog procedure, which finds the
 * object in the window's DWLP_USER slot. WM_INITDIALOG brings the object's pointer and binds the
 * two; WM_NCDESTROY unbinds them and makes the final call. In between, Dispatch offers messages to
 * the virtual handler, supplies default behaviour, and converts plain results to the dialog
 * procedure convention. A modeless dialog also joins its thread's message loop as a filter, so
 * that loop must be registered before Create.
 */
#include "toolkit/dialog.h"

#include <utility>

#include "toolkit/reflect.h"

namespace tk {
namespace {
bool IsReflected(UINT message) noexcept {
    return message >= kReflectBase && message < kReflectBase + WM_USER;
}

// Messages whose result a dialog procedure returns directly; every other result goes through
// DWLP_MSGRESULT.
bool ReturnsDirectly(UINT message) noexcept {
    switch (message) {
    case WM_INITDIALOG:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORDLG:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORMSGBOX:
    case WM_CTLCOLORSCROLLBAR:
    case WM_CTLCOLORSTATIC:
    case WM_COMPAREITEM:
    case WM_VKEYTOITEM:
    case WM_CHARTOITEM:
    case WM_QUERYDRAGICON:
        return true;
    default:
        return false;
    }
}
} // namespace

Dialog::Dialog(UINT template_id, HINSTANCE resources) noexcept
    : template_id_(template_id), resources_(resources ? resources : ThisModule()) {}

Dialog::~Dialog() {
    // A modal window is destroyed by DialogBoxParamW itself. The derived part is already gone
    // here, so messages sent during this call reach Dialog's own virtual methods.
    if (hwnd_ && !modal_)
        ::DestroyWindow(hwnd_);
}

INT_PTR Dialog::DoModal(HWND owner) {
    if (hwnd_)
        return -1;
    // Set before the call because a WM_INITDIALOG handler may already call EndDialog, which
    // chooses its path by this flag.
    modal_ = true;
    return ::DialogBoxParamW(resources_, MAKEINTRESOURCEW(template_id_), owner, &Dialog::StaticProc,
                             reinterpret_cast<LPARAM>(this));
}

HWND Dialog::Create(HWND owner) {
    if (hwnd_)
        return nullptr;
    modal_ = false;
    ::CreateDialogParamW(resources_, MAKEINTRESOURCEW(template_id_), owner, &Dialog::StaticProc,
                         reinterpret_cast<LPARAM>(this));
    // StaticProc sets hwnd_ during creation and clears it again if the window is destroyed there,
    // so it shows whether a live dialog remains.
    if (hwnd_) {
        // Tab, arrows, Enter and Esc only work in a modeless dialog when the loop asks it first.
        loop_ = Module().GetMessageLoop();
        if (loop_)
            loop_->AddMessageFilter(this);
    }
    return hwnd_;
}

void Dialog::EndDialog(INT_PTR result) noexcept {
    if (!hwnd_)
        return;
    // The system's EndDialog only asks the modal loop to finish, so the window outlives the call.
    // DestroyWindow works at once: hwnd_ is null when it returns.
    if (modal_) {
        ::EndDialog(hwnd_, result);
    } else {
        ::DestroyWindow(hwnd_);
    }
}

std::wstring Dialog::ItemText(int id) const {
    HWND item = Item(id);
    if (!item)
        return {};
    // The extra character holds the terminator, and the resize trims to what was really copied.
    // For a two-character text the buffer has 3 and ends at 2.
    std::wstring text(static_cast<size_t>(::GetWindowTextLengthW(item)) + 1, L'\0');
    text.resize(static_cast<size_t>(::GetWindowTextW(item, text.data(), static_cast<int>(text.size()))));
    return text;
}

void Dialog::SetItemText(int id, const wchar_t* text) const noexcept {
    ::SetDlgItemTextW(hwnd_, id, text);
}

Dialog* Dialog::FromHandle(HWND window) noexcept {
    // DWLP_USER holds a Dialog pointer only in windows that use this procedure, so that is checked
    // before the slot is read.
    if (!window ||
        reinterpret_cast<DLGPROC>(::GetWindowLongPtrW(window, DWLP_DLGPROC)) != &Dialog::StaticProc) {
        return nullptr;
    }
    return reinterpret_cast<Dialog*>(::GetWindowLongPtrW(window, DWLP_USER));
}

MsgResult Dialog::OnMessage(UINT, WPARAM, LPARAM) {
    return kNotHandled;
}

void Dialog::OnFinalMessage(HWND) {}

bool Dialog::PreTranslateMessage(MSG& msg) {
    // IsDialogMessageW dispatches what it handles, so on true the loop must not dispatch the
    // message again.
    return hwnd_ && ::IsDialogMessageW(hwnd_, &msg);
}

INT_PTR Dialog::Dispatch(UINT message, WPARAM wp, LPARAM lp) {
    MsgResult r = OnMessage(message, wp, lp);
    if (!r) {
        if (message == WM_INITDIALOG)
            return TRUE; // let the system focus the first control
        // The low word is the control id and the high word the notification code. An unhandled
        // Cancel click therefore makes DoModal return IDCANCEL.
        if (message == WM_COMMAND && (LOWORD(wp) == IDOK || LOWORD(wp) == IDCANCEL) &&
            HIWORD(wp) == BN_CLICKED) {
            EndDialog(LOWORD(wp));
            return TRUE;
        }
        LRESULT reflected = 0;
        if (!ReflectToChild(hwnd_, message, wp, lp, reflected))
            return FALSE;
        r = reflected;
    }
    if (IsReflected(message))
        detail::MarkReflectedHandled();
    // For these messages the system takes the return value itself as the result. For others TRUE
    // means handled, and the sender gets the stored value, such as the 1234 in the tests.
    if (ReturnsDirectly(message))
        return static_cast<INT_PTR>(*r);
    ::SetWindowLongPtrW(hwnd_, DWLP_MSGRESULT, static_cast<LONG_PTR>(*r));
    return TRUE;
}

INT_PTR CALLBACK Dialog::StaticProc(HWND window, UINT message, WPARAM wp, LPARAM lp) noexcept {
    Dialog* self = nullptr;
    if (message == WM_INITDIALOG) {
        self = reinterpret_cast<Dialog*>(lp);
        // Bound before Dispatch so that the WM_INITDIALOG handler can already use hwnd() and the
        // item methods.
        self->hwnd_ = window;
        ::SetWindowLongPtrW(window, DWLP_USER, reinterpret_cast<LONG_PTR>(self));
    } else {
        self = reinterpret_cast<Dialog*>(::GetWindowLongPtrW(window, DWLP_USER));
    }
    // WM_SETFONT and the creation messages come before WM_INITDIALOG.
    if (!self)
        return FALSE;

    INT_PTR result = FALSE;
    try {
        result = self->Dispatch(message, wp, lp);
    } catch (...) {
        // No exception may unwind through the system's frames.
        result = FALSE;
    }
    // This is the window's last message. The handler has seen it by now, and the slot and hwnd_
    // are cleared before OnFinalMessage, which therefore finds the object unbound.
    if (message == WM_NCDESTROY) {
        ::SetWindowLongPtrW(window, DWLP_USER, 0);
        EnableReflection(window, false);
        if (self->loop_) {
            // The loop this dialog joined may be gone; only a loop still registered is touched.
            if (Module().GetMessageLoop() == self->loop_)
                self->loop_->RemoveMessageFilter(self);
            self->loop_ = nullptr;
        }
        self->hwnd_ = nullptr;
        try {
            self->OnFinalMessage(window);
        } catch (...) {
        }
    }
    return result;
}

} // namespace tk
