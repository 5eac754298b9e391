/*
 * Owns the rows of the task list and paints them over an owner-drawn list control. rows_ runs
 * parallel to the control's items: AddRow and RemoveRow change both, and each entry pairs the row
 * with a view that holds its hover part, hit rectangles and last painted look. PaintRow writes the
 * rectangles and the look; mouse handling reads the former, and InvalidateChangedRows compares the
 * latter with the task's present figures. A one-second timer drives Tick, which works on the list
 * through Ticker. OnMessage takes the messages first and passes what it does not finish to
 * HandleTaskCommand.
 */
#include "downloader/tasklist/task_list_view.h"

#include <commctrl.h>
#include <shellapi.h>
#include <windowsx.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <utility>

#include "common/folders.h"
#include "common/paths.h"
#include "common/text.h"
#include "downloader/dialogs/parent_background.h"
#include "downloader/tasklist/power_off.h"
#include "downloader/tasklist/row_layout.h"
#include "downloader/tasklist/row_painting.h"
#include "downloader/tasklist/skin.h"
#include "downloader/tasklist/task_commands.h"
#include "toolkit/handles.h"
#include "toolkit/reflect.h"

namespace pd {

namespace {

constexpr UINT_PTR kTickTimer = 1;
constexpr UINT kTickPeriodMs = 1000;
constexpr COLORREF kStatusColour = RGB(160, 205, 242);
constexpr COLORREF kDoneColour = RGB(87, 183, 6);
constexpr COLORREF kLinkColour = RGB(0, 128, 236);
// DT_NOPREFIX shows an ampersand in a file name as it is instead of underlining the next letter.
constexpr UINT kTextFlags = DT_SINGLELINE | DT_VCENTER | DT_END_ELLIPSIS | DT_NOPREFIX;

// Whether the file carries the mark of where it was downloaded from (its Zone.Identifier stream,
// written by the attachment services): only then does the system warn before running it. File
// systems without streams (FAT, exFAT) and systems without the service leave none.
bool HasDownloadMark(const std::wstring& path) {
    // The colon names a stream of the file, so the open fails when the file has no such stream.
    tk::UniqueFile stream(::CreateFileW((path + L":Zone.Identifier").c_str(), GENERIC_READ, FILE_SHARE_READ,
                                        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!stream)
        return false;
    // Only the first 512 bytes are searched; a read error counts as no mark.
    char text[512];
    DWORD read = 0;
    if (!::ReadFile(stream.get(), text, sizeof text, &read, nullptr))
        return false;
    return std::string_view(text, read).find("ZoneId=") != std::string_view::npos;
}

RECT ToRect(const pd::RowRect& r) {
    return RECT{r.left, r.top, r.right, r.bottom};
}
pd::RowRect ToRowRect(const RECT& r) {
    return {r.left, r.top, r.right, r.bottom};
}

void DrawTextIn(HDC dc, const std::wstring& text, const pd::RowRect& r, UINT extra = DT_LEFT) {
    RECT rc = ToRect(r);
    ::DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &rc, kTextFlags | extra);
}

// One reading of a task, so that a row is drawn from a single set of numbers while the download
// goes on. A size or speed the engine fails to give stays 0.
struct TaskFigures {
    LONG kind = 0, state = 0, running = 0;
    uint64_t total = 0, done = 0, speed = 0;
    std::wstring folder, name;
};

TaskFigures ReadTask(ITask* task, bool withNames) {
    TaskFigures f;
    LONGLONG v = 0;
    task->GetKind(&f.kind);
    task->GetState(&f.state);
    task->IsRunning(&f.running);
    if (SUCCEEDED(task->GetTotalSize(&v)))
        f.total = static_cast<uint64_t>(v);
    v = 0;
    if (SUCCEEDED(task->GetDoneSize(&v)))
        f.done = static_cast<uint64_t>(v);
    v = 0;
    if (SUCCEEDED(task->GetSpeed(&v)))
        f.speed = static_cast<uint64_t>(v);
    if (withNames) {
        tk::Bstr folder, name;
        task->GetSavePath(folder.put());
        task->GetFileName(name.put());
        f.folder = folder.str();
        f.name = name.str();
    }
    return f;
}

// Both PaintRow and InvalidateChangedRows build their figures here; if the two differed in a
// field, rows would be repainted every second or changes would be missed.
pd::RowFigures Figures(const TaskFigures& f, const TaskRow& row, const TaskListView::RowView& view,
                       bool pausePending) {
    pd::RowFigures figures;
    figures.state = f.state;
    figures.completed = row.completed != 0;
    figures.running = f.running != 0;
    figures.pausePending = pausePending;
    figures.hoverPart = view.hoverPart;
    figures.speed = f.speed;
    figures.done = f.done;
    figures.total = f.total;
    figures.name = om::to_u16(f.name);
    return figures;
}

// Lower-cases A to Z only and puts a dot in front: an extension EXE becomes .exe, which the
// comparison in PaintRow expects. No extension gives an empty string, not a lone dot.
std::wstring LowerExt(const std::wstring& name) {
    std::wstring ext = om::get_file_ext(name);
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](wchar_t c) { return c >= L'A' && c <= L'Z' ? wchar_t(c - L'A' + L'a') : c; });
    return ext.empty() ? std::wstring() : L"." + ext;
}

