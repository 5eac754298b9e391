#include "downloader/tasklist/tip_placement.h"

#include <algorithm>

namespace pd {

namespace {

// The overlap of two rectangles; all zero when they do not overlap, as the system gives it.
ScreenRect Intersect(const ScreenRect& a, const ScreenRect& b) {
    const ScreenRect r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
                       std::min(a.bottom, b.bottom)};
    if (r.left >= r.right || r.top >= r.bottom)
        return {};
    return r;
}

} // namespace

ScreenRect PlaceTip(int screenWidth, int screenHeight, int width, int height, const ScreenRect* taskbar) {
    ScreenRect tip{screenWidth - width, screenHeight - height, screenWidth, screenHeight};
    if (!taskbar)
        return tip;
    const ScreenRect overlap = Intersect(tip, *taskbar);
    if (overlap.Width() != tip.Width()) {
        tip.left -= overlap.Width();
        tip.right -= overlap.Width();
    } else if (overlap.Height() != tip.Height()) {
        tip.top -= overlap.Height();
        tip.bottom -= overlap.Height();
    }
    return tip;
}

} // namespace pd
