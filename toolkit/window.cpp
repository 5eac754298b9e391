#include "toolkit/window.h"

#include <functional>
#include <string>
#include <typeinfo>

#include "toolkit/reflect.h"

namespace tk {
namespace {
constexpr wchar_t kSelfProp[] = L"tk.window";

bool IsReflected(UINT message) noexcept {
    return message >= kReflectBase && message < kReflectBase + WM_USER;
}
} // namespace

Window::~Window() {
    Destroy();
}

const RECT& Window::DefaultRect() noexcept {
    static const RECT rect{CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT};
    return rect;
}

void Window::GetClassInfo(WNDCLASSEXW&) const {}

MsgResult Window::OnMessage(UINT, WPARAM, LPARAM) {
    return kNotHandled;
}

void Window::OnFinalMessage(HWND) {}

HWND Window::Create(HWND parent, const wchar_t* title, DWORD style, DWORD ex_style, const RECT& rect,
                    HMENU menu_or_id) {
    if (hwnd_)
        return nullptr;
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.style = CS_DBLCLKS;
    wc.hInstance = ThisModule();
    wc.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
    // typeid names differ per class and stay the same within one build of the module.
    const std::string raw = typeid(*this).name();
    std::wstring default_name = L"tk.";
    default_name.append(raw.begin(), raw.end());
    // Class names end at 256 characters; long (template) type names are kept unique by a hash.
    if (default_name.size() > 200)
        default_name = L"tk." + std::to_wstring(std::hash<std::string>{}(raw));
    wc.lpszClassName = default_name.c_str();
    GetClassInfo(wc);
    wc.lpfnWndProc = &Window::StaticProc;
    WNDCLASSEXW existing{};
    existing.cbSize = sizeof existing;
    if (!::GetClassInfoExW(wc.hInstance, wc.lpszClassName, &existing) && !::RegisterClassExW(&wc)) {
        return nullptr;
    }
    const bool use_default = rect.left == CW_USEDEFAULT;
    ::CreateWindowExW(ex_style, wc.lpszClassName, title, style, rect.left, rect.top,
                      use_default ? CW_USEDEFAULT : rect.right - rect.left,
                      use_default ? CW_USEDEFAULT : rect.bottom - rect.top, parent, menu_or_id, wc.hInstance,
                      this);
    // hwnd_ was set on WM_NCCREATE; a window that failed later in creation is gone already.
    return hwnd_;
}

void Window::Destroy() noexcept {
    if (hwnd_)
        ::DestroyWindow(hwnd_);
}

Window* Window::FromHandle(HWND window) noexcept {
    // A property rather than the window procedure: subclassing replaces the procedure.
    return window ? static_cast<Window*>(::GetPropW(window, kSelfProp)) : nullptr;
}

LRESULT Window::DefaultProc(UINT message, WPARAM wp, LPARAM lp) noexcept {
    return ::DefWindowProcW(hwnd_, message, wp, lp);
}

LRESULT Window::Dispatch(UINT message, WPARAM wp, LPARAM lp) {
    if (MsgResult r = OnMessage(message, wp, lp)) {
        if (IsReflected(message))
            detail::MarkReflectedHandled();
        return *r;
    }
    LRESULT reflected = 0;
    if (ReflectToChild(hwnd_, message, wp, lp, reflected))
        return reflected;
    return DefaultProc(message, wp, lp);
}

LRESULT CALLBACK Window::StaticProc(HWND window, UINT message, WPARAM wp, LPARAM lp) noexcept {
    Window* self = nullptr;
    if (message == WM_NCCREATE) {
        self = static_cast<Window*>(reinterpret_cast<CREATESTRUCTW*>(lp)->lpCreateParams);
        self->hwnd_ = window;
        ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
        ::SetPropW(window, kSelfProp, self);
    } else {
        self = reinterpret_cast<Window*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    }
    // Messages before WM_NCCREATE (WM_GETMINMAXINFO) and after the unbinding.
    if (!self)
        return ::DefWindowProcW(window, message, wp, lp);

    LRESULT result = 0;
    try {
        result = self->Dispatch(message, wp, lp);
    } catch (...) {
        // No exception may unwind through the system's frames. A failing WM_NCCREATE or WM_CREATE
        // aborts the creation; any other message is simply done.
        result = message == WM_NCCREATE ? FALSE : (message == WM_CREATE ? -1 : 0);
    }
    if (message == WM_NCDESTROY) {
        ::SetWindowLongPtrW(window, GWLP_USERDATA, 0);
        ::RemovePropW(window, kSelfProp);
        EnableReflection(window, false);
        self->hwnd_ = nullptr;
        try {
            self->OnFinalMessage(window);
        } catch (...) {
        }
    }
    return result;
}

} // namespace tk
