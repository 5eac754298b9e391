// Where the completion tip goes: the lower right corner of the screen, just clear of the taskbar
// on whichever edge that sits. Kept free of Windows so the cases can be checked natively.
#pragma once

namespace pd {

struct ScreenRect {
    int left = 0, top = 0, right = 0, bottom = 0;
    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
    friend bool operator==(const ScreenRect&, const ScreenRect&) = default;
};

// The tip's rectangle for a tip of width x height on a screen of screenWidth x screenHeight.
// taskbar: the taskbar's window rectangle when it is visible, else null. The corner rectangle is
// moved left by the width of its overlap with the taskbar when the overlap is narrower than the
// tip, otherwise up by the overlap's height when that is lower than the tip; no overlap, or a
// taskbar covering the whole corner, moves nothing.
ScreenRect PlaceTip(int screenWidth, int screenHeight, int width, int height, const ScreenRect* taskbar);

} // namespace pd
