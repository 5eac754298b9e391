// Window region from a rendered frame bitmap of the graphics library: every pixel that is not
// the key colour (127, 0, 127) belongs to the window.
#pragma once

#include <windows.h>

#include "downloader/tasklist/skin.h"

namespace pd {

// Null when the bitmap's pixels cannot be read (the window keeps its rectangle) or every pixel
// is the key colour. The caller owns the region.
HRGN CreateFrameRegion(skin::Bitmap frame);
// The same from raw 32-bit pixels, top row first.
HRGN CreateFrameRegion(const void* pixels, int width, int height, int stride);

} // namespace pd
