/*
 * Draws a list view's rows itself: check mark, type icon, name, size and progress. Attach hooks
 * the list and remembers the dialog and the selection, then Fill adds one blank row per entry, and
 * each draw request paints its cells straight from the selection by row index. A click changes
 * nothing here; it sends the wanted state to the dialog and asks for a repaint. The selection is
 * held by plain pointer, so it has to stay alive while the list can still be drawn or clicked.
 */
#include "downloader/dialogs/seed_file_list.h"

#include <commctrl.h>

#include <cstdio>
#include <string>

#include "common/format.h"
#include "downloader/dialogs/file_icon_cache.h"
#include "toolkit/reflect.h"

namespace pd {
namespace {

constexpr COLORREF kEvenRow = RGB(255, 255, 255);
constexpr COLORREF kOddRow = RGB(237, 237, 237);
constexpr COLORREF kSelectedRow = RGB(213, 234, 247);
constexpr UINT kCellText = DT_SINGLELINE | DT_VCENTER | DT_END_ELLIPSIS | DT_NOPREFIX;

// Copies unit by unit, which keeps surrogate pairs intact because wchar_t has 16 bits on Windows.
std::wstring Wide(const std::u16string& text) {
    return std::wstring(text.begin(), text.end());
}

// The small icon of the name's file type; a name without an extension asks for itself.
HICON SmallIconOf(const std::wstring& name) {
    const size_t slash = name.find_last_of(L"\\/");
    const size_t dot = name.find_last_of(L'.');
    // A dot before the last separator belongs to a folder. In "a.b\readme" the dot is at 1 and the
    // separator at 3, so there is no extension.
    const bool hasExtension = dot != std::wstring::npos && (slash == std::wstring::npos || dot > slash);
    const FileTypeIcon* icon = FileIconCache::Instance().Lookup(hasExtension ? name.substr(dot) : name);
    return icon ? icon->smallIcon : nullptr;
}

void DrawCellText(HDC dc, const std::wstring& text, RECT cell) {
    ::DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &cell, kCellText);
}

} // namespace

bool SeedFileList::Attach(HWND list, HWND dialog, const SeedSelection* selection) {
    // Both pointers are set before the hook goes in, so the first message that arrives already
    // finds them.
    dialog_ = dialog;
    selection_ = selection;
    return tk::Subclass::Attach(list, true);
}

// Needs an earlier Attach with a non-null selection. It does not remove existing rows, so a list
// that is filled again must go through Clear first.
void SeedFileList::Fill() {
    HWND list = hwnd();
    for (size_t r = 0; r < selection_->rowCount(); ++r) {
        LVITEMW item{};
        item.mask = LVIF_TEXT;
        item.iItem = static_cast<int>(r);
        // Draw takes the text from the selection, so the item's own text stays empty. The cast is
        // there because pszText is not const, though inserting only reads it.
        item.pszText = const_cast<wchar_t*>(L"");
        ListView_InsertItem(list, &item);
    }
}

void SeedFileList::Clear() {
    if (hwnd())
        ListView_DeleteAllItems(hwnd());
}

tk::MsgResult SeedFileList::OnMessage(UINT message, WPARAM, LPARAM lp) {
    switch (message) {
    case tk::Reflected(WM_MEASUREITEM):
        reinterpret_cast<MEASUREITEMSTRUCT*>(lp)->itemHeight = kRowHeight;
        return TRUE;
    case tk::Reflected(WM_DRAWITEM):
        Draw(*reinterpret_cast<const DRAWITEMSTRUCT*>(lp));
        return TRUE;
    case tk::Reflected(WM_NOTIFY): {
        const auto* header = reinterpret_cast<const NMHDR*>(lp);
        if (header->code == NM_CLICK)
            OnClick(reinterpret_cast<const NMITEMACTIVATE*>(lp)->iItem);
        // Left unhandled so that the click keeps its normal processing, such as selecting the row.
        return tk::kNotHandled;
    }
    default:
        return tk::kNotHandled;
    }
}