std::wstring JoinPath(const std::wstring& folder, const std::wstring& name) {
    std::wstring joined = om::combine_path(folder.c_str(), name.c_str());
    return joined;
}

} // namespace

// The tick's view of the list.
class TaskListView::Ticker final : public pd::TickHost {
  public:
    // Lives for one tick. Members such as TaskState and OpenRowFile use the row and its task
    // unchecked, so the index must be one for which RowAt has just given a row.
    explicit Ticker(TaskListView& list) : list_(list) {}
    int RowCount() override { return list_.RowCount(); }
    pd::RowFlags* RowAt(int index) override {
        TaskRow* row = list_.RowAt(index);
        return row && row->engineTask ? row : nullptr;
    }
    // Finds a row again after others were added or removed. The pointer is compared, not followed,
    // and -1 means the row has left the list.
    int IndexOfRow(const pd::RowFlags* row) override {
        for (int i = 0, n = list_.RowCount(); i < n; ++i)
            if (static_cast<const pd::RowFlags*>(list_.RowAt(i)) == row)
                return i;
        return -1;
    }
    int TaskState(int index) override {
        LONG state = 0;
        list_.RowAt(index)->engineTask->GetState(&state);
        return state;
    }
    bool AnythingLeft() override { return list_.hooks_.anythingLeft ? list_.hooks_.anythingLeft() : true; }
    void RepaintNow() override { ::UpdateWindow(list_.hwnd()); }
    // Posted, not sent: the countdown then starts after the tick has returned and its timer is set
    // again, instead of blocking inside it.
    void RequestPowerOffDialog() override { ::PostMessageW(list_.hwnd(), pd::WM_PD_POWER_OFF_DIALOG, 0, 0); }
    bool OpenRowFile(int index) override {
        const TaskFigures f = ReadTask(list_.RowAt(index)->engineTask.get(), true);
        const std::wstring path = JoinPath(f.folder, f.name);
        const DWORD attributes = ::GetFileAttributesW(path.c_str());
        if (path.empty() || attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY))
            return false;
        // A program without the mark would run with no warning at all: the row stays completed.
        if (om::is_executable_file_type(path) && !HasDownloadMark(path))
            return false;
        const auto result = reinterpret_cast<INT_PTR>(
            ::ShellExecuteW(list_.hwnd(), L"open", path.c_str(), nullptr, f.folder.c_str(), SW_SHOWNORMAL));
        return result >= 32;
    }
    bool RowFileIsTorrent(int index) override {
        tk::Bstr name;
        list_.RowAt(index)->engineTask->GetFileName(name.put());
        return om::is_torrent_file(name.c_str());
    }
    pd::BtOpenResult OpenRowAsBtTask(int index) override {
        if (!list_.hooks_.newBtTaskRow)
            return pd::BtOpenResult::NoRow;
        // The file as the task finished it: the engine picks a free name at the end when the
        // first one is taken, so the name the row was made with may be another file's.
        const TaskFigures f = ReadTask(list_.RowAt(index)->engineTask.get(), true);
        std::wstring seed = f.name.empty() ? std::wstring() : JoinPath(f.folder, f.name);
        // When the engine gives no name, the row's localPath is used instead.
        if (seed.empty())
            seed = list_.RowAt(index)->localPath;
        std::unique_ptr<TaskRow> row;
        if (FAILED(list_.hooks_.newBtTaskRow(seed, row)))
            return pd::BtOpenResult::Failed;
        if (!row || !row->engineTask)
            return pd::BtOpenResult::NoRow;
        // Read before the move empties row; after that the list's row keeps the task alive.
        ITask* task = row->engineTask.get();
        if (list_.AddRow(std::move(row)) < 0)
            return pd::BtOpenResult::NoRow;
        if (list_.hooks_.startTask)
            list_.hooks_.startTask(task);
        // AddRow inserts at the top, so the rows that were there have moved down by one, including
        // the one that was at index.
        return pd::BtOpenResult::AddedOnTop;
    }
    bool CompletionTipEnabled() override {
        return list_.hooks_.completionTipEnabled && list_.hooks_.completionTipEnabled();
    }
    void ShowCompletionTip(int index) override {
        list_.completionTip_.SetTask(list_.RowAt(index)->engineTask.get());
        list_.completionTip_.Show(true);
    }
    void RemoveRowKeepFile(int index) override { list_.RemoveRow(index, false); }
    void InvalidateAll() override { ::InvalidateRect(list_.hwnd(), nullptr, FALSE); }
    void InvalidateChanged() override { list_.InvalidateChangedRows(); }

  private:
    TaskListView& list_;
};

