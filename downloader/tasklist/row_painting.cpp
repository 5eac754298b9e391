/*
 * Prepares the graphics that list rows are painted with and keeps them. Skin images and fonts are
 * loaded at the first request into one static object shared by its callers, and file icons are
 * converted at first use into a static map keyed by icon handle. Icons and row backgrounds both
 * try a copy prepared once, and fall back to an ordinary drawing call when that copy could not be
 * made.
 */
#include "downloader/tasklist/row_painting.h"

#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "toolkit/handles.h"

namespace pd {
namespace {

// A file icon turned once into premultiplied 32-bit pixels, then alpha-blended at each paint.
class IconImage {
  public:
    explicit IconImage(HICON icon) {
        ICONINFO info{};
        if (!icon || !::GetIconInfo(icon, &info))
            return;
        // GetIconInfo creates both bitmaps for the caller to delete, so they get owners before any
        // early return. A monochrome icon has no colour bitmap and ends here, with ready_ still
        // false.
        tk::UniqueBitmap colour(info.hbmColor), mask(info.hbmMask);
        if (!colour || !mask || !surface_.Make(32, 32))
            return;
        BITMAPINFO bi{};
        // The negative height asks for rows from the top down, matching the surface. Colour and
        // mask are read with the same header, so one index means the same pixel in both.
        bi.bmiHeader = {sizeof(BITMAPINFOHEADER), 32, -32, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
        std::vector<uint32_t> maskBits(32 * 32);
        HDC screen = ::GetDC(nullptr);
        const bool ok =
            ::GetDIBits(screen, colour.get(), 0, 32, surface_.bits(), &bi, DIB_RGB_COLORS) == 32 &&
            ::GetDIBits(screen, mask.get(), 0, 32, maskBits.data(), &bi, DIB_RGB_COLORS) == 32;
        ::ReleaseDC(nullptr, screen);
        if (!ok) {
            surface_.Reset();
            return;
        }
        uint32_t* px = surface_.bits();
        // An icon without an alpha channel has a zero top byte in every pixel. The mask then
        // decides: a white mask pixel becomes alpha 0, a black one 255.
        bool hasAlpha = false;
        for (int i = 0; i < 32 * 32; ++i)
            hasAlpha |= (px[i] >> 24) != 0;
        for (int i = 0; i < 32 * 32; ++i) {
            uint32_t a = hasAlpha ? px[i] >> 24 : ((maskBits[i] & 0xFFFFFF) ? 0u : 255u);
            // GdiAlphaBlend expects colours already multiplied by their alpha: a channel of 200 at
            // alpha 128 is stored as 25600 / 255 = 100.
            const uint32_t r = ((px[i] >> 16) & 0xFF) * a / 255, g = ((px[i] >> 8) & 0xFF) * a / 255,
                           b = (px[i] & 0xFF) * a / 255;
            px[i] = (a << 24) | (r << 16) | (g << 8) | b;
        }
        ready_ = true;
    }
    // False when the icon could not be converted; the caller draws it the plain way.
    bool Paint(HDC dc, int x, int y) const {
        if (!ready_)
            return false;
        const BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
        return ::GdiAlphaBlend(dc, x, y, 32, 32, surface_.dc(), 0, 0, 32, 32, blend) != FALSE;
    }

  private:
    DibSurface surface_;
    bool ready_ = false;
};

skin::Texture LoadTexture(const wchar_t* file) {
    skin::Bitmap bitmap = skin::LoadBitmap(file);
    if (!bitmap)
        return nullptr;
    skin::Texture texture = skin::CreateThreeInOneHTexture(bitmap);
    skin::ReleaseBitmap(bitmap);
    return texture;
}

skin::BitmapList LoadList(const wchar_t* file) {
    skin::Bitmap bitmap = skin::LoadBitmap(file);
    if (!bitmap)
        return nullptr;
    // The strip stays loaded with its list, for the life of the process.
    return skin::CreateBitmapList(bitmap);
}

HFONT MakeFont(int height, int weight, bool underline) {
    // The face of the system's GUI font: an empty face may map to one without Chinese glyphs.
    LOGFONTW lf{};
    ::GetObjectW(::GetStockObject(DEFAULT_GUI_FONT), sizeof lf, &lf);
    lf.lfWidth = 0;
    lf.lfItalic = FALSE;
    lf.lfStrikeOut = FALSE;
    // A positive height is the height of the whole character cell; a negative one would set the
    // character height and give larger text.
    lf.lfHeight = height;
    lf.lfWeight = weight;
    lf.lfUnderline = underline ? TRUE : FALSE;
    return ::CreateFontIndirectW(&lf);
}

} // namespace

void RowBackground::Paint(HDC dc, int x, int y, int w, int h) {
    if (!checked) {
        // The answer is kept for good, so a different bitmap assigned later is not examined unless
        // checked is set back to false.
        checked = true;
        const skin::Info info = skin::GetBitmapInfo(bitmap);
        const auto* pixels = static_cast<const uint8_t*>(skin::GetBitmapBuffer(bitmap));
        bool allOpaque = bitmap && info.status == 0 && pixels && info.width > 0 && info.height > 0;
        for (int row = 0; allOpaque && row < info.height; ++row) {
            const uint8_t* p = pixels + static_cast<size_t>(row) * info.stride;
            for (int col = 0; col < info.width; ++col)
                if (p[col * 4 + 3] != 255) {
                    allOpaque = false;
                    break;
                }
        }
        if (allOpaque && opaque.Make(info.width, info.height)) {
            // Rows are copied one at a time because the source stride is in bytes and may include
            // padding, while the 32-bit surface has exactly width pixels per row.
            for (int row = 0; row < info.height; ++row)
                std::memcpy(opaque.bits() + static_cast<size_t>(row) * info.width,
                            pixels + static_cast<size_t>(row) * info.stride,
                            static_cast<size_t>(info.width) * 4);
        } else {
            // An empty surface has a null DC, which sends this and later paints to the blending
            // branch below.
            opaque.Reset();
        }
    }
    if (opaque.dc())
        ::StretchBlt(dc, x, y, w, h, opaque.dc(), 0, 0, opaque.width(), opaque.height(), SRCCOPY);
    else
        skin::AlphaPaint(dc, x, y, w, h, bitmap);
}

void DrawFileIcon(HDC dc, int x, int y, HICON icon) {
    static std::map<HICON, std::unique_ptr<IconImage>> images;
    // A new key starts as a null pointer and is filled once. A failed conversion is stored as
    // well, so later paints go straight to DrawIconEx without trying again.
    auto& image = images[icon];
    if (!image)
        image = std::make_unique<IconImage>(icon);
    if (!image->Paint(dc, x, y))
        ::DrawIconEx(dc, x, y, icon, 32, 32, 0, nullptr, DI_NORMAL);
}

ListSkin& LoadListSkin() {
    static ListSkin s;
    if (s.loaded)
        return s;
    // Set before the loading, so an image that fails to load stays null and is not tried again at
    // the next call.
    s.loaded = true;
    s.rowBackground = LoadTexture(L"..\\skin\\downloader\\1.png");
    s.rowBackgroundHot = LoadTexture(L"..\\skin\\downloader\\2.png");
    s.progressTrack = LoadTexture(L"..\\skin\\downloader\\WhiteProgress.png");
    s.progressFill = LoadTexture(L"..\\skin\\downloader\\BlueProgress.png");
    s.buttonImages = LoadList(L"..\\skin\\downloader\\button.png");
    s.closeImages = LoadList(L"..\\skin\\downloader\\close.png");
    s.stateBadges = LoadList(L"..\\skin\\downloader\\taskstate.png");
    for (int selected = 0; selected < 2; ++selected)
        for (int completed = 0; completed < 2; ++completed)
            s.nameFont[selected][completed] = MakeFont(16, selected ? FW_BOLD : FW_NORMAL, completed != 0);
    s.doneFont = MakeFont(15, FW_BOLD, false);
    s.linkFont = MakeFont(15, 15, true);
    return s;
}

} // namespace pd
