/*
 * Turns a strip image into a graphics-library image list and alpha-paints single cells from it.
 * Load has to succeed before Draw shows anything; while the list is null, Draw returns at once.
 */
#include "downloader/dialogs/check_images.h"

#include <string>

#include "common/folders.h"
#include "common/graphics.h"

namespace pd {

void CheckImages::Load() {
    if (list_)
        return;
    const std::wstring path =
        om::combine_path(om::get_module_path().c_str(), L"..\\skin\\downloader\\check_standard.png");
    HOMBITMAP strip = path.empty() ? nullptr : om::graphics().load_bitmap_from_file(path.c_str(), 0);
    if (!strip)
        return;
    list_ = om::graphics().create_bitmap_list(strip);
    om::graphics().release_bitmap(strip); // the list keeps its own reference
}

void CheckImages::Release() {
    if (list_)
        om::graphics().release_bitmap_list(static_cast<HOMBITMAPLIST>(list_));
    // The null handle makes a second Release, such as the destructor's, harmless and lets Load run
    // again.
    list_ = nullptr;
}

void CheckImages::Draw(HDC dc, int cell, int x, int y) const {
    if (!list_)
        return;
    // The cell is handed out with a reference of its own, so it is released after painting.
    HOMBITMAP bitmap = om::graphics().get_bitmap_from_list(static_cast<HOMBITMAPLIST>(list_), cell);
    if (!bitmap)
        return;
    OM_BITMAP_INFO info{-1, 0, 0, 0};
    om::graphics().get_bitmap_info(bitmap, &info);
    om::graphics().alpha_paint_bitmap(dc, x, y, info.width, info.height, bitmap, 0, 0, info.width,
                                      info.height, OM_BLEND_PER_PIXEL_ALPHA);
    om::graphics().release_bitmap(bitmap);
}

} // namespace pd