// When WM_DESTROY came first, the rows are already gone and this frees nothing twice.
TaskListView::~TaskListView() {
    if (hwnd())
        ::KillTimer(hwnd(), kTickTimer);
    FreeAllRows();
}

bool TaskListView::Initialise(HWND listControl) {
    // The subclass must be in place before the rest: the size change below asks for the row
    // height, and that request is answered in OnMessage.
    if (!Attach(listControl, true))
        return false;
    ListView_SetExtendedListViewStyle(listControl, LVS_EX_DOUBLEBUFFER);
    // No background of its own: WM_ERASEBKGND paints the parent's picture behind the rows.
    ListView_SetBkColor(listControl, CLR_NONE);
    LVCOLUMNW column{};
    column.mask = LVCF_WIDTH | LVCF_TEXT;
    column.cx = pd::kTaskListColumnWidth;
    column.pszText = const_cast<wchar_t*>(L"TaskList");
    ::SendMessageW(listControl, LVM_INSERTCOLUMNW, 0, reinterpret_cast<LPARAM>(&column));
    LoadSkin();
    // The control measured its rows before the subclass existed: a size change makes it ask again.
    RECT bounds{};
    ::GetWindowRect(listControl, &bounds);
    WINDOWPOS pos{listControl,
                  nullptr,
                  0,
                  0,
                  bounds.right - bounds.left,
                  bounds.bottom - bounds.top,
                  SWP_NOACTIVATE | SWP_NOMOVE | SWP_NOOWNERZORDER | SWP_NOZORDER};
    ::SendMessageW(listControl, WM_WINDOWPOSCHANGED, 0, reinterpret_cast<LPARAM>(&pos));
    // A hidden pop-up with the list as parent, so the main window owns it.
    completionTip_.Create(listControl, [this] {
        if (hooks_.turnTipsOff)
            hooks_.turnTipsOff();
    });
    ::SetTimer(listControl, kTickTimer, kTickPeriodMs, nullptr);
    initialised_ = true;
    return true;
}

void TaskListView::LoadSkin() {
    LoadListSkin();
}

