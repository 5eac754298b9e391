// Reflection of owner-draw and notification messages from a parent back to the child control
// that sent them, so that a control class can draw and answer for itself.
// The child receives kReflectBase + the original message with the original parameters. Only
// children that asked for it (EnableReflection) get reflected messages; the others keep the
// system's default handling.
#pragma once
#include <windows.h>

namespace tk {

inline constexpr UINT kReflectBase = 0x2000; // WM_USER + 0x1C00, the conventional base
inline constexpr UINT Reflected(UINT message) noexcept {
    return kReflectBase + message;
}

// The child a parent's message is about, or null when it has none (menus, accelerators, other
// messages): WM_DRAWITEM, WM_COMPAREITEM, WM_DELETEITEM -> the item's window; WM_MEASUREITEM ->
// the parent's child with the id in wParam; WM_NOTIFY -> hwndFrom; WM_COMMAND, WM_CTLCOLOR*,
// WM_HSCROLL, WM_VSCROLL, WM_VKEYTOITEM, WM_CHARTOITEM -> lParam; WM_PARENTNOTIFY on create or
// destroy -> lParam.
HWND ReflectionTarget(HWND parent, UINT message, WPARAM wp, LPARAM lp) noexcept;

// Marks a child as wanting reflected messages (a window property).
void EnableReflection(HWND child, bool enable) noexcept;
bool WantsReflection(HWND child) noexcept;

// Sends the reflected message to the child when it wants one. True, with the child's result,
// when the child handled it; false when the parent should do its default processing.
bool ReflectToChild(HWND parent, UINT message, WPARAM wp, LPARAM lp, LRESULT& result) noexcept;

namespace detail {
// Set by a toolkit window procedure when it handled a reflected message.
void MarkReflectedHandled() noexcept;
} // namespace detail

} // namespace tk
