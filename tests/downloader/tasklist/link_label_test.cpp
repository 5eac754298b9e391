// LinkLabel on a real notify-style static control under wine: cursor, colours, underline,
// centring, the ellipsis of an over-long text, disabling, and clicks that still reach the parent.
#include <windows.h>

#include <gtest/gtest.h>

#include <vector>

#include "downloader/tasklist/link_label.h"
#include "tests/support/wait.h"

using pd::LinkLabel;

namespace {

constexpr int kLabelId = 1044;
constexpr COLORREF kBackground = RGB(255, 255, 255);

// Global because ParentProc is a plain callback with no object to reach; SetUp zeroes it, so each
// test counts from 0.
int g_clicks = 0;

// Stands in for the label's owner: WM_COMMAND carries the control id in the low word of wParam and
// the notification code in the high word, and just the pair for a click on kLabelId is counted.
LRESULT CALLBACK ParentProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
    if (m == WM_COMMAND && LOWORD(wp) == kLabelId && HIWORD(wp) == STN_CLICKED)
        ++g_clicks;
    // A static control asks its parent for its background brush with this message. White has to
    // agree with kBackground, or InkBox would take the bare background for ink.
    if (m == WM_CTLCOLORSTATIC)
        return reinterpret_cast<LRESULT>(::GetStockObject(WHITE_BRUSH));
    return ::DefWindowProcW(w, m, wp, lp);
}

// What the control shows: its client area rendered into a DIB, as RGB values.
class Capture {
  public:
    // Takes the picture either from the label's window DC or by having the label print itself into
    // the bitmap with WM_PRINTCLIENT. The pixels end up in a vector, so the GDI objects are
    // released here and a Capture can outlive the window.
    Capture(HWND label, bool from_screen) {
        RECT rc;
        ::GetClientRect(label, &rc);
        w_ = rc.right;
        h_ = rc.bottom;
        BITMAPINFO bi{};
        bi.bmiHeader.biSize = sizeof bi.bmiHeader;
        bi.bmiHeader.biWidth = w_;
        // A negative height makes the DIB top-down, so row 0 is the top one; with 32 bits per
        // pixel rows have no padding and y * w_ + x finds a pixel.
        bi.bmiHeader.biHeight = -h_;
        bi.bmiHeader.biPlanes = 1;
        bi.bmiHeader.biBitCount = 32;
        HDC mem = ::CreateCompatibleDC(nullptr);
        void* bits = nullptr;
        HBITMAP bmp = ::CreateDIBSection(mem, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
        HGDIOBJ old = ::SelectObject(mem, bmp);
        if (from_screen) {
            HDC dc = ::GetDC(label);
            ::BitBlt(mem, 0, 0, w_, h_, dc, 0, 0, SRCCOPY);
            ::ReleaseDC(label, dc);
        } else {
            // Filled with the background first, so that whatever the control leaves unpainted does
            // not count as ink.
            RECT all{0, 0, w_, h_};
            ::FillRect(mem, &all, static_cast<HBRUSH>(::GetStockObject(WHITE_BRUSH)));
            ::SendMessageW(label, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(mem), PRF_CLIENT);
        }
        ::GdiFlush();
        // The bits belong to the bitmap and must be copied before it is deleted. The flush just
        // above completes batched GDI drawing, which direct reads would otherwise miss.
        const auto* p = static_cast<const uint32_t*>(bits);
        pixels_.assign(p, p + w_ * h_);
        ::SelectObject(mem, old);
        ::DeleteObject(bmp);
        ::DeleteDC(mem);
    }
    COLORREF At(int x, int y) const {
        // A DIB pixel is 0x00RRGGBB but a COLORREF is 0x00BBGGRR, so the channels are swapped:
        // 0x00102030 comes back as 0x00302010.
        const uint32_t v = pixels_[size_t(y * w_ + x)];
        return RGB((v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF);
    }
    int width() const { return w_; }
    int height() const { return h_; }
    // Rows and columns holding a pixel of that colour.
    int CountColour(COLORREF c) const {
        // Adds one for each matching pixel of the client area, so the result is a number of
        // pixels.
        int n = 0;
        for (int y = 0; y < h_; ++y)
            for (int x = 0; x < w_; ++x)
                n += At(x, y) == c;
        return n;
    }
    // Bounding box of every pixel that is not the background.
    RECT InkBox() const {
        // Starts inside out so the first ink pixel sets all four sides. Right and bottom are
        // exclusive: a single pixel at (4, 7) gives {4, 7, 5, 8}. Without any ink right and bottom
        // stay -1.
        RECT r{w_, h_, -1, -1};
        for (int y = 0; y < h_; ++y)
            for (int x = 0; x < w_; ++x)
                if (At(x, y) != kBackground) {
                    r.left = std::min<LONG>(r.left, x);
                    r.top = std::min<LONG>(r.top, y);
                    r.right = std::max<LONG>(r.right, x + 1);
                    r.bottom = std::max<LONG>(r.bottom, y + 1);
                }
        return r;
    }

  private:
    int w_ = 0, h_ = 0;
    std::vector<uint32_t> pixels_;
};

class LinkLabelTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The class stays registered between tests, so later registrations fail; their result is
        // ignored and the window check below decides.
        WNDCLASSW wc{};
        wc.lpfnWndProc = ParentProc;
        wc.hInstance = ::GetModuleHandleW(nullptr);
        wc.lpszClassName = L"LinkLabelTestParent";
        wc.hbrBackground = static_cast<HBRUSH>(::GetStockObject(WHITE_BRUSH));
        ::RegisterClassW(&wc);
        parent_ = ::CreateWindowExW(0, wc.lpszClassName, L"", WS_POPUP | WS_VISIBLE, 100, 100, 300, 80,
                                    nullptr, nullptr, wc.hInstance, nullptr);
        ASSERT_NE(parent_, nullptr);
        g_clicks = 0;
    }
    // Takes the child controls with it. A LinkLabel local to a test body is already gone by then.
    void TearDown() override { ::DestroyWindow(parent_); }

