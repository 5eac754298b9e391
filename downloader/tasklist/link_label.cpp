#include "downloader/tasklist/link_label.h"

#include <algorithm>
#include <string>

namespace pd {

LinkLabel::LinkLabel()
    : enabledPen_(::CreatePen(PS_SOLID, 1, kEnabledColour)),
      disabledPen_(::CreatePen(PS_SOLID, 1, kDisabledColour)) {}

tk::MsgResult LinkLabel::OnMessage(UINT message, WPARAM wp, LPARAM) {
    switch (message) {
    case WM_SETCURSOR:
        // Over the whole control, margins included.
        ::SetCursor(::LoadCursorW(nullptr, MAKEINTRESOURCEW(32649)));
        return TRUE;
    case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC dc = ::BeginPaint(hwnd(), &ps);
        if (dc)
            Paint(dc);
        ::EndPaint(hwnd(), &ps);
        return 0;
    }
    case WM_PRINTCLIENT:
        Paint(reinterpret_cast<HDC>(wp));
        return 0;
    case WM_ENABLE:
        isEnabled_ = wp ? 1 : 0;
        // The system sends this after the state changed, so this call changes nothing more; it
        // keeps the flag and the control together when the message is sent by hand.
        ::EnableWindow(hwnd(), wp ? TRUE : FALSE);
        ::InvalidateRect(hwnd(), nullptr, TRUE);
        return 0;
    default:
        return tk::kNotHandled;
    }
}

void LinkLabel::Paint(HDC dc) const {
    RECT client;
    ::GetClientRect(hwnd(), &client);
    const int length = ::GetWindowTextLengthW(hwnd());
    if (length <= 0)
        return;
    std::wstring text(static_cast<size_t>(length) + 1, L'\0');
    text.resize(static_cast<size_t>(::GetWindowTextW(hwnd(), text.data(), length + 1)));
    if (text.empty())
        return;

    const int oldMode = ::SetBkMode(dc, TRANSPARENT);
    HGDIOBJ oldFont = ::SelectObject(dc, ::GetStockObject(DEFAULT_GUI_FONT));
    const COLORREF colour = isEnabled_ ? kEnabledColour : kDisabledColour;
    const COLORREF oldColour = ::SetTextColor(dc, colour);

    SIZE size{};
    ::GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
    // Centred; integer division rounds toward zero, also for a text wider than the control.
    RECT textRect;
    textRect.left = client.left + (client.right - client.left - size.cx) / 2;
    textRect.top = client.top + (client.bottom - client.top - size.cy) / 2;
    textRect.right = textRect.left + size.cx;
    textRect.bottom = textRect.top + size.cy;

    // A text wider than the control is written within the control, so that its end shows as an
    // ellipsis instead of being cut at both sides; the underline still spans the whole text.
    RECT drawRect;
    drawRect.left = std::max(textRect.left, client.left);
    drawRect.right = std::min(textRect.right, client.right);
    drawRect.top = textRect.top;
    drawRect.bottom = textRect.bottom;
    ::DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &drawRect,
                DT_SINGLELINE | DT_END_ELLIPSIS | DT_NOPREFIX);

    // On the text's last row: a line below it would fall outside a control as high as its text.
    HGDIOBJ oldPen = ::SelectObject(dc, isEnabled_ ? enabledPen_.get() : disabledPen_.get());
    ::MoveToEx(dc, textRect.left, textRect.bottom - 1, nullptr);
    ::LineTo(dc, textRect.right, textRect.bottom - 1);
    ::SelectObject(dc, oldPen);

    ::SetTextColor(dc, oldColour);
    ::SelectObject(dc, oldFont);
    ::SetBkMode(dc, oldMode);
}

} // namespace pd
