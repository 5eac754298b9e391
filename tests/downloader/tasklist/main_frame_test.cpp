// The skinned frame of the main window: the window region cut by the key colour, the painted
// cache with its corner pixels, the title buttons' cells and the drag area.
#include "downloader/tasklist/main_frame.h"

#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

#include "common/graphics.h"
#include "downloader/tasklist/frame_region.h"
#include "downloader/tasklist/frame_region_win.h"
#include "toolkit/window.h"

using pd::CreateFrameRegion;
using pd::MainFrame;

namespace {

constexpr uint32_t K = pd::kFrameKeyColour;

TEST(TaskListFrameRegionWin, RegionHoldsExactlyTheNonKeyPixelsAcrossBatches) {
    // A checkered pattern of 1-pixel runs: 100 x 90 pixels, 4500 rectangles, three batches.
    const int w = 100, h = 90;
    // Pixels with an even x + y are opaque and the rest are key, so no run is longer than one
    // pixel. Each row gives 50 rectangles, and 4500 in all split into batches of 2000, 2000 and
    // 500.
    std::vector<uint32_t> px(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            px[static_cast<size_t>(y) * w + x] = ((x + y) % 2) ? K : 0xFF102030u;
    HRGN region = CreateFrameRegion(px.data(), w, h, w * 4);
    ASSERT_TRUE(region);
    // Checking each pixel also covers the joins between batches: the first 2000 rectangles fill
    // rows 0 to 39, so the second batch starts at row 40.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            ASSERT_EQ(::PtInRegion(region, x, y) != FALSE, ((x + y) % 2) == 0) << x << "," << y;
    EXPECT_FALSE(::PtInRegion(region, w, 0));
    ::DeleteObject(region);

    // With nothing but key colour there is no rectangle to build from, and the result is null
    // rather than an empty region.
    std::vector<uint32_t> allKey(16, K);
    EXPECT_EQ(CreateFrameRegion(allKey.data(), 4, 4, 16), nullptr);
    EXPECT_EQ(CreateFrameRegion(static_cast<const void*>(nullptr), 4, 4, 16), nullptr);
}

// Gives the frame first go at a message and falls back to the window's own handling when the
// frame's result tests false. WM_CLOSE is counted and goes no further, so the window outlives a
// click on the close button.
class FrameHost : public tk::Window {
  public:
    MainFrame frame;
    int closeRequests = 0;

  protected:
    tk::MsgResult OnMessage(UINT message, WPARAM wp, LPARAM lp) override {
        if (message == WM_CLOSE) {
            closeRequests++;
            return 0;
        }
        if (tk::MsgResult framed = frame.OnMessage(hwnd(), message, wp, lp))
            return framed;
        return tk::Window::OnMessage(message, wp, lp);
    }
};

// Memory bitmap of exactly the window's size, 595 x 398, which SetUp must keep to. It owns raw GDI
// handles and must not be copied, or they would be released twice.
struct Capture {
    HDC dc;
    HBITMAP bitmap;
    HGDIOBJ old;
    uint32_t* bits = nullptr;
    Capture() {
        BITMAPINFO bi{};
        // The negative height puts the top row first, as At expects.
        bi.bmiHeader = {sizeof(BITMAPINFOHEADER), 595, -398, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
        void* p = nullptr;
        dc = ::CreateCompatibleDC(nullptr);
        bitmap = ::CreateDIBSection(dc, &bi, DIB_RGB_COLORS, &p, nullptr, 0);
        bits = static_cast<uint32_t*>(p);
        old = ::SelectObject(dc, bitmap);
    }
    // The old bitmap goes back first, because a bitmap still selected into a DC cannot be deleted.
    ~Capture() {
        ::SelectObject(dc, old);
        ::DeleteObject(bitmap);
        ::DeleteDC(dc);
    }
    // Drops the top byte, so colours compare as 0xRRGGBB whatever the alpha.
    uint32_t At(int x, int y) const { return bits[y * 595 + x] & 0xFFFFFF; }
    // Right and bottom are exclusive. Rows above the window are skipped, but the other three sides
    // must lie within the bitmap.
    bool Same(const Capture& o, const RECT& r) const {
        for (int y = std::max<LONG>(r.top, 0); y < r.bottom; ++y)
            for (int x = r.left; x < r.right; ++x)
                if (At(x, y) != o.At(x, y))
                    return false;
        return true;
    }
};

class MainFrameTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { ASSERT_TRUE(om::graphics().load()); }
    void SetUp() override {
        // Loaded before the window exists, so the skin is there for whatever messages creation
        // sends.
        host_.frame.LoadSkin();
        ASSERT_TRUE(host_.Create(nullptr, L"frame", WS_POPUP, 0, RECT{100, 100, 100 + 595, 100 + 398}));
    }
    // Passes a memory DC in the wParam of WM_PAINT, so the frame draws into the bitmap instead of
    // the screen.
    std::unique_ptr<Capture> Shot() {
        auto c = std::make_unique<Capture>();
        ::SendMessageW(host_.hwnd(), WM_PAINT, reinterpret_cast<WPARAM>(c->dc), 0);
        return c;
    }
    // Takes client coordinates, as mouse messages do; WM_NCHITTEST needs screen ones and is sent
    // separately.
    void Send(UINT message, int x, int y) { ::SendMessageW(host_.hwnd(), message, 0, MAKELPARAM(x, y)); }
    FrameHost host_;
};

TEST_F(MainFrameTest, RegionCutsTheCornersAndCachePaintsTheFrame) {
    auto shot = Shot();
    ASSERT_TRUE(host_.frame.HasCache());
    // GetWindowRgn copies into a region that must already exist, and returns ERROR if the window
    // has none. The copy is the test's to delete.
    HRGN region = ::CreateRectRgn(0, 0, 0, 0);
    ASSERT_NE(::GetWindowRgn(host_.hwnd(), region), ERROR) << "the frame's key-colour corners make a region";
    EXPECT_FALSE(::PtInRegion(region, 0, 0));
    EXPECT_FALSE(::PtInRegion(region, 594, 0));
    EXPECT_FALSE(::PtInRegion(region, 0, 397));
    EXPECT_FALSE(::PtInRegion(region, 594, 397));
    EXPECT_TRUE(::PtInRegion(region, 297, 200));
    EXPECT_TRUE(::PtInRegion(region, 10, 10));
    ::DeleteObject(region);
    for (POINT p : {POINT{1, 2}, POINT{2, 1}, POINT{2, 2}, POINT{1, 3}, POINT{3, 1}})
        EXPECT_EQ(shot->At(p.x, p.y), 0x4D80A8u) << p.x << "," << p.y; // (77, 128, 168)
    EXPECT_EQ(shot->At(594, 21), 0x4D80A8u);
    EXPECT_EQ(shot->At(594, 22), 0x4D80A8u);
    const RECT close = host_.frame.closeRect(), minimise = host_.frame.minimiseRect();
    EXPECT_EQ(close.left, 550);
    EXPECT_EQ(minimise.left, 523);
    EXPECT_EQ(host_.frame.titleButtonArea().right, 595);
}

TEST_F(MainFrameTest, TitleButtonsShowHoverAndPressedCells) {
    auto normal = Shot();
    const RECT close = host_.frame.closeRect(), minimise = host_.frame.minimiseRect();
    // x = 570 falls in the close button, which starts at 550; x = 530 falls in the minimise
    // button, which starts at 523.
    Send(WM_MOUSEMOVE, 570, 10);
    auto closeHover = Shot();
    EXPECT_FALSE(closeHover->Same(*normal, close));
    EXPECT_TRUE(closeHover->Same(*normal, minimise));
    Send(WM_LBUTTONDOWN, 570, 10);
    auto closePressed = Shot();
    EXPECT_FALSE(closePressed->Same(*closeHover, close));
    EXPECT_FALSE(closePressed->Same(*normal, close));
    Send(WM_MOUSEMOVE, 530, 10); // pressed: the looks stay
    EXPECT_TRUE(Shot()->Same(*closePressed, RECT{minimise.left, 0, close.right, 24}));
    Send(WM_LBUTTONUP, 570, 10);
    // The release is over the button that was pressed, so it counts as a click although the
    // pointer had moved to the other button in between.
    EXPECT_EQ(host_.closeRequests, 1);
    Send(WM_MOUSEMOVE, 530, 10);
    auto minimiseHover = Shot();
    EXPECT_FALSE(minimiseHover->Same(*normal, minimise));
    EXPECT_TRUE(minimiseHover->Same(*normal, close));
    Send(WM_LBUTTONDOWN, 530, 10);
    auto minimisePressed = Shot();
    EXPECT_FALSE(minimisePressed->Same(*minimiseHover, minimise));
    ::SendMessageW(host_.hwnd(), WM_MOUSELEAVE, 0, 0);
    // No button-up was sent: leaving the window is enough to clear the pressed look.
    EXPECT_TRUE(Shot()->Same(*normal, RECT{minimise.left, 0, close.right, 24}));
}

TEST_F(MainFrameTest, DraggedBySurfaceLeftOfTheTitleButtons) {
    Shot();
    // Hit testing works in screen coordinates, and the window's origin is at (100, 100).
    auto hit = [&](int x, int y) {
        return ::SendMessageW(host_.hwnd(), WM_NCHITTEST, 0, MAKELPARAM(100 + x, 100 + y));
    };
    EXPECT_EQ(hit(10, 10), HTCAPTION);
    EXPECT_EQ(hit(300, 380), HTCAPTION);
    // The drag area ends at x = 523 inclusive. The limit is not confined to the title row: (580,
    // 300), far below the buttons, is client area too.
    EXPECT_EQ(hit(523, 10), HTCAPTION);
    EXPECT_EQ(hit(524, 10), HTCLIENT);
    EXPECT_EQ(hit(580, 300), HTCLIENT);
}

TEST_F(MainFrameTest, SizePlacesTheChildrenItWasGiven) {
    HWND list =
        ::CreateWindowExW(0, L"STATIC", L"", WS_CHILD, 0, 0, 10, 10, host_.hwnd(), nullptr, nullptr, nullptr);
    HWND strip =
        ::CreateWindowExW(0, L"STATIC", L"", WS_CHILD, 0, 0, 10, 10, host_.hwnd(), nullptr, nullptr, nullptr);
    // The children must be known before the resize. The height then goes from 398 to 400, because
    // setting an unchanged size would send no WM_SIZE.
    host_.frame.SetChildren(list, strip);
    ::SetWindowPos(host_.hwnd(), nullptr, 0, 0, 595, 400, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    const MainFrame::Layout expected = MainFrame::ComputeLayout(RECT{0, 0, 595, 400});
    for (auto [child, want] : {std::pair{list, expected.list}, std::pair{strip, expected.strip}}) {
        // GetWindowRect gives screen coordinates; the rectangle is mapped as two points into the
        // host's client area, where the layout is expressed.
        RECT r{};
        ::GetWindowRect(child, &r);
        ::MapWindowPoints(nullptr, host_.hwnd(), reinterpret_cast<POINT*>(&r), 2);
        EXPECT_TRUE(::EqualRect(&r, &want)) << r.left << "," << r.top << "," << r.right << "," << r.bottom;
    }
}

TEST(TaskListMainLayout, ListAndStripPlaces) {
    const MainFrame::Layout l = MainFrame::ComputeLayout(RECT{0, 0, 595, 398});
    EXPECT_EQ(l.list.left, 3);
    EXPECT_EQ(l.list.top, 54);
    EXPECT_EQ(l.list.right, 593);
    EXPECT_EQ(l.list.bottom, 368);
    // The strip starts where the list ends, leaving it 398 - 368 = 30 rows.
    EXPECT_EQ(l.strip.top, 368);
    EXPECT_EQ(l.strip.bottom, 398);
    EXPECT_EQ(l.strip.right, 595);
    // Differs from the strip's own height of 30, so the two rectangles are not interchangeable.
    EXPECT_EQ(l.stripLayout.bottom, 40);
}

} // namespace