    HWND MakeStatic(const wchar_t* text, int width, int height) {
        // SS_NOTIFY is what makes a static control report clicks to its parent. For a child window
        // the menu argument carries the control id.
        HWND s = ::CreateWindowExW(0, L"STATIC", text, WS_CHILD | WS_VISIBLE | SS_NOTIFY, 10, 10, width,
                                   height, parent_, reinterpret_cast<HMENU>(static_cast<INT_PTR>(kLabelId)),
                                   ::GetModuleHandleW(nullptr), nullptr);
        // EXPECT rather than ASSERT, since gtest's fatal checks need a function returning void.
        EXPECT_NE(s, nullptr);
        return s;
    }

    // Measures in DEFAULT_GUI_FONT; the positions the tests derive from it hold only while the
    // label draws in that same font.
    static SIZE TextSize(HWND w, const wchar_t* text) {
        HDC dc = ::GetDC(w);
        HGDIOBJ old = ::SelectObject(dc, ::GetStockObject(DEFAULT_GUI_FONT));
        SIZE s{};
        ::GetTextExtentPoint32W(dc, text, static_cast<int>(wcslen(text)), &s);
        ::SelectObject(dc, old);
        ::ReleaseDC(w, dc);
        return s;
    }

    HWND parent_ = nullptr;
};

TEST_F(LinkLabelTest, ShowsTheHandCursorOverTheWholeControl) {
    HWND s = MakeStatic(L"打开文件", 120, 24);
    LinkLabel label;
    ASSERT_TRUE(label.Attach(s));
    EXPECT_FALSE(label.Attach(s)) << "attached once";
    ::SetCursor(::LoadCursorW(nullptr, IDC_ARROW));
    // TRUE tells the system the cursor is settled. The arrow was set just before, so a hand seen
    // afterwards can come only from this message.
    EXPECT_EQ(
        ::SendMessageW(s, WM_SETCURSOR, reinterpret_cast<WPARAM>(s), MAKELPARAM(HTCLIENT, WM_MOUSEMOVE)),
        TRUE);
    EXPECT_EQ(::GetCursor(), ::LoadCursorW(nullptr, IDC_HAND));
}

TEST_F(LinkLabelTest, DrawsCentredBlueTextWithItsUnderline) {
    const wchar_t* text = L"Open folder";
    HWND s = MakeStatic(text, 160, 30);
    LinkLabel label;
    ASSERT_TRUE(label.Attach(s));
    const SIZE size = TextSize(s, text);
    // Integer centring: a text of 60 x 13 in 160 x 30 gives left 50 and top 8, and the underline
    // is the last text row, 8 + 13 - 1 = 20.
    const int left = (160 - size.cx) / 2, top = (30 - size.cy) / 2;
    const int underline = top + size.cy - 1;

    for (bool from_screen : {false, true}) {
        SCOPED_TRACE(from_screen ? "window on screen" : "printed client");
        ::InvalidateRect(s, nullptr, TRUE);
        ::UpdateWindow(s);
        pdtest::Pump();
        Capture c(s, from_screen);
        // The underline: exactly the text's width, in the text colour.
        for (int x = left; x < left + size.cx; ++x)
            ASSERT_EQ(c.At(x, underline), LinkLabel::kEnabledColour) << x;
        // Background on both sides of the line shows that it is no wider than the text.
        EXPECT_EQ(c.At(left - 1, underline), kBackground);
        EXPECT_EQ(c.At(left + size.cx, underline), kBackground);
        // The text itself, within the centred rectangle, has pixels of the same colour.
        const RECT ink = c.InkBox();
        EXPECT_GE(ink.left, left);
        EXPECT_LE(ink.right, left + size.cx);
        EXPECT_GE(ink.top, top);
        // The underline alone accounts for size.cx pixels, so the surplus has to come from the
        // glyphs.
        EXPECT_GT(c.CountColour(LinkLabel::kEnabledColour), size.cx + 10);
    }
}