// Takes the row over and returns its index, or -1 when there is no window, no row or the insert
// fails; the row is then freed. New rows go to the top.
int TaskListView::AddRow(std::unique_ptr<TaskRow> row) {
    if (!hwnd() || !row)
        return -1;
    LVITEMW item{};
    item.mask = LVIF_TEXT;
    item.iItem = 0;
    item.pszText = const_cast<wchar_t*>(L"");
    const int index =
        static_cast<int>(::SendMessageW(hwnd(), LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item)));
    if (index < 0)
        return -1;
    item.mask = LVIF_PARAM;
    item.iItem = index;
    item.lParam = reinterpret_cast<LPARAM>(row.get());
    ::SendMessageW(hwnd(), LVM_SETITEMW, 0, reinterpret_cast<LPARAM>(&item));
    // From here the list owns the raw pointer until RemoveRow or FreeAllRows deletes it. The
    // position must equal the item's, or painting and hit tests would reach the wrong row.
    rows_.insert(rows_.begin() + index, Entry{row.release(), RowView{}});
    // The hovered row moves down with the insert: an insert at 0 turns 2 into 3, while -1 for none
    // stays -1.
    if (hoveredRow_ >= index)
        ++hoveredRow_;
    return index;
}

int TaskListView::RowCount() const {
    return static_cast<int>(rows_.size());
}

TaskRow* TaskListView::RowAt(int index) const {
    if (index < 0 || index >= static_cast<int>(rows_.size()))
        return nullptr;
    return rows_[static_cast<size_t>(index)].row;
}

// The pointer leads into rows_ and is good only until a row is added or removed.
TaskListView::RowView* TaskListView::ViewAt(int index) {
    if (index < 0 || index >= static_cast<int>(rows_.size()))
        return nullptr;
    return &rows_[static_cast<size_t>(index)].view;
}

int TaskListView::FindRowOfTask(ITask* task) const {
    if (!task)
        return -1;
    // COM promises one fixed pointer per object only for IUnknown; two ITask pointers to the same
    // task may differ, so both sides are asked for it.
    tk::ComPtr<IUnknown> wanted;
    if (FAILED(task->QueryInterface(IID_IUnknown, wanted.put_void())))
        return -1;
    for (int i = 0, n = RowCount(); i < n; ++i) {
        TaskRow* row = RowAt(i);
        if (!row || !row->engineTask)
            continue;
        tk::ComPtr<IUnknown> identity;
        if (SUCCEEDED(row->engineTask->QueryInterface(IID_IUnknown, identity.put_void())) &&
            identity.get() == wanted.get())
            return i;
    }
    return -1;
}

// Order matters: the tip and the deleteTask hook need the task, so they come before the row is
// freed, and the control's item goes last.
void TaskListView::RemoveRow(int index, bool deleteFile) {
    if (index < 0 || index >= RowCount())
        return;
    TaskRow* row = RowAt(index);
    if (row && row->engineTask) {
        HideTipFor(row->engineTask.get());
        if (hooks_.deleteTask)
            hooks_.deleteTask(row->engineTask.get(), deleteFile);
    }
    // Detach the row from the item first: nothing may reach it once it is freed.
    LVITEMW item{};
    item.mask = LVIF_PARAM;
    item.iItem = index;
    item.lParam = 0;
    ::SendMessageW(hwnd(), LVM_SETITEMW, 0, reinterpret_cast<LPARAM>(&item));
    // For a moment the control has one item more than rows_. A paint for its last index then gets
    // null from RowAt and draws nothing.
    rows_.erase(rows_.begin() + index);
    delete row;
    ListView_DeleteItem(hwnd(), index);
    // Keeps the hover on the same row: with row 3 hovered, removing row 1 makes it 2, and removing
    // row 3 itself clears it.
    if (hoveredRow_ == index)
        hoveredRow_ = -1;
    else if (hoveredRow_ > index)
        --hoveredRow_;
}

// Frees the rows but leaves the control's items, with their pointers cleared, so it fits only the
// end of the window or of the object. A second call finds rows_ empty.
void TaskListView::FreeAllRows() {
    for (int i = 0, n = RowCount(); i < n; ++i) {
        if (hwnd()) {
            LVITEMW item{};
            item.mask = LVIF_PARAM;
            item.iItem = i;
            item.lParam = 0;
            ::SendMessageW(hwnd(), LVM_SETITEMW, 0, reinterpret_cast<LPARAM>(&item));
        }
        delete rows_[static_cast<size_t>(i)].row;
    }
    rows_.clear();
}

void TaskListView::HideTipFor(ITask* task) {
    if (completionTip_.HoldsTask(task))
        completionTip_.Show(false);
}

