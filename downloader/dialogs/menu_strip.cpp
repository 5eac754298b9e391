/*
 * Paints and runs a strip whose link, check box and menu button are plain rectangles tested
 * against the mouse, not child windows. Mouse messages update the hover, press and power-off flags
 * and invalidate the rectangle concerned; the next WM_PAINT draws the strip from those flags
 * through a memory bitmap. Clicks act when the button is released, and a menu choice comes back to
 * the same window as WM_COMMAND. Create has to run first, since it stores the settings, makes the
 * window and loads the images.
 */
#include "downloader/dialogs/menu_strip.h"

#include <windowsx.h>

#include <algorithm>
#include <utility>

#include "common/folders.h"
#include "common/graphics.h"
#include "common/system.h"
#include "downloader/dialogs/parent_background.h"
#include "downloader/resources/main_messages.h"

namespace pd {
namespace {

constexpr UINT kTextFlags = DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX;

HOMBITMAP LoadSkinBitmap(const wchar_t* relative) {
    // Joined to the program file itself, so ".." drops the file name.
    const std::wstring path = om::combine_path(om::get_module_path().c_str(), relative);
    return path.empty() ? nullptr : om::graphics().load_bitmap_from_file(path.c_str(), 0);
}

// A null bitmap gives a zero width and height.
OM_BITMAP_INFO InfoOf(HOMBITMAP bitmap) {
    OM_BITMAP_INFO info{-1, 0, 0, 0};
    if (bitmap)
        om::graphics().get_bitmap_info(bitmap, &info);
    return info;
}

void AlphaPaint(HDC dc, int x, int y, int w, int h, HOMBITMAP bitmap) {
    if (!bitmap)
        return;
    const OM_BITMAP_INFO info = InfoOf(bitmap);
    om::graphics().alpha_paint_bitmap(dc, x, y, w, h, bitmap, 0, 0, info.width, info.height,
                                      OM_BLEND_PER_PIXEL_ALPHA);
}

// One cell of a state-image list, released after painting; without a size, at its own size.
void PaintCell(HDC dc, void* list, int cell, int x, int y, int w = 0, int h = 0) {
    if (!list)
        return;
    HOMBITMAP bitmap = om::graphics().get_bitmap_from_list(static_cast<HOMBITMAPLIST>(list), cell);
    if (!bitmap)
        return;
    const OM_BITMAP_INFO info = InfoOf(bitmap);
    AlphaPaint(dc, x, y, w > 0 ? w : info.width, h > 0 ? h : info.height, bitmap);
    om::graphics().release_bitmap(bitmap);
}

// Copies the stock GUI font and changes only its underline; the caller owns the new font.
HFONT GuiFont(bool underline) {
    LOGFONTW lf{};
    ::GetObjectW(::GetStockObject(DEFAULT_GUI_FONT), sizeof lf, &lf);
    lf.lfUnderline = underline ? TRUE : FALSE;
    return ::CreateFontIndirectW(&lf);
}

bool Inside(const RECT& rect, POINT pt) {
    return ::PtInRect(&rect, pt) != FALSE;
}

// A memory DC with a bitmap of the client's size: the strip is drawn there, then copied once.
class Buffer {
  public:
    Buffer(HDC reference, int width, int height)
        : dc_(::CreateCompatibleDC(reference)), bitmap_(::CreateCompatibleBitmap(reference, width, height)),
          select_(dc_.get(), bitmap_.get()) {}
    // Null when the bitmap could not be made, which tells WM_PAINT to draw nothing.
    HDC dc() const { return bitmap_ ? dc_.get() : nullptr; }

