// The task list's painting resources: the row skin and fonts, made once and kept for the life of
// the process, an off-screen 32-bit surface, and file icons blended with their alpha.
#pragma once

#include <windows.h>

#include <cstdint>

#include "downloader/tasklist/skin.h"

namespace pd {

// A 32-bit DIB section selected into its own memory DC.
class DibSurface {
  public:
    DibSurface() = default;
    ~DibSurface() { Reset(); }
    DibSurface(const DibSurface&) = delete;
    DibSurface& operator=(const DibSurface&) = delete;

    bool Make(int width, int height) {
        if (dc_ && width == width_ && height == height_)
            return true;
        Reset();
        BITMAPINFO bi{};
        bi.bmiHeader.biSize = sizeof bi.bmiHeader;
        bi.bmiHeader.biWidth = width;
        bi.bmiHeader.biHeight = -height;
        bi.bmiHeader.biPlanes = 1;
        bi.bmiHeader.biBitCount = 32;
        dc_ = ::CreateCompatibleDC(nullptr);
        bitmap_ = dc_ ? ::CreateDIBSection(dc_, &bi, DIB_RGB_COLORS, &bits_, nullptr, 0) : nullptr;
        if (!bitmap_) {
            Reset();
            return false;
        }
        old_ = ::SelectObject(dc_, bitmap_);
        width_ = width;
        height_ = height;
        return true;
    }
    void Reset() {
        if (dc_ && old_)
            ::SelectObject(dc_, old_);
        if (bitmap_)
            ::DeleteObject(bitmap_);
        if (dc_)
            ::DeleteDC(dc_);
        dc_ = nullptr;
        bitmap_ = nullptr;
        old_ = nullptr;
        bits_ = nullptr;
        width_ = height_ = 0;
    }
    HDC dc() const { return dc_; }
    uint32_t* bits() const { return static_cast<uint32_t*>(bits_); }
    int width() const { return width_; }
    int height() const { return height_; }

  private:
    HDC dc_ = nullptr;
    HBITMAP bitmap_ = nullptr;
    HGDIOBJ old_ = nullptr;
    void* bits_ = nullptr;
    int width_ = 0, height_ = 0;
};

// A skin bitmap without any transparent pixel is copied, not blended: the same pixels at a
// fraction of the cost. Others are blended as usual.
struct RowBackground {
    skin::Bitmap bitmap = nullptr;
    DibSurface opaque;
    bool checked = false;

    void Paint(HDC dc, int x, int y, int w, int h);
};

// Draws a 32 x 32 file icon with its alpha; converted once per icon.
void DrawFileIcon(HDC dc, int x, int y, HICON icon);

// Skin and fonts of the list: made once, kept for the life of the process.
struct ListSkin {
    skin::Texture rowBackground = nullptr, rowBackgroundHot = nullptr;
    skin::Texture progressTrack = nullptr, progressFill = nullptr;
    skin::BitmapList buttonImages = nullptr, closeImages = nullptr, stateBadges = nullptr;
    RowBackground rowBitmap, rowBitmapHot; // sized at the first row painted with each
    DibSurface buffer;                     // the off-screen row, reused from row to row
    skin::OwnedBitmap track;               // the progress track at the rows' width
    int trackWidth = -1;
    skin::Bitmap completedBadge = nullptr, closeNormal = nullptr, closeHot = nullptr;
    HFONT nameFont[2][2] = {}; // [selected][completed]
    HFONT doneFont = nullptr, linkFont = nullptr;
    bool loaded = false;
};

// The list's skin and fonts, loaded at the first call.
ListSkin& LoadListSkin();

} // namespace pd