void TaskListView::InvalidateChangedRows() {
    const int count = RowCount();
    if (count == 0)
        return;
    // Rows out of sight are painted when they scroll in; the one partly shown at the bottom counts.
    const int top = std::max(0, ListView_GetTopIndex(hwnd()));
    // The count per page covers whole rows only, hence the 1: from top row 3 with 5 whole rows,
    // rows 3 to 8 are checked, limited by the number of rows.
    const int end = std::min(count, top + ListView_GetCountPerPage(hwnd()) + 1);
    for (int i = top; i < end; ++i) {
        TaskRow* row = RowAt(i);
        if (!row || !row->engineTask)
            continue;
        RowView& view = rows_[static_cast<size_t>(i)].view;
        RECT rc = ItemRect(i);
        if (!view.painted) {
            ::InvalidateRect(hwnd(), &rc, FALSE);
            continue;
        }
        // At the width it was painted with: a size change repaints the list by itself.
        const TaskFigures f = ReadTask(row->engineTask.get(), true);
        // Repaints only when something visible changed, so an idle row is not redrawn each second.
        if (*view.painted != pd::ComputeRowLook(view.painted->width, Figures(f, *row, view, pausePending_)))
            ::InvalidateRect(hwnd(), &rc, FALSE);
    }
}

void TaskListView::RunPowerOffCountdown() {
    // One at a time: a second request while it shows (a download started and finished meanwhile)
    // is dropped.
    if (countdownShown_)
        return;
    countdownShown_ = true;
    pd::RunPowerOffCountdown(hooks_.powerOff);
    countdownShown_ = false;
}

void TaskListView::SetShutdownWhenDone(bool on) {
    flags_.shutdownWhenDone = on ? 1 : 0;
    flags_.somethingFinished = 0;
}

void TaskListView::Tick() {
    Ticker ticker(*this);
    pd::RunTick(ticker, flags_);
}

RECT TaskListView::ItemRect(int index) const {
    RECT rc{};
    // On entry this field tells LVM_GETITEMRECT which rectangle is wanted; the answer overwrites
    // it.
    rc.left = LVIR_BOUNDS;
    ::SendMessageW(hwnd(), LVM_GETITEMRECT, index, reinterpret_cast<LPARAM>(&rc));
    return rc;
}

int TaskListView::HitTestRow(POINT pt) const {
    LVHITTESTINFO info{};
    info.pt = pt;
    const int index =
        static_cast<int>(::SendMessageW(hwnd(), LVM_HITTEST, 0, reinterpret_cast<LPARAM>(&info)));
    return index;
}

void TaskListView::InvalidateRow(int index) {
    RECT rc = ItemRect(index);
    ::InvalidateRect(hwnd(), &rc, FALSE);
}

void TaskListView::InvalidateRect(const pd::RowRect& r) {
    RECT rc = ToRect(r);
    ::InvalidateRect(hwnd(), &rc, FALSE);
}

void TaskListView::OnDrawItem(const DRAWITEMSTRUCT& item) {
    if (item.itemID == static_cast<UINT>(-1))
        return;
    PaintRow(item.hDC, item.rcItem, static_cast<int>(item.itemID), (item.itemState & ODS_SELECTED) != 0);
}

