/*
 * Puts a virtual OnMessage in front of an existing window's own procedure. Attach registers
 * StaticProc with the object's address as reference data; StaticProc turns that back into the
 * object for each message and hands what OnMessage declines to DefSubclassProc. The tie ends in
 * Detach or at WM_NCDESTROY, whichever comes first, and both leave hwnd_ null.
 */
#include "toolkit/subclass.h"

#include <commctrl.h>

#include <atomic>

#include "toolkit/reflect.h"

namespace tk {
namespace {
// The system tells subclasses apart by procedure and id; StaticProc is shared, so the id separates
// several objects on one window.
std::atomic<UINT_PTR> g_next_id{1};

// Covers 0x2000 to 0x23FF: WM_COMMAND (0x0111) comes back as 0x2111.
bool IsReflected(UINT message) noexcept {
    return message >= kReflectBase && message < kReflectBase + WM_USER;
}
} // namespace

Subclass::Subclass() noexcept : id_(g_next_id.fetch_add(1)) {}

Subclass::~Subclass() {
    Detach();
}

bool Subclass::Attach(HWND window, bool reflect) noexcept {
    if (hwnd_ || !::IsWindow(window))
        return false;
    if (!::SetWindowSubclass(window, &Subclass::StaticProc, id_, reinterpret_cast<DWORD_PTR>(this))) {
        return false;
    }
    hwnd_ = window;
    if (reflect)
        EnableReflection(window, true);
    return true;
}

void Subclass::Detach() noexcept {
    if (!hwnd_)
        return;
    ::RemoveWindowSubclass(hwnd_, &Subclass::StaticProc, id_);
    EnableReflection(hwnd_, false);
    hwnd_ = nullptr;
}

MsgResult Subclass::OnMessage(UINT, WPARAM, LPARAM) {
    return kNotHandled;
}

LRESULT Subclass::DefaultProc(UINT message, WPARAM wp, LPARAM lp) noexcept {
    return ::DefSubclassProc(hwnd_, message, wp, lp);
}

LRESULT CALLBACK Subclass::StaticProc(HWND window, UINT message, WPARAM wp, LPARAM lp, UINT_PTR id,
                                      DWORD_PTR ref) noexcept {
    auto* self = reinterpret_cast<Subclass*>(ref);
    LRESULT result = 0;
    bool handled = false;
    try {
        if (MsgResult r = self->OnMessage(message, wp, lp)) {
            result = *r;
            handled = true;
            if (IsReflected(message))
                detail::MarkReflectedHandled();
        }
    } catch (...) {
        // No exception may unwind through the system's frames.
        handled = true;
    }
    if (!handled)
        result = ::DefSubclassProc(window, message, wp, lp);
    // Comes last, so that OnMessage and the default processing still see this message while
    // attached.
    if (message == WM_NCDESTROY) {
        ::RemoveWindowSubclass(window, &Subclass::StaticProc, id);
        EnableReflection(window, false);
        self->hwnd_ = nullptr;
    }
    return result;
}

} // namespace tk
