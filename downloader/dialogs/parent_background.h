// Paints what the parent window shows behind a child into the child's device context: the parent
// paints itself into the DC given with its paint message, and the origin is moved so that the part
// behind `area` (child client coordinates) lands on `area`. The task list and the menu strip draw
// their skinned surroundings this way.
#pragma once

#include <windows.h>

namespace pd {

void PaintParentBackground(HWND child, HDC dc, const RECT& area);

} // namespace pd