// Draws the row into the skin's shared buffer and copies it to the target in one go, which avoids
// flicker. On the way it records the hit rectangles and the look in the row's view. A row without
// a task gets its background only.
void TaskListView::PaintRow(HDC target, const RECT& rc, int index, bool selected) {
    TaskRow* row = RowAt(index);
    if (!row)
        return;
    RowView& view = rows_[static_cast<size_t>(index)].view;
    const int width = rc.right - rc.left, height = rc.bottom - rc.top;
    if (width <= 0 || height <= 0)
        return;

    // Off-screen buffer of the row's size, drawn in list coordinates through its origin.
    ListSkin& s = LoadListSkin();
    if (!s.buffer.Make(width, height))
        return;
    HDC dc = s.buffer.dc();
    tk::SaveDcScope freshState(dc);
    ::SetTextColor(dc, RGB(0, 0, 0));
    ::SetViewportOrgEx(dc, -rc.left, -rc.top, nullptr);
    PaintParentBackground(hwnd(), dc, rc);

    const pd::RowRect r = ToRowRect(rc);
    const pd::RowGeometry g = pd::ComputeRowGeometry(r);
    const bool hot = view.hoverPart >= 0 || selected;
    RowBackground& background = hot ? s.rowBitmapHot : s.rowBitmap;
    if (!background.bitmap)
        background.bitmap =
            skin::UpdateTexture(hot ? s.rowBackgroundHot : s.rowBackground, width, pd::kRowHeight);
    background.Paint(dc, r.left, r.top, width, pd::kRowHeight);

    tk::SelectObjectScope guiFont(dc, ::GetStockObject(DEFAULT_GUI_FONT));
    ::SetBkMode(dc, TRANSPARENT);

    if (!row->engineTask) {
        ::BitBlt(target, rc.left, rc.top, width, height, dc, rc.left, rc.top, SRCCOPY);
        return;
    }
    const TaskFigures f = ReadTask(row->engineTask.get(), true);
    const bool completed = row->completed != 0;

    // File icon: seed files look like seed files; a finished program shows its own icon.
    const std::wstring ext = LowerExt(f.name);
    const FileTypeIcon* icon = nullptr;
    if (f.kind == engine::kKindBt) {
        icon = FileIconCache::Instance().Lookup(L".torrent");
    } else if (completed && ext == L".exe") {
        // A program whose own icon cannot be found gets the general one for .exe.
        icon = FileIconCache::Instance().Lookup(JoinPath(f.folder, f.name));
        if (!icon)
            icon = FileIconCache::Instance().Lookup(ext);
    } else {
        icon = FileIconCache::Instance().Lookup(ext);
    }
    if (icon && icon->largeIcon)
        DrawFileIcon(dc, g.icon.left, g.icon.top, icon->largeIcon);

    // Cell 2 is kept in the skin and so not released here; the other cells are fetched for one
    // paint and released by OwnedBitmap at the end of their block. A negative number means no
    // badge.
    const int badge = pd::BadgeCell(completed, f.state);
    if (badge == 2) {
        if (!s.completedBadge)
            s.completedBadge = skin::GetBitmapFromList(s.stateBadges, 2);
        skin::AlphaPaint(dc, g.badge.left, g.badge.top, 21, 21, s.completedBadge);
    } else if (badge >= 0) {
        skin::OwnedBitmap cell(skin::GetBitmapFromList(s.stateBadges, badge));
        skin::AlphaPaint(dc, g.badge.left, g.badge.top, 21, 21, cell.get());
    }

    {
        tk::SelectObjectScope font(dc, s.nameFont[selected ? 1 : 0][completed ? 1 : 0]);
        const COLORREF old = completed ? ::SetTextColor(dc, kLinkColour) : ::GetTextColor(dc);
        DrawTextIn(dc, f.name, completed ? g.nameDone : g.name);
        ::SetTextColor(dc, old);
    }

    if (!completed) {
        // Every row's track has the list's width: the sized track is kept until that changes.
        if (s.trackWidth != g.track.Width()) {
            s.track = skin::OwnedBitmap(skin::UpdateTexture(s.progressTrack, g.track.Width(), 12));
            s.trackWidth = g.track.Width();
        }
        skin::AlphaPaint(dc, g.track.left, g.track.top, g.track.Width(), 12, s.track.get());
        const int fill = pd::ProgressFillWidth(r, f.done, f.total);
        if (fill > 0) {
            skin::OwnedBitmap bar(skin::UpdateTexture(s.progressFill, fill, 12));
            skin::AlphaPaint(dc, pd::ProgressFillLeft(r), g.track.top, fill, 12, bar.get());
        }
    }

    {
        const pd::StatusLine line =
            pd::ComposeStatusLine(f.state, completed, f.running != 0, f.speed, f.done, f.total);
        const COLORREF old = ::GetTextColor(dc);
        // A selected row keeps the black set above; a completed line then takes its own colour in
        // either case.
        if (!selected)
            ::SetTextColor(dc, kStatusColour);
        if (line.kind == pd::StatusKind::Completed) {
            ::SetTextColor(dc, kDoneColour);
            tk::SelectObjectScope font(dc, s.doneFont);
            DrawTextIn(dc, om::to_wide(line.text), g.statusDone);
        } else {
            DrawTextIn(dc, om::to_wide(line.text), g.status);
            if (line.kind == pd::StatusKind::Progress)
                DrawTextIn(dc, om::to_wide(line.remaining), g.remaining, DT_RIGHT);
        }
        ::SetTextColor(dc, old);
    }

    if (completed) {
        // These rectangles are what OnMouseMove and OnLeftPress test, so a click finds what was
        // last painted.
        view.hit.linkRect = g.openFile;
        view.hit.buttonRect = g.openFolder;
        tk::SelectObjectScope font(dc, s.linkFont);
        tk::UniquePen pen(::CreatePen(PS_SOLID, 1, kLinkColour));
        tk::SelectObjectScope selectPen(dc, pen.get());
        const COLORREF old = ::SetTextColor(dc, kLinkColour);
        // The links are never shortened: a face slightly wider than planned may run past the rectangle.
        for (auto [text, rect] : {std::pair{L"|", g.separator}, std::pair{L"打开文件", g.openFile},
                                  std::pair{L"打开目录", g.openFolder}}) {
            RECT box = ToRect(rect);
            ::DrawTextW(dc, text, -1, &box, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_NOCLIP);
        }
        ::SetTextColor(dc, old);
    } else {
        view.hit.linkRect = {};
        // Must come before ChooseButton, which is given the flag: once a painted task has stopped,
        // the early look of the pause is over. The flag is one for the whole list.
        if (!f.running)
            pausePending_ = false;
        const pd::ButtonLook look =
            pd::ChooseButton(r, f.running != 0, f.state, pausePending_, view.hoverPart);
        view.hit.buttonRect = look.rect;
        skin::OwnedBitmap cell(skin::GetBitmapFromList(s.buttonImages, look.cell));
        if (look.scaled)
            skin::AlphaPaint(dc, look.rect.left, look.rect.top, 58, 26, cell.get());
        else
            skin::AlphaPaint(dc, look.rect.left, look.rect.top, cell.get());
    }

    // The close image and its hit rectangle are set only while the row is hovered: entering a row
    // repaints it, which makes the rectangle ready for the next move.
    if (view.hoverPart >= 0) {
        view.hit.closeRect = g.close;
        skin::Bitmap& cell = view.hoverPart == pd::kHoverClose ? s.closeHot : s.closeNormal;
        if (!cell)
            cell = skin::GetBitmapFromList(s.closeImages, pd::CloseCell(view.hoverPart));
        skin::AlphaPaint(dc, g.closeImage.left, g.closeImage.top, 26, 21, cell);
    }

    // Taken last, after pausePending_ may have changed, so that it describes what is really on
    // screen.
    view.painted = pd::ComputeRowLook(width, Figures(f, *row, view, pausePending_));
    ::BitBlt(target, rc.left, rc.top, width, height, dc, rc.left, rc.top, SRCCOPY);
}

