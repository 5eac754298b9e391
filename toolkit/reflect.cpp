#include "toolkit/reflect.h"

#include <utility>

#include "toolkit/message.h"

extern "C" IMAGE_DOS_HEADER __ImageBase;

namespace tk {
namespace {
constexpr wchar_t kReflectProp[] = L"tk.reflect";
thread_local bool g_reflected_handled = false;
} // namespace

HINSTANCE ThisModule() noexcept {
    return reinterpret_cast<HINSTANCE>(&__ImageBase);
}

HWND ReflectionTarget(HWND parent, UINT message, WPARAM wp, LPARAM lp) noexcept {
    switch (message) {
    case WM_DRAWITEM: {
        const auto* d = reinterpret_cast<const DRAWITEMSTRUCT*>(lp);
        return d && d->CtlType != ODT_MENU ? d->hwndItem : nullptr;
    }
    case WM_MEASUREITEM: {
        // The struct has no window; the id in wParam is the child's (0 for menus).
        const auto* m = reinterpret_cast<const MEASUREITEMSTRUCT*>(lp);
        if (!m || m->CtlType == ODT_MENU || wp == 0)
            return nullptr;
        return ::GetDlgItem(parent, static_cast<int>(wp));
    }
    case WM_COMPAREITEM: {
        const auto* c = reinterpret_cast<const COMPAREITEMSTRUCT*>(lp);
        return c ? c->hwndItem : nullptr;
    }
    case WM_DELETEITEM: {
        const auto* d = reinterpret_cast<const DELETEITEMSTRUCT*>(lp);
        return d ? d->hwndItem : nullptr;
    }
    case WM_NOTIFY: {
        const auto* h = reinterpret_cast<const NMHDR*>(lp);
        return h ? h->hwndFrom : nullptr;
    }
    case WM_PARENTNOTIFY:
        // Only creation and destruction carry the child's window; the mouse variants carry a point.
        return LOWORD(wp) == WM_CREATE || LOWORD(wp) == WM_DESTROY ? reinterpret_cast<HWND>(lp) : nullptr;
    case WM_COMMAND: // lParam 0: a menu or an accelerator
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORDLG:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORMSGBOX:
    case WM_CTLCOLORSCROLLBAR:
    case WM_CTLCOLORSTATIC:
    case WM_HSCROLL: // lParam 0: the window's own scroll bar
    case WM_VSCROLL:
    case WM_VKEYTOITEM:
    case WM_CHARTOITEM:
        return reinterpret_cast<HWND>(lp);
    default:
        return nullptr;
    }
}

void EnableReflection(HWND child, bool enable) noexcept {
    if (enable) {
        ::SetPropW(child, kReflectProp, reinterpret_cast<HANDLE>(1));
    } else {
        ::RemovePropW(child, kReflectProp);
    }
}

bool WantsReflection(HWND child) noexcept {
    return ::GetPropW(child, kReflectProp) != nullptr;
}

bool ReflectToChild(HWND parent, UINT message, WPARAM wp, LPARAM lp, LRESULT& result) noexcept {
    HWND child = ReflectionTarget(parent, message, wp, lp);
    // A child of another thread would not tell us whether it handled the message.
    if (!child || child == parent || !::IsWindow(child) || !WantsReflection(child) ||
        ::GetWindowThreadProcessId(child, nullptr) != ::GetCurrentThreadId()) {
        return false;
    }
    const bool outer = std::exchange(g_reflected_handled, false);
    const LRESULT r = ::SendMessageW(child, Reflected(message), wp, lp);
    const bool handled = std::exchange(g_reflected_handled, outer);
    if (handled)
        result = r;
    return handled;
}

namespace detail {
void MarkReflectedHandled() noexcept {
    g_reflected_handled = true;
}
} // namespace detail

} // namespace tk
