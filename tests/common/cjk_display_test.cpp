// Chinese texts on screen: a dialog from a UTF-8 template, the clipboard through code page 936,
// and the font faces dialogs ask for.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cjk_dialog.h"
#include "common/system.h"
#include "tests/support/wait.h"
#include "toolkit/dialog.h"
#include "toolkit/handles.h"

namespace {

// 32-bit top-down pixels of a screen rectangle.
std::vector<uint32_t> Capture(const RECT& r) {
    const int w = r.right - r.left, h = r.bottom - r.top;
    tk::WindowDc screen(nullptr);
    tk::UniqueDc memory(::CreateCompatibleDC(screen.get()));
    BITMAPINFO bi{};
    // The negative height puts the top row first, so that row y starts at y * w; 32-bit rows need
    // no padding.
    bi.bmiHeader = {sizeof(BITMAPINFOHEADER), w, -h, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    void* bits = nullptr;
    tk::UniqueBitmap dib(::CreateDIBSection(screen.get(), &bi, DIB_RGB_COLORS, &bits, nullptr, 0));
    if (!dib)
        return {};
    {
        tk::SelectObjectScope select(memory.get(), dib.get());
        ::BitBlt(memory.get(), 0, 0, w, h, screen.get(), r.left, r.top, SRCCOPY);
    }
    ::GdiFlush();
    // GDI may batch drawing, hence the flush before this read. The memory belongs to dib and goes
    // with it, so the pixels are returned as a copy.
    const auto* p = static_cast<const uint32_t*>(bits);
    return std::vector<uint32_t>(p, p + static_cast<size_t>(w) * h);
}

// 24-bit, so that no viewer takes the unused fourth byte of screen pixels for transparency.
bool SaveBmp(const char* file, const std::vector<uint32_t>& pixels, int w, int h) {
    // BMP rows are padded to a multiple of four bytes: a width of 5 gives 15 bytes of pixels and a
    // stride of 16.
    const size_t stride = (static_cast<size_t>(w) * 3 + 3) & ~static_cast<size_t>(3);
    std::vector<unsigned char> rows(stride * h, 0);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const uint32_t c = pixels[static_cast<size_t>(y) * w + x];
            unsigned char* p = &rows[y * stride + x * 3];
            // Blue comes first in the file, and it is the lowest byte of a screen pixel.
            p[0] = c & 0xFF;
            p[1] = (c >> 8) & 0xFF;
            p[2] = (c >> 16) & 0xFF;
        }
    }
    BITMAPFILEHEADER fh{};
    BITMAPINFOHEADER ih{sizeof ih, w, -h, 1, 24, BI_RGB, 0, 0, 0, 0, 0};
    fh.bfType = 0x4D42;
    // The pixels follow the two headers directly, at byte 14 + 40 = 54.
    fh.bfOffBits = sizeof fh + sizeof ih;
    fh.bfSize = static_cast<DWORD>(fh.bfOffBits + rows.size());
    FILE* f = std::fopen(file, "wb");
    if (!f)
        return false;
    std::fwrite(&fh, sizeof fh, 1, f);
    std::fwrite(&ih, sizeof ih, 1, f);
    std::fwrite(rows.data(), 1, rows.size(), f);
    return std::fclose(f) == 0;
}

// Asks the font itself, without drawing: a character it lacks comes back as 0xFFFF. The text may
// have at most eight characters, the size of indices.
bool HasGlyphs(HDC dc, HFONT font, const wchar_t* text) {
    tk::SelectObjectScope select(dc, font);
    WORD indices[8] = {};
    const int n = static_cast<int>(std::wcslen(text));
    if (::GetGlyphIndicesW(dc, text, n, indices, GGI_MARK_NONEXISTING_GLYPHS) != static_cast<DWORD>(n)) {
        return false;
    }
    for (int i = 0; i < n; ++i) {
        if (indices[i] == 0xFFFF)
            return false;
    }
    return true;
}

class CjkDialog : public tk::Dialog {
  public:
    CjkDialog() : tk::Dialog(IDD_CJK) {}
};