void TaskListView::OnMouseMove(POINT pt) {
    // TrackMouseEvent reports one leave and then stops, so it is asked again on the first move
    // after each WM_MOUSELEAVE.
    if (!mouseTracking_) {
        TRACKMOUSEEVENT tme{sizeof tme, TME_LEAVE, hwnd(), 0};
        ::TrackMouseEvent(&tme);
        mouseTracking_ = true;
    }
    const int index = HitTestRow(pt);
    RowView* row = ViewAt(index);
    if (!row) {
        if (hoveredRow_ != -1) {
            if (RowView* old = ViewAt(hoveredRow_))
                old->hoverPart = pd::kHoverNone;
            InvalidateRow(hoveredRow_);
            hoveredRow_ = -1;
        }
        return;
    }
    // Tests against the rectangles from the last paint. Within a row only the small rectangle
    // concerned is repainted.
    const int part = pd::HitTestRowPart(row->hit, pt.x, pt.y);
    if (part == pd::kHoverClose) {
        row->hoverPart = pd::kHoverClose;
        InvalidateRect(row->hit.closeRect);
    } else if (part == pd::kHoverLink || part == pd::kHoverButton) {
        ::SetCursor(::LoadCursorW(nullptr, IDC_HAND));
        row->hoverPart = part;
        InvalidateRect(part == pd::kHoverLink ? row->hit.linkRect : row->hit.buttonRect);
    } else {
        if (row->hoverPart == pd::kHoverButton)
            InvalidateRect(row->hit.buttonRect);
        if (row->hoverPart == pd::kHoverClose)
            InvalidateRect(row->hit.closeRect);
        row->hoverPart = pd::kHoverRow;
    }
    // Crossing into another row changes background and close image, so both rows are repainted
    // whole.
    if (index != hoveredRow_) {
        InvalidateRow(index);
        if (hoveredRow_ != -1) {
            if (RowView* old = ViewAt(hoveredRow_))
                old->hoverPart = pd::kHoverNone;
            InvalidateRow(hoveredRow_);
        }
        hoveredRow_ = index;
    }
}