TEST_F(LinkLabelTest, DisabledLabelTurnsGreyAndBack) {
    const wchar_t* text = L"Open file";
    HWND s = MakeStatic(text, 120, 24);
    LinkLabel label;
    ASSERT_TRUE(label.Attach(s));
    ::EnableWindow(s, FALSE);
    // The window was disabled through the Win32 call, not through the label, so the label has to
    // follow the control's own state.
    EXPECT_FALSE(label.IsEnabled());
    EXPECT_FALSE(::IsWindowEnabled(s));
    {
        Capture c(s, false);
        EXPECT_EQ(c.CountColour(LinkLabel::kEnabledColour), 0);
        const SIZE size = TextSize(s, text);
        const int left = (120 - size.cx) / 2, underline = (24 - size.cy) / 2 + size.cy - 1;
        for (int x = left; x < left + size.cx; ++x)
            ASSERT_EQ(c.At(x, underline), LinkLabel::kDisabledColour) << x;
    }
    ::EnableWindow(s, TRUE);
    EXPECT_TRUE(label.IsEnabled());
    Capture c(s, false);
    EXPECT_EQ(c.CountColour(LinkLabel::kDisabledColour), 0);
    EXPECT_GT(c.CountColour(LinkLabel::kEnabledColour), 0);
}

TEST_F(LinkLabelTest, OverLongTextEndsInAnEllipsisAndUnderlinesTheWholeWidth) {
    const wchar_t* text = L"WWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWW";
    HWND s = MakeStatic(text, 100, 24);
    LinkLabel label;
    ASSERT_TRUE(label.Attach(s));
    const SIZE size = TextSize(s, text);
    // Precondition: a text that fitted would get no ellipsis and the checks below would mean
    // nothing.
    ASSERT_GT(size.cx, 100);
    const int top = (24 - size.cy) / 2;
    Capture c(s, false);
    // The measured text is wider than the control: its underline covers every column.
    for (int x = 0; x < 100; ++x)
        ASSERT_EQ(c.At(x, top + size.cy - 1), LinkLabel::kEnabledColour) << x;
    // A "W" reaches the upper half of the text; the dots of an ellipsis do not. The last glyphs
    // before the right edge are dots.
    const int upper = top + size.cy / 3;
    // Rightmost ink column in the upper third. With a text height of 13, top is 5 and upper is 9,
    // so rows 5 to 8 are searched.
    int upper_ink_right = 0;
    for (int y = top; y < upper; ++y)
        for (int x = 0; x < 100; ++x)
            if (c.At(x, y) != kBackground)
                upper_ink_right = std::max(upper_ink_right, x);
    // The same for the rows below, stopping short of the underline: with those numbers rows 9 to
    // 15 are searched and the line is at 17. Including it would put the result at column 99
    // whatever the glyphs do.
    int lower_ink_right = 0;
    for (int y = upper; y < top + size.cy - 2; ++y)
        for (int x = 0; x < 100; ++x)
            if (c.At(x, y) != kBackground)
                lower_ink_right = std::max(lower_ink_right, x);
    EXPECT_GT(lower_ink_right - upper_ink_right, 6) << "dots after the last full glyph";
    // The text starts at the control's left edge, a whole glyph, not a clipped one.
    EXPECT_LE(c.InkBox().left, 2);
}

TEST_F(LinkLabelTest, EmptyTextPaintsNothingAndClicksStillReachTheParent) {
    HWND s = MakeStatic(L"", 80, 20);
    LinkLabel label;
    ASSERT_TRUE(label.Attach(s));
    Capture c(s, false);
    // InkBox leaves right at -1 only when no pixel differs from the background.
    EXPECT_EQ(c.InkBox().right, -1);

    ::SetWindowTextW(s, L"link");
    ::SendMessageW(s, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5));
    ::SendMessageW(s, WM_LBUTTONUP, 0, MAKELPARAM(5, 5));
    pdtest::Pump();
    // Exactly one: the label must neither swallow the click nor cause a second notification.
    EXPECT_EQ(g_clicks, 1);
}

TEST_F(LinkLabelTest, DetachesWhenDestroyedFirstAndControlSurvives) {
    HWND s = MakeStatic(L"link", 80, 20);
    {
        // The inner scope ends the label while its control is still alive; the control must then
        // answer WM_SETCURSOR without it.
        LinkLabel label;
        ASSERT_TRUE(label.Attach(s));
    }
    ::SetCursor(::LoadCursorW(nullptr, IDC_ARROW));
    ::SendMessageW(s, WM_SETCURSOR, reinterpret_cast<WPARAM>(s), MAKELPARAM(HTCLIENT, WM_MOUSEMOVE));
    EXPECT_NE(::GetCursor(), ::LoadCursorW(nullptr, IDC_HAND)) << "the control's own behaviour again";
    // The opposite order: the window dies first, and the label must have dropped the handle before
    // its own destructor runs.
    LinkLabel late;
    HWND gone = MakeStatic(L"x", 10, 10);
    ASSERT_TRUE(late.Attach(gone));
    ::DestroyWindow(gone);
    EXPECT_EQ(late.hwnd(), nullptr);
}

} // namespace
