/*
 * Runs a modal prompt for one download link and paints its own background, error line and
 * link-styled text. Opening it registers the dialog and fills the edit from the clipboard when
 * that text classifies as a link. Starting runs the same check on the edit's text, then either
 * stores the link and ends with IDOK or turns on the error line. Clicking the painted text sends
 * this object's address to the parent, and FromMessageValue turns such a number back into a
 * pointer while the registry still lists it. The registry has no lock, so everything here stays on
 * the UI thread.
 */
#include "downloader/dialogs/new_task_dialog.h"

#include <algorithm>
#include <vector>

#include "common/system.h"
#include "downloader/engine/task_manager.h"
#include "downloader/resources/resource.h"
#include "downloader/resources/main_messages.h"
#include "toolkit/message.h"

namespace pd {
namespace {

constexpr COLORREF kSurface = RGB(240, 240, 240);

// Live dialogs of this process (UI thread only).
std::vector<NewTaskDialog*>& Registry() {
    static std::vector<NewTaskDialog*> live;
    return live;
}

// Runs from both the final window message and the destructor; the second call finds no entry and
// changes nothing.
void Unregister(NewTaskDialog* dialog) {
    auto& live = Registry();
    live.erase(std::remove(live.begin(), live.end(), dialog), live.end());
}

// The system's GUI font underlined, made once and kept for the process.
HFONT SeedLinkFont() {
    // The initialiser runs on the first call only. The font is shared, so callers select it but
    // must not delete it.
    static HFONT font = [] {
        LOGFONTW lf{};
        ::GetObjectW(::GetStockObject(DEFAULT_GUI_FONT), sizeof(lf), &lf);
        lf.lfUnderline = TRUE;
        return ::CreateFontIndirectW(&lf);
    }();
    return font;
}

} // namespace

NewTaskDialog::NewTaskDialog() : tk::Dialog(IDD_NEW_TASK) {}

NewTaskDialog::~NewTaskDialog() {
    Unregister(this);
}

NewTaskDialog* NewTaskDialog::FromMessageValue(LPARAM value) {
    for (NewTaskDialog* dialog : Registry()) {
        if (reinterpret_cast<LPARAM>(dialog) == value)
            return dialog;
    }
    return nullptr;
}

tk::MsgResult NewTaskDialog::OnMessage(UINT message, WPARAM wp, LPARAM lp) {
    switch (message) {
    case WM_INITDIALOG:
        OnInit();
        return FALSE; // the focus was set
    case WM_ERASEBKGND:
        return 1; // the paint fills everything
    case WM_PAINT: {
        tk::PaintScope paint(hwnd());
        Paint(paint.dc());
        return 0;
    }
    // The sender supplies the DC in wp, so no PaintScope is opened here.
    case WM_PRINTCLIENT:
        Paint(reinterpret_cast<HDC>(wp));
        return 0;
    case WM_CTLCOLOREDIT: {
        HDC dc = reinterpret_cast<HDC>(wp);
        ::SetTextColor(dc, RGB(0, 0, 255));
        ::SetBkColor(dc, RGB(255, 255, 255));
        // The text colours cover only the character cells; this brush fills the rest of the edit.
        // It is a stock object, so nobody has to delete it.
        return reinterpret_cast<LRESULT>(::GetStockObject(WHITE_BRUSH));
    }
    case WM_CTLCOLORSTATIC: {
        HDC dc = reinterpret_cast<HDC>(wp);
        ::SetBkMode(dc, TRANSPARENT);
        ::SetTextColor(dc, RGB(30, 80, 170));
        // A hollow brush leaves the static's background alone, so the surface drawn by Paint shows
        // through behind the text.
        return reinterpret_cast<LRESULT>(::GetStockObject(HOLLOW_BRUSH));
    }
    case WM_SETCURSOR:
        if (LOWORD(lp) == HTCLIENT && InSeedLink()) {
            ::SetCursor(::LoadCursorW(nullptr, IDC_HAND));
            // TRUE stops further cursor processing, which would otherwise replace the hand.
            return TRUE;
        }
        return tk::kNotHandled;
    case WM_LBUTTONDOWN: {
        const POINT pt = tk::PointFromLParam(lp);
        // PtInRect leaves out the right and bottom edges: x from 7 to 72 and y from 134 to 148
        // count as the link.
        if (::PtInRect(&kSeedLink, pt)) {
            // The main window asks for the file and ends this dialog only when one was chosen.
            ::SendMessageW(::GetParent(hwnd()), WM_PD_CREATE_TASK_FROM_LINK, engine::kKindBt,
                           reinterpret_cast<LPARAM>(this));
        }
        return 0;
    }
    case WM_COMMAND:
        if (tk::CommandId(wp) == IDOK) {
            OnStart();
            return 0;
        }
        if (tk::CommandId(wp) == IDCANCEL) {
            EndDialog(IDCANCEL);
            return 0;
        }
        return tk::kNotHandled;
    default:
        return tk::kNotHandled;
    }
}

void NewTaskDialog::OnFinalMessage(HWND) {
    Unregister(this);
}

void NewTaskDialog::OnInit() {
    // Registration happens here and not in the constructor, so an object that has no window yet
    // cannot be found by its address.
    Registry().push_back(this);
    RECT client{};
    ::GetClientRect(hwnd(), &client);
    // The new position is measured from the client area's corner in screen pixels: a corner at
    // (300, 200) moves the window to (320, 210).
    POINT origin{0, 0};
    ::ClientToScreen(hwnd(), &origin);
    ::MoveWindow(hwnd(), origin.x + 20, origin.y + 10, client.right, client.bottom + 23, FALSE);

    HWND edit = Item(IDC_NT_LINK);
    const std::wstring clip = om::get_clipboard_text(hwnd());
    LONG kind = 0;
    // An empty or unrecognised clipboard leaves the edit as it is. A recognised link goes in fully
    // selected, so typing replaces it.
    if (!clip.empty() && ClassifyLink(clip, kind)) {
        ::SetWindowTextW(edit, clip.c_str());
        ::SetFocus(edit);
        ::SendMessageW(edit, EM_SETSEL, 0, -1);
        ::SendMessageW(edit, EM_SCROLLCARET, 0, 0);
    }
    ::SetFocus(edit);
}

// Asks the system for the cursor position because WM_SETCURSOR carries a hit-test code and no
// coordinates.
bool NewTaskDialog::InSeedLink() const {
    POINT pt{};
    ::GetCursorPos(&pt);
    ::ScreenToClient(hwnd(), &pt);
    return ::PtInRect(&kSeedLink, pt) != FALSE;
}

void NewTaskDialog::Paint(HDC dc) {
    RECT client{};
    ::GetClientRect(hwnd(), &client);
    tk::UniqueBrush surface(::CreateSolidBrush(kSurface));
    ::FillRect(dc, &client, surface.get());
    if (invalidLink_) {
        if (!errorFont_)
            errorFont_.reset(::CreateFontW(16, 0, 0, 0, 16, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                                           OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                                           DEFAULT_PITCH, nullptr));
        tk::SelectObjectScope font(dc, errorFont_.get());
        ::SetBkMode(dc, OPAQUE);
        ::SetBkColor(dc, RGB(232, 232, 232));
        ::SetTextColor(dc, RGB(255, 0, 0));
        // The array has 7 elements with its terminator, so the length passed on is 6; otherwise
        // the null would be drawn too.
        static constexpr wchar_t kInvalid[] = L"下载链接无效";
        ::TextOutW(dc, 7, 95, kInvalid, static_cast<int>(std::size(kInvalid) - 1));
    }
    tk::SelectObjectScope font(dc, SeedLinkFont());
    ::SetBkMode(dc, TRANSPARENT);
    ::SetTextColor(dc, RGB(0, 128, 236));
    static constexpr wchar_t kSeed[] = L"打开BT种子";
    ::TextOutW(dc, kSeedLink.left, kSeedLink.top, kSeed, static_cast<int>(std::size(kSeed) - 1));
}

void NewTaskDialog::OnStart() {
    const std::wstring text = ItemText(IDC_NT_LINK);
    LONG kind = 0;
    if (!text.empty() && ClassifyLink(text, kind)) {
        // Stored before the dialog ends, because ShowNewTaskDialog reads it once DoModal has
        // returned.
        link_ = text;
        EndDialog(IDOK);
        return;
    }
    // Stays set while the dialog is open.
    invalidLink_ = true;
    ::InvalidateRect(hwnd(), nullptr, TRUE);
}

// `link` is written only on IDOK; any other result leaves the caller's string unchanged.
bool ShowNewTaskDialog(std::wstring& link) {
    NewTaskDialog dialog;
    if (dialog.DoModal(::GetActiveWindow()) != IDOK)
        return false;
    link = dialog.link();
    return true;
}

} // namespace pd
