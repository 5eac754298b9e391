/*
 * Lends the child's device context to the parent for one WM_PAINT, clipped and with a shifted
 * origin: a child at (10, 50) in its parent gives viewport origin (-10, -50) for an area at (0,
 * 0).
 */
#include "downloader/dialogs/parent_background.h"

#include "toolkit/handles.h"

namespace pd {

void PaintParentBackground(HWND child, HDC dc, const RECT& area) {
    HWND parent = ::GetParent(child);
    if (!parent)
        return;
    POINT inParent{area.left, area.top};
    ::MapWindowPoints(child, parent, &inParent, 1);
    tk::SaveDcScope saved(dc);
    // Taken before the origin is moved, because LPtoDP uses the mapping in force.
    POINT device{area.left, area.top};
    ::LPtoDP(dc, &device, 1);
    ::IntersectClipRect(dc, area.left, area.top, area.right, area.bottom);
    ::SetViewportOrgEx(dc, device.x - inParent.x, device.y - inParent.y, nullptr);
    ::SendMessageW(parent, WM_PAINT, reinterpret_cast<WPARAM>(dc), 0);
}

} // namespace pd
