// Window handles on the wire are 32-bit; on 64-bit Windows a handle's upper half is the sign
// extension of its lower half, so the conversion back sign-extends.
#pragma once
#include <windows.h>

#include <cstdint>

namespace pixmend {

inline HWND HwndFromWire(std::uint32_t value) {
    return reinterpret_cast<HWND>(static_cast<LONG_PTR>(static_cast<std::int32_t>(value)));
}
inline std::uint32_t WireFromHwnd(HWND window) {
    return static_cast<std::uint32_t>(reinterpret_cast<ULONG_PTR>(window));
}

} // namespace pixmend