void SeedFileList::OnClick(int row) {
    // A click outside the rows arrives with iItem -1 and is dropped here.
    if (!selection_ || row < 0 || static_cast<size_t>(row) >= selection_->rowCount())
        return;
    // SendMessageW returns after the dialog has dealt with the change, so the repaint requested
    // next shows whatever state the selection then holds.
    const bool now = !selection_->checked(static_cast<size_t>(row));
    ::SendMessageW(dialog_, WM_PD_FILE_CHECK_CHANGED, static_cast<WPARAM>(row), now ? 1 : 0);
    ::InvalidateRect(hwnd(), nullptr, FALSE);
}

void SeedFileList::Draw(const DRAWITEMSTRUCT& item) {
    // itemID is unsigned; the value that means "no item" becomes -1 here and is rejected below.
    const int index = static_cast<int>(item.itemID);
    if (!selection_ || index < 0 || static_cast<size_t>(index) >= selection_->rowCount())
        return;
    const size_t r = static_cast<size_t>(index);
    const SeedEntry& file = selection_->row(r);
    const RECT& rc = item.rcItem;
    const int width = rc.right - rc.left, height = rc.bottom - rc.top;
    if (width <= 0 || height <= 0)
        return;

    // The row is drawn off screen at (0, 0) and copied in one piece.
    tk::UniqueDc buffer(::CreateCompatibleDC(item.hDC));
    tk::UniqueBitmap bitmap(::CreateCompatibleBitmap(item.hDC, width, height));
    if (!buffer || !bitmap)
        return;
    {
        // This block ends the selection before `bitmap` is destroyed, because GDI cannot delete a
        // bitmap that is still selected into a DC.
        tk::SelectObjectScope selectBitmap(buffer.get(), bitmap.get());
        HDC dc = buffer.get();
        // Selection wins over the stripes; otherwise row 0 is white, row 1 grey, and so on.
        const COLORREF back =
            (item.itemState & ODS_SELECTED) ? kSelectedRow : (index % 2 ? kOddRow : kEvenRow);
        tk::UniqueBrush brush(::CreateSolidBrush(back));
        const RECT whole{0, 0, width, height};
        ::FillRect(dc, &whole, brush.get());

        if (!font_)
            font_.reset(::CreateFontW(14, 0, 0, 0, 14, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                                      OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH,
                                      nullptr));
        tk::SelectObjectScope selectFont(dc, font_.get());
        ::SetBkMode(dc, TRANSPARENT);
        ::SetTextColor(dc, RGB(0, 0, 0));

        RECT label{};
        ListView_GetItemRect(hwnd(), index, &label, LVIR_LABEL);
        // Converts from list coordinates to the buffer, whose left edge is 0. Scrolled sideways
        // with rc.left at -30 and label.left at -26, this gives 4, and the check mark lands at x
        // 8.
        const int labelLeft = label.left - rc.left;
        checks_.Draw(dc, selection_->checked(r) ? kCheckedCell : kUncheckedCell, labelLeft + 4, 4);
        const std::wstring name = Wide(file.name);
        if (HICON icon = SmallIconOf(name))
            ::DrawIconEx(dc, labelLeft + 25, 3, icon, 16, 16, 0, nullptr, DI_NORMAL);

        // The cells are placed by the current column widths. With 200 and 80, the name ends at
        // 200, the size runs from 205 to 280 and the progress starts at 285; longer text ends in
        // an ellipsis.
        const int nameWidth = ListView_GetColumnWidth(hwnd(), 0);
        const int sizeWidth = ListView_GetColumnWidth(hwnd(), 1);
        const int doneWidth = ListView_GetColumnWidth(hwnd(), 2);
        DrawCellText(dc, name, RECT{labelLeft + 45, 0, nameWidth, height});
        DrawCellText(dc, Wide(om::format_size_prec(file.size, 2)),
                     RECT{nameWidth + 5, 0, nameWidth + sizeWidth, height});
        // Nothing is downloaded while the dialog is open.
        const uint64_t done = 0;
        wchar_t progress[32] = {};
        // An empty file takes the fixed 0.0, which avoids dividing by zero. As `done` is 0, the
        // other files show "0.0%" too.
        std::swprintf(progress, 32, L"%.1f%%",
                      file.size ? done * 100.0 / static_cast<double>(file.size) : 0.0);
        DrawCellText(dc, progress,
                     RECT{nameWidth + sizeWidth + 5, 0, nameWidth + sizeWidth + doneWidth, height});

        ::BitBlt(item.hDC, rc.left, rc.top, width, height, dc, 0, 0, SRCCOPY);
    }
}

} // namespace pd
