/*
 * Fills a dialog template from a request, shows it modally and turns the pressed button into a
 * result code. ShowMessageBox copies the caller's texts into the request, OnInit applies them when
 * the dialog is created, and the WM_COMMAND handler ends the dialog with the code that DoModal
 * then returns. Buttons and the check box are switched on only when they have a text.
 */
#include "downloader/dialogs/message_box.h"

#include <cwchar>

#include "downloader/resources/resource.h"
#include "toolkit/message.h"

namespace pd {
namespace {

// Cuts text that is too long instead of overflowing: wcsncat adds at most N - 1 characters plus
// the terminator, so a button text of 8 elements keeps 7. Null gives an empty text.
template <size_t N> void CopyText(wchar_t (&target)[N], const wchar_t* text) {
    // wcsncat appends, so the target must already be a terminated string.
    target[0] = 0;
    if (text)
        std::wcsncat(target, text, N - 1);
}

void CenterOver(HWND dialog, HWND owner) {
    RECT box{}, area{};
    ::GetWindowRect(dialog, &box);
    // A hidden or minimised owner has no useful place on screen, so the work area of its monitor
    // is used instead.
    if (owner && ::IsWindowVisible(owner) && !::IsIconic(owner)) {
        ::GetWindowRect(owner, &area);
    } else {
        MONITORINFO info{};
        info.cbSize = sizeof(info);
        ::GetMonitorInfoW(::MonitorFromWindow(owner ? owner : dialog, MONITOR_DEFAULTTONEAREST), &info);
        area = info.rcWork;
    }
    const int width = box.right - box.left, height = box.bottom - box.top;
    // A box 300 wide over an area from 100 to 900 starts at 100 + (800 - 300) / 2 = 350.
    const int x = area.left + ((area.right - area.left) - width) / 2;
    const int y = area.top + ((area.bottom - area.top) - height) / 2;
    ::SetWindowPos(dialog, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// The static text of the message has no id of its own (-1 in the template).
HWND MessageStatic(HWND dialog) {
    for (HWND child = ::GetWindow(dialog, GW_CHILD); child; child = ::GetWindow(child, GW_HWNDNEXT)) {
        const LONG_PTR id = ::GetWindowLongPtrW(child, GWLP_ID);
        // Comparing only the low 16 bits matches the id whether it is stored as -1 or as 65535.
        if (static_cast<WORD>(id) == 0xFFFF)
            return child;
    }
    return nullptr;
}

} // namespace

MessageBoxDialog::MessageBoxDialog(const MessageBoxRequest& request)
    : tk::Dialog(IDD_MESSAGE_BOX), request_(request) {}

HICON MessageBoxDialog::LoadRequestIcon() const {
    // The system's standard icons are resources of its user-interface library.
    static const struct {
        int kind;
        WORD resource;
        LPCWSTR stock;
    } kIcons[] = {{kIconInformation, 104, IDI_INFORMATION},
                  {kIconQuestion, 102, IDI_QUESTION},
                  {kIconError, 101, IDI_ERROR},
                  {kIconWarning, 103, IDI_WARNING}};
    for (const auto& icon : kIcons) {
        if (icon.kind != request_.iconKind)
            continue;
        // LR_SHARED leaves the icon with the system, so nobody here destroys it.
        HICON loaded = static_cast<HICON>(::LoadImageW(::GetModuleHandleW(L"user32.dll"),
                                                       MAKEINTRESOURCEW(icon.resource), IMAGE_ICON, 0, 0,
                                                       LR_DEFAULTSIZE | LR_SHARED));
        return loaded ? loaded : ::LoadIconW(nullptr, icon.stock);
    }
    // Reached when iconKind matches no row, such as the default 0; the box then shows the
    // program's own icon.
    return static_cast<HICON>(::LoadImageW(tk::ThisModule(), MAKEINTRESOURCEW(IDI_PELIDROP), IMAGE_ICON, 0, 0,
                                           LR_DEFAULTSIZE | LR_SHARED));
}

void MessageBoxDialog::OnInit() {
    // STM_SETICON needs a static of the icon type, so the type bits are replaced with SS_ICON
    // before the icon is sent; the other style bits stay.
    HWND icon = Item(IDC_MB_ICON);
    ::SetWindowLongPtrW(icon, GWL_STYLE, (::GetWindowLongPtrW(icon, GWL_STYLE) & ~SS_TYPEMASK) | SS_ICON);
    if (request_.titleText[0])
        ::SetWindowTextW(hwnd(), request_.titleText);
    if (request_.messageText[0])
        ::SetWindowTextW(MessageStatic(hwnd()), request_.messageText);
    ::SendMessageW(icon, STM_SETICON, reinterpret_cast<WPARAM>(LoadRequestIcon()), 0);

    struct Part {
        int id;
        const wchar_t* text;
        int code;
    };
    // The check box has code 0, which keeps it from being chosen as the default below.
    const Part parts[] = {{IDC_MB_CHECK, request_.checkText, 0},
                          {IDC_MB_BUTTON1, request_.button1Text, kMessageBoxButton1},
                          {IDC_MB_BUTTON2, request_.button2Text, kMessageBoxButton2},
                          {IDC_MB_BUTTON3, request_.button3Text, kMessageBoxButton3}};
    for (const Part& item : parts) {
        if (!item.text[0])
            continue;
        HWND control = Item(item.id);
        ::SetWindowTextW(control, item.text);
        ::ShowWindow(control, SW_SHOW);
        // Three steps make a default button: DM_SETDEFID decides what Enter presses, BM_SETSTYLE
        // draws it as the default, and SetFocus gives it the keyboard. A defaultCode that fits no
        // shown button skips all three.
        if (item.code != 0 && item.code == request_.defaultCode) {
            ::SendMessageW(hwnd(), DM_SETDEFID, static_cast<WPARAM>(item.id), 0);
            ::SendMessageW(control, BM_SETSTYLE, BS_DEFPUSHBUTTON, TRUE);
            ::SetFocus(control);
        }
    }
    CenterOver(hwnd(), ::GetWindow(hwnd(), GW_OWNER));
}

tk::MsgResult MessageBoxDialog::OnMessage(UINT message, WPARAM wp, LPARAM lp) {
    switch (message) {
    case WM_INITDIALOG:
        OnInit();
        return FALSE; // the focus was set on the default button
    case WM_COMMAND: {
        int code = 0;
        switch (tk::CommandId(wp)) {
        case IDOK:
            code = IDOK;
            break;
        case IDCANCEL:
            code = IDCANCEL;
            break;
        case IDC_MB_BUTTON1:
            code = kMessageBoxButton1;
            break;
        case IDC_MB_BUTTON2:
            code = kMessageBoxButton2;
            break;
        case IDC_MB_BUTTON3:
            code = kMessageBoxButton3;
            break;
        default:
            // Other controls, such as the check box itself, leave the dialog open.
            return tk::kNotHandled;
        }
        // The button codes stay below 0x8000, so the flag can be added and masked off again:
        // button 1 with a tick gives 32753 + 32768 = 65521.
        if (::IsDlgButtonChecked(hwnd(), IDC_MB_CHECK) == BST_CHECKED)
            code |= kMessageBoxChecked;
        EndDialog(code);
        return 0;
    }
    default:
        return tk::Dialog::OnMessage(message, wp, lp);
    }
}

int ShowMessageBox(HWND owner, const wchar_t* title, const wchar_t* text, const wchar_t* checkText,
                   const wchar_t* button1Text, const wchar_t* button2Text, const wchar_t* button3Text,
                   int iconKind, int defaultCode) {
    MessageBoxRequest request;
    // Title and message always receive a text here, so OnInit's tests for empty ones matter only
    // when a MessageBoxDialog is built directly.
    CopyText(request.titleText, title && *title ? title : L"提示标题");
    CopyText(request.messageText, text && *text ? text : L"提示文本");
    CopyText(request.button1Text, button1Text);
    CopyText(request.button2Text, button2Text);
    CopyText(request.button3Text, button3Text);
    CopyText(request.checkText, checkText);
    request.iconKind = iconKind;
    request.defaultCode = defaultCode;
    MessageBoxDialog dialog(request);
    return static_cast<int>(dialog.DoModal(owner));
}

} // namespace pd
