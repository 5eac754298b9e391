// What every message handler of the toolkit returns, and typed helpers that crack parameters.
#pragma once
#include <windows.h>

#include <optional>

namespace tk {

// A value: the message was handled and this is its result. Empty: not handled, so the default
// processing runs (and owner-draw / notification messages are reflected to the child).
using MsgResult = std::optional<LRESULT>;
inline constexpr std::nullopt_t kNotHandled = std::nullopt;

// Client coordinates of mouse messages (signed: they go negative on multiple monitors).
inline POINT PointFromLParam(LPARAM lp) noexcept {
    return POINT{static_cast<short>(LOWORD(lp)), static_cast<short>(HIWORD(lp))};
}
// WM_COMMAND
inline int CommandId(WPARAM wp) noexcept {
    return LOWORD(wp);
}
inline int CommandCode(WPARAM wp) noexcept {
    return HIWORD(wp);
}
inline HWND CommandControl(LPARAM lp) noexcept {
    return reinterpret_cast<HWND>(lp);
}
// WM_NOTIFY
inline NMHDR* NotifyHeader(LPARAM lp) noexcept {
    return reinterpret_cast<NMHDR*>(lp);
}
// WM_SIZE
inline SIZE SizeFromLParam(LPARAM lp) noexcept {
    return SIZE{LOWORD(lp), HIWORD(lp)};
}

// The HINSTANCE of the module (program or DLL) that this code is linked into.
HINSTANCE ThisModule() noexcept;

} // namespace tk
