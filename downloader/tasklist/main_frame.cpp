/*
 * Paints a skinned window from an off-screen picture and turns mouse messages into button looks
 * and window commands. A size message records the client area and marks the picture stale; the
 * next paint at the expected size rebuilds it, cuts the window region from the same frame image
 * and sets the button rectangles that the mouse handlers test. Those handlers redraw a button in
 * the cached picture and invalidate its rectangle, so a later paint brings the change to the
 * screen. The skin has to be loaded before the first build, which draws with whatever images are
 * set by then.
 */
#include "downloader/tasklist/main_frame.h"

#include <windowsx.h>

#include <utility>

#include "downloader/tasklist/frame_region_win.h"

namespace pd {

namespace {

constexpr COLORREF kFrameBlue = RGB(77, 128, 168);
constexpr COLORREF kButtonBack = RGB(211, 230, 250);
constexpr int kMinimiseNormal = 0, kMinimiseHover = 1, kMinimisePressed = 2;
constexpr int kCloseNormal = 12, kCloseHover = 13, kClosePressed = 14;

void Fill(HDC dc, const RECT& r, COLORREF colour) {
    tk::UniqueBrush brush(::CreateSolidBrush(colour));
    ::FillRect(dc, &r, brush.get());
}

bool Inside(const RECT& r, POINT pt) {
    return ::PtInRect(&r, pt) != FALSE;
}

} // namespace

MainFrame::~MainFrame() {
    if (cache_ && cacheOldBitmap_)
        ::SelectObject(cache_.get(), cacheOldBitmap_);
}

// A client area of 595 x 398 at the origin puts the list at 3,54 to 593,368 and the strip at 0,368
// to 595,398, so the two meet without overlapping.
MainFrame::Layout MainFrame::ComputeLayout(const RECT& c) {
    Layout layout;
    layout.list = RECT{c.left + 3, c.top + 54, c.right - 2, c.bottom - 30};
    layout.strip = RECT{c.left, c.bottom - 30, c.right, c.bottom};
    layout.stripLayout = RECT{c.left, c.top, c.right, 40};
    return layout;
}

void MainFrame::LoadSkin() {
    // The strip stays loaded with its list, for the life of the process.
    if (skin::Bitmap cells = skin::LoadBitmap(L"..\\skin\\downloader\\Title_Btn.png"))
        titleCells_ = skin::CreateBitmapList(cells);
    if (skin::Bitmap frame = skin::LoadBitmap(L"..\\skin\\downloader\\NewFrame.png")) {
        frameTexture_ = skin::CreateNineInOneTexture(frame);
        skin::ReleaseBitmap(frame);
    }
    bottomImage_ = skin::LoadBitmap(L"..\\skin\\downloader\\bottom.png");
}

void MainFrame::SetChildren(HWND list, HWND strip) {
    list_ = list;
    strip_ = strip;
}

tk::MsgResult MainFrame::OnMessage(HWND window, UINT message, WPARAM wp, LPARAM lp) {
    switch (message) {
    case WM_ERASEBKGND:
        return 1;
    case WM_PAINT:
        Paint(window, reinterpret_cast<HDC>(wp));
        return 0;
    case WM_SIZE:
        OnSize(LOWORD(lp), HIWORD(lp));
        return 0;
    case WM_NCHITTEST:
        return HitTest(window, lp);
    case WM_MOUSEMOVE:
        OnMouseMove(window, tk::PointFromLParam(lp));
        return 0;
    case WM_MOUSELEAVE:
        OnMouseLeave(window);
        return 0;
    case WM_LBUTTONDOWN:
        OnLButtonDown(window, tk::PointFromLParam(lp));
        return 0;
    case WM_LBUTTONUP:
        OnLButtonUp(window, tk::PointFromLParam(lp));
        return tk::kNotHandled;
    case WM_MOVE:
        moved_ = true;
        return 0;
    default:
        return tk::kNotHandled;
    }
}

void MainFrame::OnSize(int width, int height) {
    client_ = RECT{0, 0, width, height};
    sizeChanged_ = true;
    const Layout layout = ComputeLayout(client_);
    for (auto [child, r] : {std::pair{list_, layout.list}, std::pair{strip_, layout.strip}})
        if (child)
            ::MoveWindow(child, r.left, r.top, r.right - r.left, r.bottom - r.top, TRUE);
}

void MainFrame::BuildCache(HWND window, HDC reference) {
    const int w = client_.right - client_.left, h = client_.bottom - client_.top;
    if (cache_ && cacheOldBitmap_)
        ::SelectObject(cache_.get(), cacheOldBitmap_);
    cacheOldBitmap_ = nullptr;
    cacheBitmap_.reset();
    cache_.reset(::CreateCompatibleDC(reference));
    // The bitmap is made from the reference DC because a new memory DC holds a monochrome bitmap,
    // and one compatible with it would be monochrome too.
    cacheBitmap_.reset(::CreateCompatibleBitmap(reference, w, h));
    // If either object is missing, both go, so cache_ is not left without its bitmap. sizeChanged_
    // is not cleared here, and the next paint tries again.
    if (!cache_ || !cacheBitmap_) {
        cacheBitmap_.reset();
        cache_.reset();
        return;
    }
    cacheOldBitmap_ = ::SelectObject(cache_.get(), cacheBitmap_.get());
    HDC dc = cache_.get();

    if (skin::OwnedBitmap rendered{skin::UpdateTexture(frameTexture_, w, h)}) {
        // This runs in the middle of a paint, so the invalidation below brings a second one. That
        // one finds the cache present and sizeChanged_ clear, and only copies.
        if (HRGN region = CreateFrameRegion(rendered.get())) {
            // The window owns the region from here on.
            if (!::SetWindowRgn(window, region, TRUE))
                ::DeleteObject(region);
            ::InvalidateRect(window, nullptr, FALSE);
        }
        skin::AlphaPaint(dc, 0, 0, w, h, rendered.get());
    }
    const RECT source{0, 0, 593, 217};
    const RECT target{client_.left - 1, client_.top - 1, client_.right - 1, client_.bottom - 1};
    skin::Paint(dc, bottomImage_, target, &source);
    for (POINT p : {POINT{1, 2}, POINT{2, 1}, POINT{2, 2}, POINT{1, 3}, POINT{3, 1}})
        ::SetPixel(dc, p.x, p.y, kFrameBlue);

    const int right = client_.right, top = client_.top;
    // At a width of 595 the close button spans x 550 to 595 and the minimise button 523 to 550.
    // PtInRect leaves out the right edge, so x = 550 belongs to close alone.
    close_ = RECT{right - 45, top - 1, right, top + 24};
    minimise_ = RECT{right - 72, top - 1, right - 45, top + 24};
    titleArea_ = RECT{right - 72, top - 1, right, top + 24};
    // No cell is numbered -1, so neither draw below returns early. With closeCell_ still at 12
    // from the old cache, the new one would get no close button. The null window skips an
    // invalidation the current paint does not need.
    closeCell_ = minimiseCell_ = -1;
    DrawClose(nullptr, kCloseNormal);
    DrawMinimise(nullptr, kMinimiseNormal);
    sizeChanged_ = false;
}

void MainFrame::Paint(HWND window, HDC given) {
    PAINTSTRUCT ps{};
    HDC dc = given ? given : ::BeginPaint(window, &ps);
    if (!dc)
        return;
    // Any other size, such as the 0 x 0 of a minimised window, keeps the existing cache;
    // sizeChanged_ stays set until a paint at full size rebuilds it.
    if (client_.right - client_.left == kWidth && client_.bottom - client_.top == kHeight &&
        (sizeChanged_ || !cache_))
        BuildCache(window, dc);
    if (cache_)
        ::BitBlt(dc, 0, 0, kWidth, kHeight, cache_.get(), 0, 0, SRCCOPY);
    if (!given)
        ::EndPaint(window, &ps);
}

void MainFrame::DrawClose(HWND window, int cell) {
    if (!cache_ || cell == closeCell_)
        return;
    closeCell_ = cell;
    HDC dc = cache_.get();
    // The ground is filled first because the image is blended over it; otherwise the previous look
    // would show through the transparent parts.
    Fill(dc, close_, kButtonBack);
    RECT upper = close_;
    upper.bottom = close_.top + (close_.bottom - close_.top) / 2;
    Fill(dc, upper, kFrameBlue);
    skin::OwnedBitmap image(skin::GetBitmapFromList(titleCells_, cell));
    skin::AlphaPaint(dc, client_.right - 45, client_.top, image.get());
    ::SetPixel(dc, client_.right - 1, client_.top + 21, kFrameBlue);
    ::SetPixel(dc, client_.right - 1, client_.top + 22, kFrameBlue);
    if (window)
        ::InvalidateRect(window, &close_, FALSE);
}

void MainFrame::DrawMinimise(HWND window, int cell) {
    if (!cache_ || cell == minimiseCell_)
        return;
    minimiseCell_ = cell;
    HDC dc = cache_.get();
    Fill(dc, minimise_, kButtonBack);
    skin::OwnedBitmap image(skin::GetBitmapFromList(titleCells_, cell));
    skin::AlphaPaint(dc, client_.right - 73, client_.top, image.get());
    if (window)
        ::InvalidateRect(window, &minimise_, FALSE);
}

// Only x counts. With the window's left edge at 100 and titleArea_.left at 523, screen x 623 still
// drags and 624 is client area, at any height, so the column below the buttons does not drag
// either.
LRESULT MainFrame::HitTest(HWND window, LPARAM lp) const {
    RECT wr{};
    ::GetWindowRect(window, &wr);
    const int x = GET_X_LPARAM(lp);
    return x - wr.left <= titleArea_.left ? HTCAPTION : HTCLIENT;
}

void MainFrame::OnMouseMove(HWND window, POINT pt) {
    // A tracking request ends once the leave message is delivered, so OnMouseLeave clears the flag
    // and the next move asks again. A failed request leaves it false and is retried too.
    if (!tracked_) {
        TRACKMOUSEEVENT tme{sizeof tme, TME_LEAVE | TME_HOVER, window, 500};
        tracked_ = ::TrackMouseEvent(&tme) != FALSE;
    }
    // While the button is held the looks stay frozen, or the first move would replace the pressed
    // cell by the hover one.
    if (pressed_)
        return;
    DrawClose(window, Inside(close_, pt) ? kCloseHover : kCloseNormal);
    DrawMinimise(window, Inside(minimise_, pt) ? kMinimiseHover : kMinimiseNormal);
}

void MainFrame::OnMouseLeave(HWND window) {
    tracked_ = false;
    DrawClose(window, kCloseNormal);
    DrawMinimise(window, kMinimiseNormal);
}

void MainFrame::OnLButtonDown(HWND window, POINT pt) {
    pressed_ = true;
    if (Inside(minimise_, pt))
        DrawMinimise(window, kMinimisePressed);
    else if (Inside(close_, pt))
        DrawClose(window, kClosePressed);
}

void MainFrame::OnLButtonUp(HWND window, POINT pt) {
    if (moved_ && list_) {
        RECT visible{};
        ::GetClientRect(list_, &visible);
        ::InvalidateRect(list_, &visible, FALSE);
        moved_ = false;
    }
    // Cleared before the commands below: WM_CLOSE is sent synchronously and may destroy the
    // window, and no member is touched after that call.
    pressed_ = false;
    if (Inside(minimise_, pt)) {
        ::ShowWindow(window, SW_MINIMIZE);
    } else if (Inside(close_, pt)) {
        ::SendMessageW(window, WM_CLOSE, 0, 0);
    } else {
        ::InvalidateRect(window, &titleArea_, FALSE);
    }
}

} // namespace pd
