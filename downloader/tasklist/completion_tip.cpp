/*
 * Fills, places and times a small notice about one task, and turns clicks on it into messages for
 * the list window. The window has to exist and a task has to be set before showing has an effect.
 * Filling reads the task's name, kind and state and records in failureLayout_ whether the links
 * carry their success or failure meaning. A later click reads that flag, not the task's current
 * state, so the action always matches the texts set with it. Hiding keeps both window and task for
 * the next use.
 */
#include "downloader/tasklist/completion_tip.h"

#include <algorithm>
#include <string>
#include <utility>

#include "common/folders.h"
#include "common/paths.h"
#include "common/system.h"
#include "downloader/dialogs/file_icon_cache.h"
#include "downloader/resources/main_messages.h"
#include "downloader/tasklist/tip_placement.h"

namespace pd {

namespace {

// Lowers only A to Z, independent of the locale, and puts the dot in front; a name without an
// extension gives an empty string, not a lone dot.
std::wstring LowerExtension(const std::wstring& name) {
    std::wstring ext = om::get_file_ext(name);
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](wchar_t c) { return c >= L'A' && c <= L'Z' ? wchar_t(c - L'A' + L'a') : c; });
    return ext.empty() ? std::wstring() : L"." + ext;
}

// COM promises a stable pointer only for IUnknown obtained through QueryInterface; two other
// interface pointers of one object may differ, so comparing them directly could miss a match. A
// null on either side is never a match, not even null with null.
bool SameObject(IUnknown* a, IUnknown* b) {
    if (!a || !b)
        return false;
    tk::ComPtr<IUnknown> ia, ib;
    if (FAILED(a->QueryInterface(IID_IUnknown, ia.put_void())) ||
        FAILED(b->QueryInterface(IID_IUnknown, ib.put_void())))
        return false;
    return ia.get() == ib.get();
}

} // namespace

CompletionTip::CompletionTip() : tk::Dialog(kTemplate) {}

CompletionTip::~CompletionTip() {
    if (hwnd())
        ::KillTimer(hwnd(), kHideTimer);
}

// The list window and the callback are stored before creation, because the dialog already receives
// messages while it is being created.
bool CompletionTip::Create(HWND listWindow, std::function<void()> turnTipsOff) {
    listWindow_ = listWindow;
    turnTipsOff_ = std::move(turnTipsOff);
    return tk::Dialog::Create(listWindow) != nullptr;
}

void CompletionTip::SetTask(ITask* task) {
    task_ = tk::ComPtr<ITask>(task);
}

bool CompletionTip::HoldsTask(ITask* task) const {
    return SameObject(task_.get(), task);
}

// The old countdown is stopped before anything else, so hiding leaves no timer behind and showing
// again counts the full 3000 ms from now.
void CompletionTip::Show(bool show) {
    if (!hwnd())
        return;
    ::KillTimer(hwnd(), kHideTimer);
    if (!show) {
        ::ShowWindow(hwnd(), SW_HIDE);
        return;
    }
    if (!Fill())
        return;
    Place();
    ::ShowWindow(hwnd(), SW_SHOWNOACTIVATE);
    om::activate_window(hwnd());
    ::SetTimer(hwnd(), kHideTimer, kHideAfterMs, nullptr);
}

bool CompletionTip::Fill() {
    if (!task_)
        return false;
    tk::Bstr name, folder;
    task_->GetFileName(name.put());
    if (name.get())
        SetItemText(kNameId, name.c_str());
    ::SendMessageW(Item(kNoMoreTipsId), BM_SETCHECK, BST_UNCHECKED, 0);

    // A seed file looks like one; any other file shows its own icon, else its type's.
    LONG kind = 0;
    task_->GetKind(&kind);
    const std::wstring fileName = name.c_str();
    const FileTypeIcon* icon = nullptr;
    if (kind == engine::kKindBt) {
        icon = FileIconCache::Instance().Lookup(L".torrent");
    } else {
        task_->GetSavePath(folder.put());
        // The lookup by full path comes first because it can give the file's own icon. With an
        // empty name there is no file to ask about, so only the lookup by extension remains.
        if (!fileName.empty())
            icon = FileIconCache::Instance().Lookup(om::combine_path(folder.c_str(), fileName.c_str()));
        if (!icon)
            icon = FileIconCache::Instance().Lookup(LowerExtension(fileName));
    }
    if (icon && icon->largeIcon)
        ::SendMessageW(Item(kIconId), STM_SETICON, reinterpret_cast<WPARAM>(icon->largeIcon), 0);

    LONG state = -1;
    task_->GetState(&state);
    if (state == engine::kStateCompleted) {
        SetItemText(kResultId, L"下载成功！");
        SetItemText(kSecondLinkId, L"打开目录");
        SetItemText(kFirstLinkId, L"打开文件");
        ::ShowWindow(Item(kFirstLinkId), SW_SHOWNA);
        // OnCommand reads this flag to give the links their meaning: 0 makes the first link open
        // the file and the second the folder.
        failureLayout_ = 0;
    } else if (state == engine::kStateFailed) {
        SetItemText(kResultId, L"下载失败！");
        SetItemText(kSecondLinkId, L"删除任务");
        SetItemText(kFirstLinkId, L"重新下载");
        // With 1 the first link starts the task again and the second deletes it, so the flag has
        // to change together with the texts above.
        failureLayout_ = 1;
    }
    // The links paint their own text: a new text must show at once.
    ::InvalidateRect(Item(kFirstLinkId), nullptr, TRUE);
    ::InvalidateRect(Item(kSecondLinkId), nullptr, TRUE);
    return true;
}