void TaskListView::OnMouseLeave() {
    mouseTracking_ = false;
    if (hoveredRow_ != -1) {
        if (RowView* row = ViewAt(hoveredRow_))
            row->hoverPart = pd::kHoverNone;
        InvalidateRow(hoveredRow_);
        hoveredRow_ = -1;
    }
}

tk::MsgResult TaskListView::OnMessage(UINT message, WPARAM wp, LPARAM lp) {
    switch (message) {
    // The control sends measure and draw requests to its parent; they come back here as reflected
    // messages.
    case tk::Reflected(WM_MEASUREITEM): {
        auto* measure = reinterpret_cast<MEASUREITEMSTRUCT*>(lp);
        measure->itemHeight = pd::kRowHeight;
        return TRUE;
    }
    case tk::Reflected(WM_DRAWITEM):
        OnDrawItem(*reinterpret_cast<const DRAWITEMSTRUCT*>(lp));
        return TRUE;
    case WM_MOUSEMOVE:
        OnMouseMove(tk::PointFromLParam(lp));
        break; // the control tracks the mouse too
    case WM_MOUSELEAVE:
        OnMouseLeave();
        break;
    // One line per wheel message, whatever its distance. Sent as WM_VSCROLL, it also passes the
    // case below, and returning 0 keeps the control from scrolling a second time.
    case WM_MOUSEWHEEL:
        ::SendMessageW(hwnd(), WM_VSCROLL, GET_WHEEL_DELTA_WPARAM(wp) < 0 ? SB_LINEDOWN : SB_LINEUP, 0);
        ::SendMessageW(hwnd(), WM_VSCROLL, SB_ENDSCROLL, 0);
        return 0;
    // The parent's background stands still while the rows move, so a scrolled copy of the old
    // pixels would be wrong and the whole list is repainted.
    case WM_VSCROLL:
        ::InvalidateRect(hwnd(), nullptr, FALSE);
        break;
    case WM_ERASEBKGND: {
        RECT client{};
        ::GetClientRect(hwnd(), &client);
        PaintParentBackground(hwnd(), reinterpret_cast<HDC>(wp), client);
        return 1;
    }
    case WM_RBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
        // Stored before HandleTaskCommand runs, because the menu command that follows finds its
        // row by this point.
        lastClickPoint_ = tk::PointFromLParam(lp);
        break;
    case WM_TIMER:
        // The control's own timers stay its own.
        if (wp != kTickTimer)
            break;
        ::KillTimer(hwnd(), kTickTimer);
        // The timer is stopped during the tick, so a tick that runs messages cannot be entered
        // again; afterwards the window may be gone, hence the check before the timer is set.
        Tick();
        if (hwnd())
            ::SetTimer(hwnd(), kTickTimer, kTickPeriodMs, nullptr);
        return 0;
    case WM_DESTROY:
        ::KillTimer(hwnd(), kTickTimer);
        // Freed while the window still exists, so the items' pointers can be cleared.
        FreeAllRows();
        break;
    case pd::WM_PD_POWER_OFF_DIALOG:
        RunPowerOffCountdown();
        return 0;
    case pd::WM_PD_DELETE_TASK:
        // Hidden before the question, and stays hidden whatever the answer.
        if (auto* task = reinterpret_cast<ITask*>(wp))
            HideTipFor(task);
        break;
    default:
        break;
    }
    // Presses, double clicks, the Delete key, the menu and the private requests.
    return pd::HandleTaskCommand(*this, message, wp, lp);
}

} // namespace pd
