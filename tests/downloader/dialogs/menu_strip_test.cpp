// The menu strip in process under a stand-in main window: its painting sampled at its rectangles
// (normal, hovered, pressed, checked), the mouse rules of the check box, the link and the menu
// button, the main menu's entries and where it opens, and what each entry does.
#include "downloader/dialogs/menu_strip.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "common/folders.h"
#include "common/graphics.h"
#include "common/text.h"
#include "downloader/resources/main_messages.h"
#include "downloader/shell/feedback_page.h"
#include "tests/support/private_classes_root.h"
#include "tests/support/recorder.h"
#include "tests/support/screen_pixels.h"
#include "toolkit/window.h"

namespace {

// The three channels differ, so a swap of red and blue would show. In a captured bitmap this
// colour reads 0x0C2238.
constexpr COLORREF kHostColour = RGB(12, 34, 56);
// Size of the strip and of the bitmap it is captured into. W is also the row length in the pixel
// index, so the two must stay equal.
constexpr int W = 595, H = 30;

// Plays the main window: paints a plain colour into the DC it is given, records the requests.
class Host : public tk::Window {
  public:
    std::vector<std::pair<UINT, WPARAM>> requests;

  protected:
    tk::MsgResult OnMessage(UINT message, WPARAM wp, LPARAM lp) override {
        switch (message) {
        case WM_PAINT: {
            // A paint with a zero wParam is the window's own update and goes on to the base class.
            // A nonzero one is taken as the DC to fill. The fill is one plain colour, so the DC's
            // origin does not matter.
            if (!wp)
                break;
            RECT rc{};
            ::GetClientRect(hwnd(), &rc);
            HBRUSH brush = ::CreateSolidBrush(kHostColour);
            ::FillRect(reinterpret_cast<HDC>(wp), &rc, brush);
            ::DeleteObject(brush);
            return 0;
        }
        // These are kept in order of arrival and answered here. WM_CLOSE therefore never reaches
        // the base class, and the window stays up for the checks that follow.
        case WM_CLOSE:
        case pd::WM_PD_POWER_OFF_WHEN_DONE:
        case pd::WM_PD_CLEAR_COMPLETED:
        case pd::WM_PD_CREATE_TASK_FROM_LINK:
            requests.push_back({message, wp});
            return 0;
        default:
            break;
        }
        return tk::Window::OnMessage(message, wp, lp);
    }
};

// A memory DC with a bitmap whose pixels can be read through a plain pointer. It owns both GDI
// handles, and a copy would free them twice, so Shot() hands it out by unique_ptr.
struct Dib {
    HDC dc = nullptr;
    HBITMAP bitmap = nullptr;
    HGDIOBJ old = nullptr;
    uint32_t* bits = nullptr;
    Dib() {
        BITMAPINFO bi{};
        // The negative height puts the top row first, and 32-bit pixels need no row padding, so
        // pixel (x, y) lies at y * W + x.
        bi.bmiHeader = {sizeof(BITMAPINFOHEADER), W, -H, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
        void* p = nullptr;
        dc = ::CreateCompatibleDC(nullptr);
        bitmap = ::CreateDIBSection(dc, &bi, DIB_RGB_COLORS, &p, nullptr, 0);
        bits = static_cast<uint32_t*>(p);
        old = ::SelectObject(dc, bitmap);
    }
    // The old bitmap goes back first, because GDI does not delete a bitmap that is still selected
    // into a DC.
    ~Dib() {
        ::SelectObject(dc, old);
        ::DeleteObject(bitmap);
        ::DeleteDC(dc);
    }
    // Gives 0xRRGGBB; the mask drops the fourth byte, which carries no colour. There is no range
    // check, so x must be below W and y below H. For example, (0, 15) reads bits[8925].
    uint32_t At(int x, int y) const { return bits[static_cast<size_t>(y) * W + x] & 0xFFFFFF; }
    int Count(uint32_t colour, const RECT& r) const {
        int n = 0;
        for (int y = r.top; y < r.bottom; ++y)
            for (int x = r.left; x < r.right; ++x)
                n += At(x, y) == colour;
        return n;
    }
    // Pixels of the text colour or its smoothed edges: far bluer than red, which the skin's pale
    // surfaces never are.
    int Bluish(const RECT& r) const {
        int n = 0;
        for (int y = r.top; y < r.bottom; ++y)
            for (int x = r.left; x < r.right; ++x)
                n += pdtest::IsBluish(At(x, y));
        return n;
    }
    // A 32-bit BMP beside the test, kept as its artifact.
    void Save(const wchar_t* file) const {
        BITMAPFILEHEADER fh{};
        // The same negative height as in the constructor, so the rows can be written just as they
        // lie in memory.
        BITMAPINFOHEADER ih{sizeof ih, W, -H, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
        fh.bfType = 0x4D42;
        fh.bfOffBits = sizeof fh + sizeof ih;
        // 14 + 40 bytes of headers and 595 * 30 * 4 bytes of pixels make 71454.
        fh.bfSize = fh.bfOffBits + W * H * 4;
        // A file that cannot be opened is passed over, since no check depends on the saved
        // picture.
        if (FILE* out = _wfopen(file, L"wb")) {
            std::fwrite(&fh, sizeof fh, 1, out);
            std::fwrite(&ih, sizeof ih, 1, out);
            std::fwrite(bits, 4, static_cast<size_t>(W) * H, out);
            std::fclose(out);
        }
    }
    // Row by row, with the right and bottom edges left out. Two captures of one rectangle can thus
    // be compared with == to see whether a single pixel changed.
    std::vector<uint32_t> Area(const RECT& r) const {
        std::vector<uint32_t> out;
        for (int y = r.top; y < r.bottom; ++y)
            for (int x = r.left; x < r.right; ++x)
                out.push_back(At(x, y));
        return out;
    }
};

// A COLORREF keeps red in its low byte, while the bitmap's pixels keep blue there. The bytes are
// turned round here so that the result compares directly with Dib::At.
uint32_t Rgb(COLORREF c) {
    return (static_cast<uint32_t>(GetRValue(c)) << 16) | (GetGValue(c) << 8) | GetBValue(c);
}

// The middle of the rectangle, packed as the lParam of a mouse message: {113, 5, 213, 30} gives
// (163, 17).
LPARAM At(const RECT& r) {
    return MAKELPARAM((r.left + r.right) / 2, (r.top + r.bottom) / 2);
}

// What the menu showed: its entries as "id text" (separators "id -", checked ones " (checked)"),
// and its window rectangle; read by a hook and a timer inside the menu's own loop, which the
// timer then ends.
struct MenuSeen {
    // Static, because the hook and the timer call plain functions that get no pointer to the test.
    // OpenMenu() resets the list and the rectangle before it clicks.
    static inline std::vector<std::wstring> items;
    static inline RECT rect{};
    static inline HHOOK hook = nullptr;

    // This kind of hook runs before the window procedure gets the message. The entries are
    // therefore read as they stood when the menu was about to open, without changes the owner
    // might make in answer to WM_INITMENUPOPUP.
    static LRESULT CALLBACK Hook(int code, WPARAM wp, LPARAM lp) {
        const auto* m = reinterpret_cast<const CWPSTRUCT*>(lp);
        if (code == HC_ACTION && m->message == WM_INITMENUPOPUP) {
            HMENU menu = reinterpret_cast<HMENU>(m->wParam);
            items.clear();
            for (int i = 0, n = ::GetMenuItemCount(menu); i < n; ++i) {
                wchar_t text[128] = {};
                MENUITEMINFOW info{};
                // cbSize must be set for the call to work, and cch gives the buffer's length, so a
                // text longer than 127 characters would be cut.
                info.cbSize = sizeof info;
                info.fMask = MIIM_ID | MIIM_FTYPE | MIIM_STATE | MIIM_STRING;
                info.dwTypeData = text;
                info.cch = 128;
                ::GetMenuItemInfoW(menu, static_cast<UINT>(i), TRUE, &info);
                std::wstring line =
                    std::to_wstring(info.wID) + L" " + ((info.fType & MFT_SEPARATOR) ? L"-" : text);
                if (info.fState & MFS_CHECKED)
                    line += L" (checked)";
                items.push_back(line);
            }
        }
        return ::CallNextHookEx(nullptr, code, wp, lp);
    }
    // Runs on each timer tick and returns until the menu window, whose system class is "#32768",
    // is visible. It then stops its own timer and reads the rectangle before EndMenu(), as the
    // window is gone afterwards.
    static void CALLBACK Close(HWND, UINT, UINT_PTR id, DWORD) {
        HWND menu = ::FindWindowW(L"#32768", nullptr);
        if (!menu || !::IsWindowVisible(menu))
            return;
        ::KillTimer(nullptr, id);
        ::GetWindowRect(menu, &rect);
        ::EndMenu();
    }
};

class MenuStripTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { ASSERT_TRUE(om::graphics().load()) << "RARivaver.dll beside the test"; }

    void SetUp() override {
        // The client area is 398 high and the strip takes its bottom 30 rows, 368 to 398. The
        // window is visible because a hidden one gathers no update region, which
        // RepaintsOnlyWhatChanged reads.
        ASSERT_TRUE(host_.Create(nullptr, L"host", WS_POPUP | WS_CLIPCHILDREN | WS_VISIBLE, 0,
                                 RECT{100, 100, 100 + W, 100 + 398}));
        pd::MenuStrip::Settings settings;
        // Reads tips_ at the time of the call, so a test can change the setting after the strip
        // has been created.
        settings.completionTip = [this] { return tips_; };
        // Records the value and leaves tips_ alone; a test that needs the setting to change does
        // so itself.
        settings.setCompletionTip = [this](bool on) { written_.push_back(on); };
        settings.feedbackAddress = [this] {
            ++feedbackAsked_;
            return om::to_wide(pd::FeedbackPageAddress(u""));
        };
        ASSERT_TRUE(strip_.Create(host_.hwnd(), RECT{0, 398 - H, W, 398}, settings));
    }

    // The strip paints straight into the bitmap before SendMessage returns, so windows lying over
    // it on the screen do not affect the pixels.
    std::unique_ptr<Dib> Shot() {
        auto dib = std::make_unique<Dib>();
        ::SendMessageW(strip_.hwnd(), WM_PRINTCLIENT, reinterpret_cast<WPARAM>(dib->dc), PRF_CLIENT);
        return dib;
    }
    // Goes directly to the strip's window procedure and is handled before it returns. The real
    // cursor does not move, and the wParam carries no button flags.
    void Send(UINT message, LPARAM at) { ::SendMessageW(strip_.hwnd(), message, 0, at); }
    void Click(LPARAM at) {
        Send(WM_LBUTTONDOWN, at);
        Send(WM_LBUTTONUP, at);
    }
    // The hook and the timer have to be in place before the click. The click does not return while
    // the menu is open, and it is the timer that closes it.
    std::vector<std::wstring> OpenMenu() {
        MenuSeen::items.clear();
        MenuSeen::rect = RECT{};
        // With the current thread's id the hook needs no module handle and sees this thread's
        // messages alone.
        MenuSeen::hook =
            ::SetWindowsHookExW(WH_CALLWNDPROC, &MenuSeen::Hook, nullptr, ::GetCurrentThreadId());
        ::SetTimer(nullptr, 0, 50, &MenuSeen::Close);
        Click(At(pd::MenuStrip::MenuButtonRect(W)));
        ::UnhookWindowsHookEx(MenuSeen::hook);
        return MenuSeen::items;
    }
    int Requests(UINT message) const {
        int n = 0;
        for (const auto& r : host_.requests)
            n += r.first == message;
        return n;
    }

    // Declared before strip_, so the strip is destroyed first and its parent after it.
    Host host_;
    pd::MenuStrip strip_;
    bool tips_ = true;
    std::vector<bool> written_;
    int feedbackAsked_ = 0;
};

TEST_F(MenuStripTest, PaintsTheSkinAndTextsAtTheirRectangles) {
    const auto dib = Shot();
    dib->Save(L"menu_strip.bmp");
    EXPECT_EQ(dib->At(0, 15), Rgb(kHostColour)) << "the parent's background left of the strip image";
    EXPECT_NE(dib->At(300, 15), Rgb(kHostColour)) << "toolwndbk.png from x = 1";
    const uint32_t text = Rgb(pd::MenuStrip::kTextColour);
    // The pixel counts are lower bounds, because the number of tinted pixels varies with the font
    // smoothing.
    EXPECT_GT(dib->Bluish(pd::MenuStrip::LinkRect()), 60) << "清空列表";
    EXPECT_GT(dib->Bluish(RECT{113, 5, 213, 30}), 100) << "下载完成后关机";
    EXPECT_GT(dib->Bluish(RECT{W - 65, 5, W - 41, 30}), 25) << "菜单";
    EXPECT_EQ(dib->Bluish(RECT{220, 5, W - 80, 30}), 0) << "nothing between the label and the button";
    // "清空列表" is underlined: a run of the colour along one row near the text's bottom.
    int longest = 0;
    // Any other colour sets the run back to 0. The four characters share at most 62 columns, so a
    // stroke inside one of them falls well short of 30 and an underline is what passes.
    for (int y = 5; y < 30; ++y) {
        int run = 0;
        for (int x = 12; x < 74; ++x) {
            run = dib->At(x, y) == text ? run + 1 : 0;
            longest = std::max(longest, run);
        }
    }
    EXPECT_GT(longest, 30) << "underline";
}

TEST_F(MenuStripTest, CheckBoxAndMenuButtonLooks) {
    const RECT box = pd::MenuStrip::CheckRect();
    const RECT menu = pd::MenuStrip::MenuButtonRect(W);
    std::vector<std::vector<uint32_t>> looks;
    // Each capture shows the state left by the messages before it, so the order of the steps
    // matters.
    looks.push_back(Shot()->Area(box)); // off
    Send(WM_MOUSEMOVE, At(box));
    looks.push_back(Shot()->Area(box)); // off, hovered
    Send(WM_LBUTTONDOWN, At(box));
    looks.push_back(Shot()->Area(box)); // off, pressed
    Send(WM_LBUTTONUP, At(box));
    EXPECT_TRUE(strip_.powerOff());
    looks.push_back(Shot()->Area(box)); // on, hovered
    Send(WM_LBUTTONDOWN, At(box));
    looks.push_back(Shot()->Area(box)); // on, pressed
    // Released away from the box, so this second press does not flip the flag: the last look is
    // ticked, with neither hover nor press.
    Send(WM_LBUTTONUP, MAKELPARAM(300, 15));
    Send(WM_MOUSEMOVE, MAKELPARAM(300, 15));
    looks.push_back(Shot()->Area(box)); // on
    // Six looks make 15 pairs, and no two may be alike.
    for (size_t i = 0; i < looks.size(); ++i)
        for (size_t j = i + 1; j < looks.size(); ++j)
            EXPECT_NE(looks[i], looks[j]) << "looks " << i << " and " << j;
    const auto on = Shot();
    // As 0xRRGGBB, the low byte is blue and the byte at bit 16 is red.
    const uint32_t centre = on->At(102, 15);
    EXPECT_GT(centre & 0xFF, (centre >> 16) & 0xFF) << "a ticked box is blue";

    // The last mouse position was (300, 15), off the button, so this is its look at rest.
    const auto normal = Shot()->Area(menu);
    Send(WM_MOUSEMOVE, At(menu));
    const auto hovered = Shot()->Area(menu);
    EXPECT_NE(normal, hovered);
    Send(WM_MOUSELEAVE, 0);
    EXPECT_EQ(Shot()->Area(menu), normal) << "leaving the window clears the hover";
}

TEST_F(MenuStripTest, PressesFlipTheFlagOnlyWhenTheyEndOnTheBox) {
    const RECT box = pd::MenuStrip::CheckRect();
    Send(WM_LBUTTONDOWN, At(box));
    // The pointer leaves with the button still down, so the press that began on the box ends
    // outside it.
    Send(WM_MOUSEMOVE, MAKELPARAM(300, 15));
    Send(WM_LBUTTONUP, MAKELPARAM(300, 15));
    EXPECT_FALSE(strip_.powerOff());
    EXPECT_EQ(Requests(pd::WM_PD_POWER_OFF_WHEN_DONE), 0);

    Click(At(box));
    ASSERT_EQ(host_.requests.size(), 1u);
    // The wParam carries the new state: 1 after the first click, 0 after the second.
    EXPECT_EQ(host_.requests[0], std::make_pair(pd::WM_PD_POWER_OFF_WHEN_DONE, WPARAM{1}));
    Click(At(box));
    EXPECT_EQ(host_.requests[1], std::make_pair(pd::WM_PD_POWER_OFF_WHEN_DONE, WPARAM{0}));
    EXPECT_FALSE(strip_.powerOff());

    Send(WM_LBUTTONUP, At(box));
    EXPECT_EQ(host_.requests.size(), 2u) << "a release without a press on the strip does nothing";

    Click(At(pd::MenuStrip::LinkRect()));
    EXPECT_EQ(Requests(pd::WM_PD_CLEAR_COMPLETED), 1) << "清空列表";
}

TEST_F(MenuStripTest, MainMenuEntriesAndTheSharedPowerOffFlag) {
    // In menu order, with the command ids in front. The completion tip is checked because tips_
    // starts out true.
    const std::vector<std::wstring> unticked = {L"132 新建任务...",
                                                L"133 打开BT种子文件...",
                                                L"1003 -",
                                                L"1005 下载完成后关机",
                                                L"1008 下载完成后提示 (checked)",
                                                L"1003 -",
                                                L"1007 问题反馈",
                                                L"1003 -",
                                                L"1009 退出"};
    EXPECT_EQ(OpenMenu(), unticked);

    Click(At(pd::MenuStrip::CheckRect()));
    tips_ = false;
    std::vector<std::wstring> ticked = unticked;
    ticked[3] = L"1005 下载完成后关机 (checked)";
    ticked[4] = L"1008 下载完成后提示";
    EXPECT_EQ(OpenMenu(), ticked) << "the box and the entry share one flag";

    // The entry flips the same flag and the box follows.
    const auto before = Shot()->Area(pd::MenuStrip::CheckRect());
    ::SendMessageW(strip_.hwnd(), WM_COMMAND, pd::MenuStrip::kCmdPowerOff, 0);
    EXPECT_FALSE(strip_.powerOff());
    EXPECT_EQ(host_.requests.back(), std::make_pair(pd::WM_PD_POWER_OFF_WHEN_DONE, WPARAM{0}));
    // Only the command lies between the two captures, so the difference comes from the tick being
    // removed.
    EXPECT_NE(Shot()->Area(pd::MenuStrip::CheckRect()), before);
}

TEST_F(MenuStripTest, MenuOpensAboveTheButtonAlignedToItsRightEdge) {
    OpenMenu();
    const RECT button = pd::MenuStrip::MenuButtonRect(W);
    // Client coordinates of the strip, whose top left corner is at (100, 468) on the screen: the
    // host's 100 plus 398 - 30 down.
    POINT corner{button.right, button.top};
    ::ClientToScreen(strip_.hwnd(), &corner);
    EXPECT_NEAR(MenuSeen::rect.right, corner.x, 2);
    EXPECT_NEAR(MenuSeen::rect.bottom, corner.y, 2);
}

TEST_F(MenuStripTest, MenuCornerOffEveryMonitorIsClampedIntoTheWorkArea) {
    // The button's right edge beyond the screen's right edge.
    const int screenW = ::GetSystemMetrics(SM_CXSCREEN);
    ::SetWindowPos(host_.hwnd(), nullptr, screenW - 300, 100, 0, 0,
                   SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    OpenMenu();
    // The host now spans screenW - 300 to screenW + 295. The larger part is still on the primary
    // screen, so that monitor is the one found here even if another adjoins it on the right.
    MONITORINFO info{};
    info.cbSize = sizeof info;
    ::GetMonitorInfoW(::MonitorFromWindow(host_.hwnd(), MONITOR_DEFAULTTONEAREST), &info);
    // OpenMenu() zeroes the rectangle first. Without this check a menu that never opened would
    // pass the next one with right = 0.
    EXPECT_GT(MenuSeen::rect.right, MenuSeen::rect.left);
    EXPECT_LE(MenuSeen::rect.right, info.rcWork.right);
}

TEST_F(MenuStripTest, EntriesSendTheirRequests) {
    const struct {
        UINT id;
        UINT message;
        WPARAM wp;
    } cases[] = {{pd::MenuStrip::kCmdNewTask, pd::WM_PD_CREATE_TASK_FROM_LINK, 16},
                 {pd::MenuStrip::kCmdOpenSeedFile, pd::WM_PD_CREATE_TASK_FROM_LINK, 32},
                 {pd::MenuStrip::kCmdExit, WM_CLOSE, 0}};
    for (const auto& c : cases) {
        // Cleared for each case, so a size of 1 shows that the command sent exactly one request.
        host_.requests.clear();
        ::SendMessageW(strip_.hwnd(), WM_COMMAND, c.id, 0);
        ASSERT_EQ(host_.requests.size(), 1u) << c.id;
        EXPECT_EQ(host_.requests[0], std::make_pair(c.message, c.wp)) << c.id;
    }
}

TEST_F(MenuStripTest, CompletionTipEntryWritesTheOppositeOfTheSetting) {
    ::SendMessageW(strip_.hwnd(), WM_COMMAND, pd::MenuStrip::kCmdCompletionTip, 0);
    tips_ = false;
    ::SendMessageW(strip_.hwnd(), WM_COMMAND, pd::MenuStrip::kCmdCompletionTip, 0);
    // The setting was true for the first command, which wrote false, and false for the second,
    // which wrote true.
    EXPECT_EQ(written_, (std::vector<bool>{false, true}));
    EXPECT_TRUE(host_.requests.empty());
}

TEST_F(MenuStripTest, FeedbackEntryOpensTheFeedbackPageInTheBrowser) {
    // The process id in the name keeps test runs going on at the same time from sharing a record.
    const std::wstring record =
        om::get_exe_folder() + L"feedback_record_" + std::to_wstring(::GetCurrentProcessId()) + L".txt";
    ::DeleteFileW(record.c_str());
    // Set before the command is sent, because a new process takes its environment when it starts.
    ASSERT_TRUE(::SetEnvironmentVariableW(L"PD_RECORD", record.c_str()));
    {
        // The block limits how long the recorder is registered. The wait for its record is inside
        // too, so the registration lasts until the address has arrived as its %1 argument.
        pdtest::PrivateClassesRoot classes(L"\"" + om::get_exe_folder() + L"recorder.exe\" \"%1\"");
        ASSERT_TRUE(classes.ok());
        ::SendMessageW(strip_.hwnd(), WM_COMMAND, pd::MenuStrip::kCmdFeedback, 0);
        EXPECT_EQ(pdtest::AwaitRecord(record, 20000).args,
                  std::vector<std::wstring>{L"https://bbs.korvane.com/thread.php?fid=44"});
    }
    EXPECT_EQ(feedbackAsked_, 1);
    ::DeleteFileW(record.c_str());
    ::SetEnvironmentVariableW(L"PD_RECORD", nullptr);
}

TEST_F(MenuStripTest, RepaintsOnlyWhatChanged) {
    ::UpdateWindow(strip_.hwnd());
    // The update region was emptied by UpdateWindow just before, so whatever is found in it later
    // comes from the moves sent here.
    RECT dirty{};
    Send(WM_MOUSEMOVE, MAKELPARAM(300, 15));
    Send(WM_MOUSEMOVE, MAKELPARAM(310, 15));
    EXPECT_FALSE(::GetUpdateRect(strip_.hwnd(), &dirty, FALSE)) << "moves over nothing repaint nothing";

    Send(WM_MOUSEMOVE, At(pd::MenuStrip::CheckRect()));
    ASSERT_TRUE(::GetUpdateRect(strip_.hwnd(), &dirty, FALSE));
    // GetUpdateRect gives the bounds of everything invalidated, so equality with the box rules out
    // a repaint of any other part.
    const RECT box = pd::MenuStrip::CheckRect();
    EXPECT_TRUE(::EqualRect(&dirty, &box)) << "the box alone";
    ::UpdateWindow(strip_.hwnd());
    // A different point in the same box. The earlier repaint has been flushed, so a new update
    // region could come from this move alone.
    Send(WM_MOUSEMOVE, MAKELPARAM(box.left + 2, box.top + 2));
    EXPECT_FALSE(::GetUpdateRect(strip_.hwnd(), &dirty, FALSE)) << "still over the box";
}

} // namespace
