// The screen as the user sees it, read back into pixels, and the colour tests the end-to-end
// tests sample those pixels with.
#pragma once
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "toolkit/handles.h"

namespace pdtest {

// A rectangle of the screen, row by row from the top, each pixel 0xRRGGBB.
inline std::vector<uint32_t> CaptureScreen(const RECT& r) {
    const int w = r.right - r.left, h = r.bottom - r.top;
    tk::WindowDc screen(nullptr);
    tk::UniqueDc memory(::CreateCompatibleDC(screen.get()));
    BITMAPINFO bi{};
    bi.bmiHeader = {sizeof(BITMAPINFOHEADER), w, -h, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    void* bits = nullptr;
    tk::UniqueBitmap dib(::CreateDIBSection(screen.get(), &bi, DIB_RGB_COLORS, &bits, nullptr, 0));
    tk::SelectObjectScope select(memory.get(), dib.get());
    ::BitBlt(memory.get(), 0, 0, w, h, screen.get(), r.left, r.top, SRCCOPY);
    ::GdiFlush();
    const auto* p = static_cast<const uint32_t*>(bits);
    std::vector<uint32_t> px(p, p + static_cast<size_t>(w) * h);
    for (auto& c : px)
        c &= 0xFFFFFF;
    return px;
}

// 0xRRGGBB of a COLORREF (which holds 0x00BBGGRR).
inline uint32_t Rgb(COLORREF colour) {
    return (GetRValue(colour) << 16) | (GetGValue(colour) << 8) | GetBValue(colour);
}

// Pixels far bluer than red: link texts and ticked boxes, never pale surfaces.
inline bool IsBluish(uint32_t rgb) {
    return static_cast<int>(rgb & 0xFF) - static_cast<int>((rgb >> 16) & 0xFF) > 60;
}

inline int CountBluish(const std::vector<uint32_t>& px) {
    return static_cast<int>(std::count_if(px.begin(), px.end(), IsBluish));
}

} // namespace pdtest