  private:
    tk::UniqueDc dc_;
    tk::UniqueBitmap bitmap_;
    // Declared last so that it is built after the DC and bitmap it uses and destroyed before them;
    // a bitmap still selected into a DC cannot be deleted properly.
    tk::SelectObjectScope select_;
};

} // namespace

MenuStrip::~MenuStrip() {
    // The window goes first, so no paint can reach the images released below, and its last
    // messages still arrive while the object is a MenuStrip.
    Destroy();
    if (menuButtonImages_)
        om::graphics().release_bitmap_list(static_cast<HOMBITMAPLIST>(menuButtonImages_));
    if (checkImages_)
        om::graphics().release_bitmap_list(static_cast<HOMBITMAPLIST>(checkImages_));
    if (background_)
        om::graphics().release_bitmap(static_cast<HOMBITMAP>(background_));
}

bool MenuStrip::Create(HWND parent, const RECT& rect, Settings settings) {
    settings_ = std::move(settings);
    if (!tk::Window::Create(parent, L"", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS, 0, rect))
        return false;
    // A missing image does not fail creation: its handle stays null and the paint helpers skip
    // that part.
    LoadImages();
    return true;
}

void MenuStrip::LoadImages() {
    auto list = [](const wchar_t* file) -> void* {
        HOMBITMAP strip = LoadSkinBitmap(file);
        if (!strip)
            return nullptr;
        HOMBITMAPLIST cells = om::graphics().create_bitmap_list(strip);
        om::graphics().release_bitmap(strip); // the list holds its own reference
        return cells;
    };
    // The null checks keep images from an earlier Create, so making the window again neither
    // reloads nor leaks them.
    if (!menuButtonImages_)
        menuButtonImages_ = list(L"..\\skin\\downloader\\MenuBtn.png");
    if (!background_)
        background_ = LoadSkinBitmap(L"..\\skin\\downloader\\toolwndbk.png");
    if (!checkImages_)
        checkImages_ = list(L"..\\skin\\downloader\\check_standard.png");
}

RECT MenuStrip::MenuButton() const {
    RECT client{};
    ::GetClientRect(hwnd(), &client);
    return MenuButtonRect(client.right);
}

void MenuStrip::Paint(HDC dc) {
    RECT client{};
    ::GetClientRect(hwnd(), &client);
    const int width = client.right, height = client.bottom;
    PaintParentBackground(hwnd(), dc, client);
    if (!underlinedFont_)
        underlinedFont_.reset(GuiFont(true));
    if (!plainFont_)
        plainFont_.reset(GuiFont(false));
    // Gives the DC its old font, colour and mode back on return, so the cached fonts do not stay
    // selected in it.
    tk::SaveDcScope saved(dc);
    ::SetBkMode(dc, TRANSPARENT);
    ::SetTextColor(dc, kTextColour);

    // The whole image is stretched over the strip, leaving one pixel free at the left, right and
    // bottom.
    AlphaPaint(dc, 1, 0, width - 2, height - 1, static_cast<HOMBITMAP>(background_));

    RECT link = LinkRect();
    ::SelectObject(dc, underlinedFont_.get());
    ::DrawTextW(dc, L"清空列表", -1, &link, kTextFlags | DT_CENTER);

    const RECT check = CheckRect();
    // The pressed look also needs the pointer over the box. Cells 0 to 2 are unticked as normal,
    // hovered and pressed, and 3 to 5 the same when ticked: a ticked box with the button held but
    // the pointer elsewhere gives 3.
    const bool pressedBox = pressed_ && hoverCheck_;
    const int cell = powerOff_ ? (pressedBox    ? 5
                                  : hoverCheck_ ? 4
                                                : 3)
                               : (pressedBox    ? 2
                                  : hoverCheck_ ? 1
                                                : 0);
    PaintCell(dc, checkImages_, cell, check.left, check.top);

    ::SelectObject(dc, plainFont_.get());
    RECT label{113, 5, 213, 30};
    ::DrawTextW(dc, L"下载完成后关机", -1, &label, kTextFlags | DT_LEFT);

    // Has to match MenuButtonRect, or clicks miss the picture: at a width of 400 both span 325 to
    // 392 across and 5 to 29 down.
    PaintCell(dc, menuButtonImages_, hoverMenu_ ? 2 : 1, width - 75, 5, 67, 24);
    RECT menuText{width - 65, 5, width - 41, 30};
    ::DrawTextW(dc, L"菜单", -1, &menuText, kTextFlags | DT_CENTER);
}

void MenuStrip::Repaint(const RECT& rect) {
    ::InvalidateRect(hwnd(), &rect, FALSE);
}

void MenuStrip::OnMouseMove(POINT pt) {
    // A tracking request ends once the leave message is delivered. The flag avoids asking again on
    // every move, and OnMouseLeave clears it so that the next entry asks anew.
    if (!tracking_) {
        TRACKMOUSEEVENT track{sizeof track, TME_LEAVE | TME_HOVER, hwnd(), 500};
        tracking_ = ::TrackMouseEvent(&track) != FALSE;
    }
    const RECT menu = MenuButton();
    if (Inside(menu, pt) || Inside(LinkRect(), pt))
        ::SetCursor(::LoadCursorW(nullptr, IDC_HAND));
    const bool overCheck = Inside(CheckRect(), pt);
    // Repaints only when the state changes, so moving about inside the box costs no painting.
    if (overCheck != hoverCheck_) {
        hoverCheck_ = overCheck;
        Repaint(CheckRect());
    }
    const bool overMenu = Inside(menu, pt);
    if (overMenu != hoverMenu_) {
        hoverMenu_ = overMenu;
        Repaint(menu);
    }
}

void MenuStrip::OnMouseLeave() {
    tracking_ = false;
    hoverMenu_ = false;
    Repaint(MenuButton());
    // The box's hover look would otherwise stay behind after a quick exit over it.
    if (hoverCheck_) {
        hoverCheck_ = false;
        Repaint(CheckRect());
    }
}

void MenuStrip::OnLButtonDown(POINT pt) {
    pressed_ = true;
    // Kept until the button goes up, so a press that ends outside the strip still ends here.
    ::SetCapture(hwnd());
    if (Inside(MenuButton(), pt))
        Repaint(MenuButton());
    else if (Inside(CheckRect(), pt))
        Repaint(CheckRect());
}

void MenuStrip::OnLButtonUp(POINT pt) {
    // Read and cleared before the capture is released: ReleaseCapture sends WM_CAPTURECHANGED,
    // whose handler also clears pressed_, so a later read would find every press already
    // cancelled.
    const bool wasPressed = std::exchange(pressed_, false);
    if (::GetCapture() == hwnd())
        ::ReleaseCapture();
    // Only a press that began on the strip acts.
    if (!wasPressed)
        return;
    if (Inside(CheckRect(), pt)) {
        TogglePowerOff();
    } else if (Inside(MenuButton(), pt)) {
        Repaint(MenuButton());
        OpenMainMenu();
    } else if (Inside(LinkRect(), pt)) {
        ::SendMessageW(::GetParent(hwnd()), WM_PD_CLEAR_COMPLETED, 0, 0);
    }
}

// Shared by the check box and the menu entry. The flag flips before the message goes out, so a
// parent that calls powerOff() while handling it sees the same value as in wParam.
void MenuStrip::TogglePowerOff() {
    powerOff_ = !powerOff_;
    ::SendMessageW(::GetParent(hwnd()), WM_PD_POWER_OFF_WHEN_DONE, powerOff_ ? 1 : 0, 0);
    Repaint(CheckRect());
}

void MenuStrip::OpenMainMenu() {
    // Built afresh on each opening, so the ticks show the current state, and freed when this
    // function returns.
    tk::UniqueMenu menu(::CreatePopupMenu());
    if (!menu)
        return;
    // Without a completionTip callback the entry appears unticked.
    const bool tips = settings_.completionTip && settings_.completionTip();
    HMENU m = menu.get();
    ::AppendMenuW(m, MF_STRING, kCmdNewTask, L"新建任务...");
    ::AppendMenuW(m, MF_STRING, kCmdOpenSeedFile, L"打开BT种子文件...");
    ::AppendMenuW(m, MF_SEPARATOR, kSeparator, nullptr);
    ::AppendMenuW(m, MF_STRING | (powerOff_ ? MF_CHECKED : 0), kCmdPowerOff, L"下载完成后关机");
    ::AppendMenuW(m, MF_STRING | (tips ? MF_CHECKED : 0), kCmdCompletionTip, L"下载完成后提示");
    ::AppendMenuW(m, MF_SEPARATOR, kSeparator, nullptr);
    ::AppendMenuW(m, MF_STRING, kCmdFeedback, L"问题反馈");
    ::AppendMenuW(m, MF_SEPARATOR, kSeparator, nullptr);
    ::AppendMenuW(m, MF_STRING, kCmdExit, L"退出");

    // The menu's bottom right corner is put at the button's top right corner, so it opens upwards
    // from the strip.
    const RECT button = MenuButton();
    POINT at{button.right, button.top};
    ::ClientToScreen(hwnd(), &at);
    // Only a corner that lies on no monitor is moved, and only sideways: with a nearest work area
    // from 0 to 1920, an x of 1950 becomes 1920.
    if (!::MonitorFromPoint(at, MONITOR_DEFAULTTONULL)) {
        MONITORINFO info{};
        info.cbSize = sizeof info;
        if (::GetMonitorInfoW(::MonitorFromPoint(at, MONITOR_DEFAULTTONEAREST), &info))
            at.x = std::clamp(at.x, info.rcWork.left, info.rcWork.right);
    }
    // The strip owns the menu: the chosen entry comes back as WM_COMMAND.
    ::TrackPopupMenu(m, TPM_RIGHTALIGN | TPM_BOTTOMALIGN | TPM_LEFTBUTTON, at.x, at.y, 0, hwnd(), nullptr);
}

void MenuStrip::OnCommand(UINT id) {
    HWND parent = ::GetParent(hwnd());
    switch (id) {
    // This entry and the next send the same message and differ only in wParam, 16 or 32.
    case kCmdNewTask:
        ::SendMessageW(parent, WM_PD_CREATE_TASK_FROM_LINK, 16, 0);
        break;
    case kCmdOpenSeedFile:
        ::SendMessageW(parent, WM_PD_CREATE_TASK_FROM_LINK, 32, 0);
        break;
    case kCmdPowerOff:
        TogglePowerOff();
        break;
    case kCmdCompletionTip:
        // The setting is read again here, so the new value is the opposite of the present one, not
        // of the tick shown when the menu opened. Both callbacks must be set.
        if (settings_.completionTip && settings_.setCompletionTip)
            settings_.setCompletionTip(!settings_.completionTip());
        break;
    case kCmdFeedback:
        if (settings_.feedbackAddress) {
            const std::wstring address = settings_.feedbackAddress();
            if (!address.empty())
                om::open_url_in_browser(address.c_str());
        }
        break;
    // The parent handles the close before this call returns, so nothing after it may rely on the
    // strip's window.
    case kCmdExit:
        ::SendMessageW(parent, WM_CLOSE, 0, 0);
        break;
    default:
        break;
    }
}

tk::MsgResult MenuStrip::OnMessage(UINT message, WPARAM wp, LPARAM lp) {
    switch (message) {
    case WM_ERASEBKGND:
        // Claims the erase as done, because WM_PAINT covers the whole client area; erasing first
        // would flicker.
        return 1;
    case WM_SETCURSOR: {
        // The hand over the link and the menu button, also when the system resets the cursor.
        POINT pt{};
        ::GetCursorPos(&pt);
        ::ScreenToClient(hwnd(), &pt);
        if (LOWORD(lp) == HTCLIENT && (Inside(MenuButton(), pt) || Inside(LinkRect(), pt))) {
            ::SetCursor(::LoadCursorW(nullptr, IDC_HAND));
            // TRUE ends the cursor handling here; otherwise default processing would put the class
            // cursor back.
            return TRUE;
        }
        return tk::kNotHandled;
    }
    case WM_PAINT: {
        tk::PaintScope paint(hwnd());
        if (!paint.dc())
            return 0;
        RECT client{};
        ::GetClientRect(hwnd(), &client);
        // The buffer always holds the complete strip, though the paint DC lets only the
        // invalidated part through to the screen.
        Buffer buffer(paint.dc(), client.right, client.bottom);
        if (buffer.dc()) {
            Paint(buffer.dc());
            ::BitBlt(paint.dc(), 0, 0, client.right, client.bottom, buffer.dc(), 0, 0, SRCCOPY);
        }
        return 0;
    }
    // The caller supplies the DC in wParam, so the strip is drawn straight into it without a
    // buffer.
    case WM_PRINTCLIENT:
        Paint(reinterpret_cast<HDC>(wp));
        return 0;
    case WM_MOUSEMOVE:
        OnMouseMove(tk::PointFromLParam(lp));
        return 0;
    case WM_MOUSELEAVE:
        OnMouseLeave();
        return 0;
    case WM_LBUTTONDOWN:
        OnLButtonDown(tk::PointFromLParam(lp));
        return 0;
    case WM_LBUTTONUP:
        OnLButtonUp(tk::PointFromLParam(lp));
        return 0;
    // Also arrives when another window takes the capture during a press; the press is then dropped
    // and a later button-up does nothing.
    case WM_CAPTURECHANGED:
        pressed_ = false;
        return 0;
    case WM_COMMAND:
        // A high word of zero marks a menu choice; accelerators carry 1.
        if (HIWORD(wp) == 0)
            OnCommand(LOWORD(wp));
        return 0;
    default:
        return tk::kNotHandled;
    }
}

} // namespace pd