void CompletionTip::Place() {
    RECT window{};
    ::GetWindowRect(hwnd(), &window);
    pd::ScreenRect taskbar;
    // Stays null when the taskbar is missing or hidden, which tells PlaceTip that there is no bar
    // to consider.
    const pd::ScreenRect* bar = nullptr;
    HWND tray = ::FindWindowW(L"Shell_TrayWnd", nullptr);
    if (tray && ::IsWindowVisible(tray)) {
        RECT r{};
        ::GetWindowRect(tray, &r);
        taskbar = {r.left, r.top, r.right, r.bottom};
        bar = &taskbar;
    }
    // Width and height come from the window's current rectangle: left 100 and right 340 give 240.
    // The move below keeps that size, so its two zeros are ignored.
    const pd::ScreenRect at = pd::PlaceTip(::GetSystemMetrics(SM_CXSCREEN), ::GetSystemMetrics(SM_CYSCREEN),
                                           window.right - window.left, window.bottom - window.top, bar);
    ::SetWindowPos(hwnd(), nullptr, at.left, at.top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void CompletionTip::StopAndHide() {
    ::KillTimer(hwnd(), kHideTimer);
    ::ShowWindow(hwnd(), SW_HIDE);
}

void CompletionTip::OnCommand(int id) {
    if (id != kNoMoreTipsId && id != kFirstLinkId && id != kSecondLinkId)
        return; // Enter, Escape and the rest: the tip is not dismissed from the keyboard
    if (id == kNoMoreTipsId) {
        // Calling an empty std::function would throw, so a tip created without a callback just
        // hides.
        if (turnTipsOff_)
            turnTipsOff_();
    } else if (task_ && listWindow_) {
        // The list may replace or drop the tip's task while it asks the user: this call keeps its own.
        tk::ComPtr<ITask> task = task_.Copy();
        // The message carries a bare pointer. SendMessage returns only after the list has handled
        // it, so the local reference covers the whole use; posting the message instead would not.
        const auto wp = reinterpret_cast<WPARAM>(task.get());
        const bool failed = failureLayout_ != 0;
        if (id == kFirstLinkId)
            ::SendMessageW(listWindow_, failed ? pd::WM_PD_START_TASK : pd::WM_PD_OPEN_TASK_FILE, wp,
                           failed ? 0 : static_cast<LPARAM>(-1));
        else
            ::SendMessageW(listWindow_, failed ? pd::WM_PD_DELETE_TASK : pd::WM_PD_OPEN_TASK_FOLDER, wp,
                           failed ? static_cast<LPARAM>(-1) : 0);
    }
    // The window is checked again because the callback or the list's handler has run in between
    // and may have destroyed it.
    if (hwnd())
        StopAndHide();
}

tk::MsgResult CompletionTip::OnMessage(UINT message, WPARAM wp, LPARAM) {
    switch (message) {
    case WM_INITDIALOG: {
        // The static control's type bits are replaced by SS_ICON, since only an icon control
        // accepts the STM_SETICON sent when the tip is filled.
        HWND icon = Item(kIconId);
        ::SetWindowLongPtrW(icon, GWL_STYLE, (::GetWindowLongPtrW(icon, GWL_STYLE) & ~SS_TYPEMASK) | SS_ICON);
        firstLink_.Attach(Item(kFirstLinkId));
        secondLink_.Attach(Item(kSecondLinkId));
        return FALSE; // shown without taking the focus
    }
    // The brush is created on the first colour message and reused. The system does not delete a
    // brush returned here; background_ keeps owning it.
    case WM_CTLCOLORDLG:
        if (!background_)
            background_.reset(::CreateSolidBrush(kBackground));
        return reinterpret_cast<LRESULT>(background_.get());
    case WM_CTLCOLORSTATIC:
        if (!background_)
            background_.reset(::CreateSolidBrush(kBackground));
        ::SetBkMode(reinterpret_cast<HDC>(wp), TRANSPARENT);
        return reinterpret_cast<LRESULT>(background_.get());
    case WM_MOUSEMOVE:
        // Whoever reads the tip keeps it until it is closed or clicked.
        ::KillTimer(hwnd(), kHideTimer);
        return 0;
    case WM_TIMER:
        if (wp != kHideTimer)
            return tk::kNotHandled;
        StopAndHide();
        return 0;
    // Closing only hides: the same window is filled and shown again for the next task.
    case WM_CLOSE:
        StopAndHide();
        return 0;
    case WM_COMMAND:
        // Code 0 is a plain click (BN_CLICKED, STN_CLICKED); other notifications, such as a static
        // control's double click, must not trigger an action a second time.
        if (HIWORD(wp) != 0)
            return tk::kNotHandled;
        OnCommand(LOWORD(wp));
        return 0;
    default:
        return tk::kNotHandled;
    }
}

} // namespace pd
