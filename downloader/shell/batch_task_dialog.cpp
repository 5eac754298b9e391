/*
 * Shows the offered links as owner-drawn rows with check boxes and collects the ticked ones.
 * Opening the dialog subclasses the list, sizes it and adds its columns, and a posted message then
 * fills it. The list tracks the pointer and posts a message for a clicked check box; the dialog
 * flips the row's tick, repaints the box and updates its commands. Both work on one vector of
 * rows, whose positions must match the items of the list control. Starting copies the ticked
 * entries for the caller to read once the dialog has ended.
 */
#include "downloader/shell/batch_task_dialog.h"

#include <commctrl.h>
#include <shlobj.h>
#include <windowsx.h>

#include <algorithm>

#include "downloader/resources/resource.h"
#include "downloader/shell/settings.h"
#include "downloader/dialogs/file_icon_cache.h"
#include "downloader/dialogs/save_folder.h"
#include "toolkit/handles.h"
#include "toolkit/message.h"
#include "toolkit/reflect.h"

namespace pd {
namespace {

constexpr COLORREF kOddRow = RGB(241, 241, 241);

std::wstring Wide(const std::u16string& text) {
    return std::wstring(text.begin(), text.end());
}

// The cast relies on wchar_t being 16 bits wide on Windows. The pointer is into `text`, so callers
// keep the string in a named variable while they use it.
const wchar_t* Text(const std::u16string& text) {
    return reinterpret_cast<const wchar_t*>(text.c_str());
}

// The icon of the name's file type (by its extension), or none.
HICON IconOf(const std::u16string& name) {
    // The extension is looked up with its dot, as ".zip" for "a.zip". A name without a dot, or
    // with nothing after its last dot, gets no icon.
    const size_t dot = name.find_last_of(u'.');
    if (dot == std::u16string::npos || dot + 1 == name.size())
        return nullptr;
    const FileTypeIcon* icon = FileIconCache::Instance().Lookup(Wide(name.substr(dot)));
    return icon ? icon->smallIcon : nullptr;
}

RECT Offset(RECT rect, int x, int y) {
    ::OffsetRect(&rect, x, y);
    return rect;
}

// The longest prefix of `text` no wider than `width`, with "..." when it was cut.
std::wstring Shortened(HDC dc, const std::wstring& text, int width) {
    SIZE size{};
    ::GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
    if (size.cx <= width)
        return text;
    // The dots come on top of the characters that fit, so a cut text can end up wider than
    // `width`; the caller has to leave room for them. A negative width counts as 0 and leaves the
    // dots alone.
    int fit = 0;
    ::GetTextExtentExPointW(dc, text.c_str(), static_cast<int>(text.size()), std::max(width, 0), &fit,
                            nullptr, &size);
    return text.substr(0, static_cast<size_t>(fit)) + L"...";
}

} // namespace

// --- BatchCheckList ------------------------------------------------------------------------------

BatchCheckList::~BatchCheckList() {
    // After a normal close the dialog has released the images already, so releasing must tolerate
    // being repeated.
    ReleaseCheckImages();
}

bool BatchCheckList::Attach(HWND list, HWND dialog) {
    // Set before subclassing, so that the target window is known by the time the first message is
    // handled.
    dialog_ = dialog;
    return tk::Subclass::Attach(list, true);
}

void BatchCheckList::LoadCheckImages() {
    checks_.Load();
}

void BatchCheckList::ReleaseCheckImages() {
    checks_.Release();
}

void BatchCheckList::InvalidateCheck(int index) const {
    // An index of -1, meaning no row, is accepted and ignored, which lets SetHover pass the old
    // and the new row without testing them.
    RECT item{};
    if (index < 0 || !ListView_GetItemRect(hwnd(), index, &item, LVIR_BOUNDS))
        return;
    const RECT check = Offset(kCheckRect, item.left, item.top);
    ::InvalidateRect(hwnd(), &check, FALSE);
}

int BatchCheckList::RowAt(POINT pt) const {
    LVHITTESTINFO hit{};
    hit.pt = pt;
    const int index = ListView_HitTest(hwnd(), &hit);
    // Items and rows are separate stores, and an item exists briefly before its row is inserted,
    // so the hit is also checked against the vector.
    return index >= 0 && index < static_cast<int>(rows_.size()) ? index : -1;
}

bool BatchCheckList::InCheck(int row, POINT pt) const {
    RECT item{};
    if (row < 0 || !ListView_GetItemRect(hwnd(), row, &item, LVIR_BOUNDS))
        return false;
    // The check rectangle is relative to the row: for a row whose bounds start at (0, 48) the box
    // covers x 6 to 21 and y 51 to 66.
    const RECT check = Offset(kCheckRect, item.left, item.top);
    return ::PtInRect(&check, pt) != FALSE;
}

void BatchCheckList::SetHover(int row, CheckHover state) {
    // The new state is stored before either box is invalidated, so the repaint sees it. The row
    // left behind needs its own repaint, or it would keep its hover picture.
    const int previous = hoveredRow_;
    hoveredRow_ = row;
    hoverState_ = state;
    if (previous != row)
        InvalidateCheck(previous);
    InvalidateCheck(row);
}

void BatchCheckList::OnMouseMove(POINT pt) {
    const int row = RowAt(pt);
    if (InCheck(row, pt)) {
        // Moving within the same box changes nothing, so a pressed state survives small movements
        // until the button is released. Leaving the box clears it, and a release elsewhere then
        // toggles nothing.
        if (row != hoveredRow_)
            SetHover(row, CheckHover::Hover);
    } else if (hoveredRow_ >= 0) {
        SetHover(-1, CheckHover::Normal);
    }
    // Windows drops the tracking request once it has reported a leave, so it is renewed on each
    // move. Without it a pointer that leaves the list straight from a box would leave that box
    // highlighted.
    TRACKMOUSEEVENT track{sizeof(track), TME_HOVER | TME_LEAVE, hwnd(), 200};
    ::TrackMouseEvent(&track);
}

tk::MsgResult BatchCheckList::OnMessage(UINT message, WPARAM wp, LPARAM lp) {
    switch (message) {
    case tk::Reflected(WM_MEASUREITEM):
        // Owner-drawn lists ask their parent for the row height; the request is reflected back
        // here and answered with the fixed height.
        reinterpret_cast<MEASUREITEMSTRUCT*>(lp)->itemHeight = kRowHeight;
        return TRUE;
    case tk::Reflected(WM_DRAWITEM):
        Draw(*reinterpret_cast<const DRAWITEMSTRUCT*>(lp));
        return TRUE;
    case tk::Reflected(WM_NOTIFY): {
        const auto* header = reinterpret_cast<const NMHDR*>(lp);
        if (header->code == NM_CLICK) {
            // The list's own button-down handling swallows the button-up: it comes back here.
            const auto* click = reinterpret_cast<const NMITEMACTIVATE*>(lp);
            ::PostMessageW(hwnd(), WM_LBUTTONUP, 0, MAKELPARAM(click->ptAction.x, click->ptAction.y));
        }
        // The message is left unhandled even after the post, so the notification's usual
        // processing still goes on.
        return tk::kNotHandled;
    }
    case WM_MOUSEMOVE:
        OnMouseMove(tk::PointFromLParam(lp));
        return tk::kNotHandled;
    case WM_MOUSELEAVE:
        if (hoveredRow_ >= 0)
            SetHover(-1, CheckHover::Normal);
        return tk::kNotHandled;
    case WM_LBUTTONDOWN: {
        const POINT pt = tk::PointFromLParam(lp);
        // Only a press on the box that is already hovered counts; a press elsewhere in the row is
        // left to the list itself.
        if (hoveredRow_ >= 0 && InCheck(hoveredRow_, pt))
            SetHover(hoveredRow_, CheckHover::Pressed);
        return tk::kNotHandled;
    }
    case WM_LBUTTONUP: {
        const POINT pt = tk::PointFromLParam(lp);
        if (hoveredRow_ >= 0 && hoverState_ == CheckHover::Pressed) {
            // Leaving the pressed state first makes a second button-up for the same click
            // harmless: it fails the test above and cannot toggle the row twice. The tick itself
            // is flipped by the dialog, which receives the row by a posted message.
            hoverState_ = CheckHover::Normal;
            const int row = RowAt(pt);
            if (row >= 0)
                ::PostMessageW(dialog_, WM_PD_CHECK_CLICKED, static_cast<WPARAM>(row), 0);
            InvalidateCheck(hoveredRow_);
        }
        return tk::kNotHandled;
    }
    default:
        (void)wp;
        return tk::kNotHandled;
    }
}

void BatchCheckList::Draw(const DRAWITEMSTRUCT& item) const {
    const int index = static_cast<int>(item.itemID);
    // An item id of -1, which Windows sends for an empty list, becomes a negative index and draws
    // nothing.
    if (index < 0 || index >= static_cast<int>(rows_.size()))
        return;
    const BatchRow& row = rows_[static_cast<size_t>(index)];
    HDC dc = item.hDC;
    const RECT& rc = item.rcItem;
    tk::UniqueBrush background(::CreateSolidBrush(index % 2 == 0 ? RGB(255, 255, 255) : kOddRow));
    ::FillRect(dc, &rc, background.get());
    tk::SaveDcScope saved(dc);
    ::SetBkMode(dc, TRANSPARENT);

    const bool hovered = index == hoveredRow_;
    // The hover state belongs to one row only; the other rows show the plain ticked or unticked
    // cell.
    checks_.Draw(dc, CheckCell(row.checked, hovered, hoverState_), rc.left + kCheckRect.left,
                 rc.top + kCheckRect.top);
    if (row.icon)
        ::DrawIconEx(dc, rc.left + kIconRect.left, rc.top + kIconRect.top, row.icon, 16, 16, 0, nullptr,
                     DI_NORMAL);

    const int nameWidth = ListView_GetColumnWidth(hwnd(), 0);
    // With the first column 310 wide and the row starting at 0, the name is measured from 44 to
    // 296, which is 252 pixels. The 14 pixels held back leave space for the dots.
    RECT name{rc.left + kIconRect.right + 4, rc.top, rc.left + nameWidth - 14, rc.bottom};
    const std::wstring shown = Shortened(dc, Wide(row.entry.name), name.right - name.left);
    // Drawing may use the full column, so that the dots added after measuring are not clipped at
    // the narrower limit.
    name.right = rc.left + nameWidth;
    ::DrawTextW(dc, shown.c_str(), static_cast<int>(shown.size()), &name,
                DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);

    const std::u16string size = FormatBatchRowSize(row.entry.size);
    RECT sizeRect{rc.left + nameWidth + 2, rc.top, rc.left + nameWidth + ListView_GetColumnWidth(hwnd(), 1),
                  rc.bottom};
    ::DrawTextW(dc, Text(size), static_cast<int>(size.size()), &sizeRect,
                DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
}

// --- BatchTaskDialog -----------------------------------------------------------------------------

BatchTaskDialog::BatchTaskDialog() : tk::Dialog(IDD_BATCH_TASK), folder_(ReadBrowserSaveFolder()) {}

tk::MsgResult BatchTaskDialog::OnMessage(UINT message, WPARAM wp, LPARAM lp) {
    switch (message) {
    case WM_INITDIALOG:
        OnInit();
        return TRUE;
    case WM_PD_FILL_BATCH_LIST:
        Fill();
        return 0;
    case WM_PD_CHECK_CLICKED:
        OnCheckClicked(static_cast<int>(wp));
        return 0;
    case WM_COMMAND:
        switch (tk::CommandId(wp)) {
        case IDC_BATCH_START:
            OnStart();
            return 0;
        case IDC_BATCH_CANCEL:
        case IDCANCEL: // the close box and Escape
            list_.ReleaseCheckImages();
            EndDialog(IDCANCEL);
            return 0;
        case IDOK:
            return 0; // only "开始下载" confirms
        case IDC_BATCH_CHANGE_FOLDER:
            // Static controls report other events, such as double clicks, under the same command
            // id, so the notification code has to be tested.
            if (HIWORD(wp) == STN_CLICKED)
                ChangeFolder();
            return 0;
        case IDC_BATCH_CHECK_ALL:
            if (HIWORD(wp) == STN_CLICKED)
                SetAll(true);
            return 0;
        case IDC_BATCH_UNCHECK_ALL:
            if (HIWORD(wp) == STN_CLICKED)
                SetAll(false);
            return 0;
        default:
            return tk::kNotHandled;
        }
    default:
        (void)lp;
        return tk::kNotHandled;
    }
}

void BatchTaskDialog::OnInit() {
    // The list must be subclassed before it is resized below, because the height request raised by
    // the resize is answered by the subclass.
    folderLink_.Attach(Item(IDC_BATCH_CHANGE_FOLDER));
    allLink_.Attach(Item(IDC_BATCH_CHECK_ALL));
    invertLink_.Attach(Item(IDC_BATCH_UNCHECK_ALL));
    HWND list = Item(IDC_BATCH_LIST);
    list_.Attach(list, hwnd());
    SetItemText(IDC_BATCH_FOLDER, folder_.c_str());

    // A size change makes the list ask for its row height again, now that it is subclassed.
    RECT rect{};
    ::GetWindowRect(list, &rect);
    ::MapWindowPoints(nullptr, hwnd(), reinterpret_cast<POINT*>(&rect), 2);
    const int width = rect.right - rect.left, height = rect.bottom - rect.top;
    ::MoveWindow(list, rect.left, rect.top + 1, width, height - 1, FALSE);
    ::MoveWindow(list, rect.left, rect.top, width, height, TRUE);
    list_.LoadCheckImages();

    // The columns have to exist before the posted fill adds items. Draw reads their widths back
    // from the control, so changing the widths here moves the texts along.
    LVCOLUMNW column{};
    column.mask = LVCF_FMT | LVCF_WIDTH | LVCF_TEXT;
    column.fmt = LVCFMT_LEFT;
    column.cx = 310;
    column.pszText = const_cast<wchar_t*>(L"文件名称");
    ListView_InsertColumn(list, 0, &column);
    column.cx = 70;
    column.pszText = const_cast<wchar_t*>(L"大小");
    ListView_InsertColumn(list, 1, &column);

    ::PostMessageW(hwnd(), WM_PD_FILL_BATCH_LIST, 0, 0);

    RECT work{};
    // If the work area cannot be read, the window stays where the dialog template put it.
    if (::SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0)) {
        RECT window{};
        ::GetWindowRect(hwnd(), &window);
        const int w = window.right - window.left, h = window.bottom - window.top;
        ::SetWindowPos(hwnd(), nullptr, (work.right - work.left - w) / 2, (work.bottom - work.top - h) / 2, 0,
                       0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
}

// Offered entries A, B, C end up as rows C, B, A, and the confirmed entries later come back in
// that order too.
void BatchTaskDialog::Fill() {
    HWND list = list_.hwnd();
    std::uint64_t total = 0;
    for (const BatchEntry& entry : offered_) {
        total += static_cast<std::uint64_t>(entry.size);
        LVITEMW item{};
        item.mask = LVIF_TEXT;
        item.iItem = 0;
        item.pszText = const_cast<wchar_t*>(L"");
        // On top: the list shows the batch in reverse order.
        if (ListView_InsertItem(list, &item) < 0)
            continue;
        // The row goes to the front of the vector just as its item went to the top of the list,
        // and only once the item exists. This keeps each index valid for both.
        list_.rows().insert(list_.rows().begin(), BatchRow{entry, true, IconOf(entry.name)});
    }
    const std::u16string text = FormatBatchTotal(total);
    SetItemText(IDC_BATCH_TOTAL, Text(text));
    const bool any = !list_.rows().empty();
    // New rows start ticked, so there is something to start or uncheck and nothing left to check.
    Enable({any, !any, any});
    ::InvalidateRect(list, nullptr, TRUE);
}

void BatchTaskDialog::Enable(const BatchCommandStates& states) {
    ::EnableWindow(Item(IDC_BATCH_START), states.start);
    ::EnableWindow(Item(IDC_BATCH_CHECK_ALL), states.checkAll);
    ::EnableWindow(Item(IDC_BATCH_UNCHECK_ALL), states.uncheckAll);
}

void BatchTaskDialog::OnCheckClicked(int index) {
    auto& rows = list_.rows();
    // The index arrives in a posted message, so it is tested against the rows as they are now.
    if (index < 0 || index >= static_cast<int>(rows.size()))
        return;
    rows[static_cast<size_t>(index)].checked = !rows[static_cast<size_t>(index)].checked;
    list_.InvalidateCheck(index);
    // The ticks are counted anew on each click, so no separate counter can drift from the rows.
    // Unticking one of 3 rows gives 2 of 3 and leaves every command enabled.
    const auto checked = static_cast<size_t>(
        std::count_if(rows.begin(), rows.end(), [](const BatchRow& row) { return row.checked; }));
    Enable(BatchCommands(checked, rows.size()));
}

void BatchTaskDialog::SetAll(bool checked) {
    auto& rows = list_.rows();
    for (size_t i = 0; i < rows.size(); ++i) {
        rows[i].checked = checked;
        list_.InvalidateCheck(static_cast<int>(i));
    }
    // All rows now agree, so the command states follow from `checked` without counting.
    Enable({checked, !checked, checked});
}

void BatchTaskDialog::ChangeFolder() {
    auto path = BrowseForFolder(hwnd(), L"选择一个文件夹", BIF_RETURNONLYFSDIRS | BIF_EDITBOX);
    // Without a chosen path the present folder and its text stay as they are.
    if (!path || path->empty())
        return;
    folder_ = *path;
    SetItemText(IDC_BATCH_FOLDER, path->c_str());
}

void BatchTaskDialog::OnStart() {
    // A disabled start button must not confirm, whichever way its command was sent.
    if (!::IsWindowEnabled(Item(IDC_BATCH_START)))
        return;
    list_.ReleaseCheckImages();
    confirmed_.clear();
    // The folder typed into the edit box is not read: only "更改目录" changes it.
    for (const BatchRow& row : list_.rows()) {
        if (row.checked)
            confirmed_.push_back(row.entry);
    }
    // This ends only the window; the dialog object keeps the confirmed entries and the folder for
    // the caller.
    EndDialog(IDOK);
}

} // namespace pd