// Checks the dialog in three ways: the texts its controls hold, the font its text control uses,
// and the pixels that reach the screen. The last needs the window visible and uncovered, so it is
// raised and repainted, and messages are pumped, before the capture.
TEST(CjkDialog, TemplateTextsAndFontWithGlyphsAndAScreenshot) {
    CjkDialog dialog;
    ASSERT_NE(dialog.Create(nullptr), nullptr);
    ::SetWindowPos(dialog.hwnd(), HWND_TOP, 40, 40, 0, 0, SWP_NOSIZE | SWP_SHOWWINDOW);
    ::SetForegroundWindow(dialog.hwnd());
    ::RedrawWindow(dialog.hwnd(), nullptr, nullptr,
                   RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN | RDW_UPDATENOW);
    pdtest::Pump(1000);

    wchar_t caption[32] = {};
    ::GetWindowTextW(dialog.hwnd(), caption, 32);
    EXPECT_STREQ(caption, L"翎速");
    EXPECT_EQ(dialog.ItemText(IDC_CJK_TEXT), L"翎速下载：新建任务");
    EXPECT_EQ(dialog.ItemText(IDOK), L"确定");

    // A control without a font of its own answers null, which the assertion below refuses.
    auto font = reinterpret_cast<HFONT>(::SendMessageW(dialog.Item(IDC_CJK_TEXT), WM_GETFONT, 0, 0));
    ASSERT_NE(font, nullptr);
    LOGFONTW lf{};
    ASSERT_TRUE(::GetObjectW(font, sizeof lf, &lf));
    // This is the face that was asked for, even if GDI substituted another; the glyph check that
    // follows looks at the font really selected.
    EXPECT_STREQ(lf.lfFaceName, L"宋体");
    tk::WindowDc dc(dialog.Item(IDC_CJK_TEXT));
    EXPECT_TRUE(HasGlyphs(dc.get(), font, L"翎速"));

    RECT window{};
    ::GetWindowRect(dialog.hwnd(), &window);
    const std::vector<uint32_t> pixels = Capture(window);
    const int w = window.right - window.left, h = window.bottom - window.top;
    // Capture returns nothing on failure; stopping here keeps the indexing below in range.
    ASSERT_EQ(pixels.size(), static_cast<size_t>(w) * h);
    EXPECT_TRUE(SaveBmp("cjk_dialog.bmp", pixels, w, h)); // kept in the build folder

    // The text's rectangle holds the text: a good number of pixels far from the background
    // colour (its top-left corner), as nine Chinese characters leave.
    RECT text{};
    ::GetWindowRect(dialog.Item(IDC_CJK_TEXT), &text);
    // Takes screen coordinates: with the window at (40, 40), point (50, 42) is index 2 * w + 10.
    // The mask drops the unused fourth byte, which could spoil comparisons.
    auto at = [&](LONG sx, LONG sy) {
        return pixels[static_cast<size_t>(sy - window.top) * w + (sx - window.left)] & 0xFFFFFF;
    };
    const uint32_t background = at(text.left, text.top);
    auto channel = [](uint32_t c, int i) { return static_cast<int>((c >> (8 * i)) & 0xFF); };
    int ink = 0;
    for (LONG y = text.top; y < text.bottom; ++y) {
        for (LONG x = text.left; x < text.right; ++x) {
            const uint32_t c = at(x, y);
            int diff = 0;
            for (int i = 0; i < 3; ++i)
                diff += std::abs(channel(c, i) - channel(background, i));
            // diff runs from 0 to 765, black against white. A light grey of 240 on white gives 45
            // and does not count.
            if (diff > 150)
                ++ink;
        }
    }
    EXPECT_GT(ink, 100);
}

