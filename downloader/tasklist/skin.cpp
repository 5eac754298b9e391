/*
 * Loads, cuts, stretches and paints skin images through the graphics library, hiding its handle
 * types behind untyped pointers that are cast back here. A bitmap typically starts in LoadBitmap,
 * becomes a texture or a list of cells, and comes out again as a sized or single bitmap that the
 * paint calls draw. Each wrapper that takes a handle checks it for null first, so a failed load
 * passes through as null and ends in nothing painted.
 */
#include "downloader/tasklist/skin.h"

#include "common/folders.h"
#include "common/graphics.h"

namespace pd::skin {

namespace {
HOMBITMAP B(Bitmap b) {
    return static_cast<HOMBITMAP>(b);
}
} // namespace

std::wstring SkinPath(const wchar_t* relative) {
    // Joined to the program file itself, so ".." drops the file name.
    return om::combine_path(om::get_module_path().c_str(), relative);
}

Bitmap LoadBitmap(const wchar_t* relative) {
    const std::wstring path = SkinPath(relative);
    if (path.empty())
        return nullptr;
    return om::graphics().load_bitmap_from_file(path.c_str(), 0);
}

void ReleaseBitmap(Bitmap bitmap) {
    if (bitmap)
        om::graphics().release_bitmap(B(bitmap));
}

BitmapList CreateBitmapList(Bitmap strip) {
    return strip ? om::graphics().create_bitmap_list(B(strip)) : nullptr;
}

Bitmap GetBitmapFromList(BitmapList list, int index) {
    return list ? om::graphics().get_bitmap_from_list(static_cast<HOMBITMAPLIST>(list), index) : nullptr;
}

Texture CreateThreeInOneHTexture(Bitmap bitmap) {
    return bitmap ? om::graphics().create_three_in_one_h_texture(B(bitmap), 1) : nullptr;
}

Texture CreateNineInOneTexture(Bitmap bitmap) {
    return bitmap ? om::graphics().create_nine_in_one_texture(B(bitmap)) : nullptr;
}

Bitmap UpdateTexture(Texture texture, int width, int height) {
    // A zero or negative size yields null before the library is asked, so callers may pass a
    // computed width unchecked.
    if (!texture || width <= 0 || height <= 0)
        return nullptr;
    return om::graphics().update_texture(static_cast<HOMTEXTURE>(texture), width, height);
}

Info GetBitmapInfo(Bitmap bitmap) {
    Info info;
    if (!bitmap)
        return info;
    // The status starts at -1, so a record the library leaves untouched still reads as not
    // readable, with zero sizes.
    OM_BITMAP_INFO record{-1, 0, 0, 0};
    om::graphics().get_bitmap_info(B(bitmap), &record);
    info.status = record.status;
    info.width = record.width;
    info.height = record.height;
    info.stride = record.stride;
    return info;
}

const void* GetBitmapBuffer(Bitmap bitmap) {
    return bitmap ? om::graphics().get_bitmap_buffer(B(bitmap), 0, 0) : nullptr;
}

void AlphaPaint(HDC dc, int x, int y, int w, int h, Bitmap bitmap) {
    if (!bitmap)
        return;
    // The source rectangle is the whole bitmap, so w and h alone set the scaling.
    const Info info = GetBitmapInfo(bitmap);
    om::graphics().alpha_paint_bitmap(dc, x, y, w, h, B(bitmap), 0, 0, info.width, info.height,
                                      OM_BLEND_PER_PIXEL_ALPHA);
}

void AlphaPaint(HDC dc, int x, int y, Bitmap bitmap) {
    if (!bitmap)
        return;
    const Info info = GetBitmapInfo(bitmap);
    om::graphics().alpha_paint_bitmap(dc, x, y, info.width, info.height, B(bitmap), 0, 0, info.width,
                                      info.height, OM_BLEND_PER_PIXEL_ALPHA);
}

void Paint(HDC dc, Bitmap bitmap, const RECT& target, const RECT* source) {
    if (bitmap)
        om::graphics().paint_bitmap(dc, B(bitmap), &target, source);
}

} // namespace pd::skin