// Each face a dialog may ask for draws two different Chinese characters differently: a face
// without them would draw the same empty box twice.
TEST(CjkFonts, DialogFacesDrawChineseCharacters) {
    const struct {
        const wchar_t* face; // null: the default GUI font
    } faces[] = {{L"宋体"}, {L"MS Shell Dlg"}, {L"MS Sans Serif"}, {nullptr}};
    tk::WindowDc screen(nullptr);
    for (const auto& f : faces) {
        // Frees a created font at the end of each round; the stock font is not put in it, since it
        // belongs to the system.
        tk::UniqueFont owned;
        HFONT font;
        if (f.face) {
            // The negative height asks for characters of 16 pixels, which fit the 32 by 32 bitmap
            // from offset 2.
            owned.reset(::CreateFontW(-16, 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, 0, 0,
                                      NONANTIALIASED_QUALITY, 0, f.face));
            font = owned.get();
        } else {
            font = static_cast<HFONT>(::GetStockObject(DEFAULT_GUI_FONT));
        }
        ASSERT_NE(font, nullptr);
        auto draw = [&](const wchar_t* ch) {
            tk::UniqueDc dc(::CreateCompatibleDC(screen.get()));
            BITMAPINFO bi{};
            bi.bmiHeader = {sizeof(BITMAPINFOHEADER), 32, -32, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
            void* bits = nullptr;
            tk::UniqueBitmap dib(::CreateDIBSection(dc.get(), &bi, DIB_RGB_COLORS, &bits, nullptr, 0));
            std::vector<uint32_t> out;
            if (!dib)
                return out;
            // Declared after dc and dib, so both selections end before the bitmap and the context
            // are destroyed.
            tk::SelectObjectScope select_bitmap(dc.get(), dib.get());
            tk::SelectObjectScope select_font(dc.get(), font);
            RECT r{0, 0, 32, 32};
            ::FillRect(dc.get(), &r, static_cast<HBRUSH>(::GetStockObject(WHITE_BRUSH)));
            ::SetTextColor(dc.get(), RGB(0, 0, 0));
            ::SetBkMode(dc.get(), TRANSPARENT);
            ::TextOutW(dc.get(), 2, 2, ch, 1);
            ::GdiFlush();
            const auto* p = static_cast<const uint32_t*>(bits);
            out.assign(p, p + 32 * 32);
            return out;
        };
        const auto a = draw(L"翎");
        const auto b = draw(L"速");
        // Catches a face that draws nothing. If the bitmaps could not be made, a and b are both
        // empty and the second check fails.
        const auto blank = std::vector<uint32_t>(32 * 32, 0xFFFFFF);
        const std::wstring name = f.face ? f.face : L"DEFAULT_GUI_FONT";
        EXPECT_NE(a, blank) << std::string(name.begin(), name.end());
        EXPECT_NE(a, b) << "face draws boxes";
    }
}

TEST(Clipboard, ChineseTextThroughCodePage936AndTheFirstLineRule) {
    HWND owner = ::CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    ASSERT_NE(owner, nullptr);

    om::set_clipboard_text(owner, L"http://127.0.0.1/翎速.zip");
    EXPECT_EQ(om::get_clipboard_text(owner), L"http://127.0.0.1/翎速.zip");
    // What lies on the clipboard is narrow text in code page 936.
    ASSERT_TRUE(::OpenClipboard(owner));
    // The handle stays the clipboard's property: it is locked for reading and not freed.
    HANDLE data = ::GetClipboardData(CF_TEXT);
    ASSERT_NE(data, nullptr);
    EXPECT_STREQ(static_cast<const char*>(::GlobalLock(data)), "http://127.0.0.1/\xF4\xE1\xCB\xD9.zip");
    ::GlobalUnlock(data);
    // Programs that paste Unicode get the same characters, whatever the system's own code page.
    HANDLE unicode = ::GetClipboardData(CF_UNICODETEXT);
    ASSERT_NE(unicode, nullptr);
    EXPECT_STREQ(static_cast<const wchar_t*>(::GlobalLock(unicode)), L"http://127.0.0.1/翎速.zip");
    ::GlobalUnlock(unicode);
    ::CloseClipboard();

    // Reading gives the first line without the white space around it, the full-width space
    // included. A text that starts with a line break gives an empty result, not the second line.
    const struct {
        const wchar_t* set;
        const wchar_t* expected;
    } cases[] = {
        {L"  \t翎速 第一行 \r\n第二行\r\n", L"翎速 第一行"},
        {L"\r\nsecond", L""},
        {L"one\nsecond", L"one"},
        {L"　全角空格　", L"全角空格"},
        {L"", L""},
    };
    for (const auto& c : cases) {
        om::set_clipboard_text(owner, c.set);
        EXPECT_EQ(om::get_clipboard_text(owner), c.expected);
    }

    // Text another program put there as Unicode keeps its Chinese characters, although this
    // system's own narrow code page has none.
    ASSERT_TRUE(::OpenClipboard(owner));
    ::EmptyClipboard();
    // sizeof counts the closing null too, which the clipboard format requires.
    const wchar_t unicode_text[] = L" 翎速\r\nx";
    HGLOBAL memory = ::GlobalAlloc(GMEM_MOVEABLE, sizeof unicode_text);
    std::memcpy(::GlobalLock(memory), unicode_text, sizeof unicode_text);
    ::GlobalUnlock(memory);
    // On success the system takes over the memory, so the test does not free it.
    ASSERT_NE(::SetClipboardData(CF_UNICODETEXT, memory), nullptr);
    ::CloseClipboard();
    EXPECT_EQ(om::get_clipboard_text(owner), L"翎速");

    ASSERT_TRUE(::OpenClipboard(owner));
    ::EmptyClipboard();
    ::CloseClipboard();
    // With no text format present, the result is empty text.
    EXPECT_EQ(om::get_clipboard_text(owner), L"");
    ::DestroyWindow(owner);
}

} // namespace
