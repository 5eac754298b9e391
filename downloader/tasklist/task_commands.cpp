/*
 * Turns presses, keys, menu choices and private messages on the task list into work on tasks.
 * HandleTaskCommand is the entry: mouse and menu handlers find the row and its task, then mostly
 * send a private WM_PD message back to the list, which returns here and reaches the engine, the
 * shell or the list's row removal. Deletions ask first through a modal box. Rows can come and go
 * while a box is open, so code that goes on with one task afterwards looks its row up again
 * instead of relying on an old index.
 */
#include "downloader/tasklist/task_commands.h"

#include <commctrl.h>
#include <shellapi.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "common/folders.h"
#include "common/paths.h"
#include "common/system.h"
#include "downloader/dialogs/message_box.h"
#include "downloader/dialogs/task_prompts.h"
#include "downloader/resources/main_messages.h"
#include "downloader/tasklist/task_list_view.h"
#include "toolkit/com.h"

namespace pd {
namespace {

constexpr wchar_t kConfirmTitle[] = L"提示";
constexpr wchar_t kDeleteFileCheck[] = L"同时删除文件";

struct Confirmation {
    bool accepted = false;
    bool deleteFile = false;
};

// The main window owns every box the list shows.
HWND BoxOwner(const TaskListView& list) {
    return ::GetParent(list.hwnd());
}

Confirmation ConfirmDelete(const TaskListView& list, bool all) {
    const int result =
        ShowMessageBox(BoxOwner(list), kConfirmTitle,
                       all ? L"删除提示：确认删除全部任务？" : L"删除提示：确认删除选中任务？",
                       kDeleteFileCheck, L"取消", L"确定", nullptr, kIconQuestion, kMessageBoxButton2);
    // The result carries the pressed button and the check box in one number, so the check bit is
    // masked off before the button is compared. Button 2 is the second caption, 确定; with the box
    // ticked the raw result is kMessageBoxButton2 | kMessageBoxChecked and still counts as
    // accepted.
    return {(result & ~kMessageBoxChecked) == kMessageBoxButton2, (result & kMessageBoxChecked) != 0};
}

int AskFileMissing(const TaskListView& list) {
    const int result = ShowMessageBox(
        BoxOwner(list), kConfirmTitle, L"打开文件出错：该文件已经从本地硬盘删除或移动。\r\n您可以选择：",
        nullptr, L"关闭", L"删除记录", L"重新下载", kIconInformation, kMessageBoxButton1);
    return result & ~kMessageBoxChecked;
}

int HitTest(const TaskListView& list, POINT pt) {
    LVHITTESTINFO info{};
    info.pt = pt;
    return static_cast<int>(::SendMessageW(list.hwnd(), LVM_HITTEST, 0, reinterpret_cast<LPARAM>(&info)));
}

// The row at a point when it has a task; null otherwise.
TaskRow* RowWithTaskAt(const TaskListView& list, POINT pt, int& index) {
    index = HitTest(list, pt);
    TaskRow* row = index >= 0 ? list.RowAt(index) : nullptr;
    return row && row->engineTask ? row : nullptr;
}

// Sends to the list itself rather than calling the handler, so the message passes
// TaskListView::OnMessage first; the delete request relies on that to hide the completion tip. The
// call is synchronous and returns the handler's result.
LRESULT Request(const TaskListView& list, UINT message, ITask* task, LPARAM lp) {
    // The sender keeps the task alive for the call, whatever the handler removes.
    tk::ComPtr<ITask> hold(task);
    return ::SendMessageW(list.hwnd(), message, reinterpret_cast<WPARAM>(hold.get()), lp);
}

void InvalidateRowRect(const TaskListView& list, const RowRect& r) {
    RECT rc{r.left, r.top, r.right, r.bottom};
    ::InvalidateRect(list.hwnd(), &rc, FALSE);
}

LONG TaskState(ITask* task) {
    LONG state = -1;
    task->GetState(&state);
    return state;
}

// Both ends count as active, which relies on the engine numbering the states between them without
// a foreign one in the middle.
bool IsActiveState(LONG state) {
    return state >= engine::kStateStarting && state <= engine::kStateFinishing;
}

bool TaskRunning(ITask* task) {
    LONG running = 0;
    task->IsRunning(&running);
    return running != 0;
}

IDownloadEngine* Engine(TaskListView& list) {
    return list.hooks().engine ? list.hooks().engine() : nullptr;
}

// Prefers the engine, whose result tells whether the start worked. With no engine the startTask
// hook is used instead; it reports nothing, so the answer is then true.
bool StartTask(TaskListView& list, ITask* task) {
    if (IDownloadEngine* engine = Engine(list))
        return SUCCEEDED(engine->StartTask(task));
    if (!list.hooks().startTask)
        return false;
    list.hooks().startTask(task);
    return true;
}

// The engine pauses by id, so the id must be read first. There is no hook to fall back on: without
// an engine nothing is paused and the answer is false.
bool PauseTask(TaskListView& list, ITask* task) {
    IDownloadEngine* engine = Engine(list);
    LONGLONG id = 0;
    return engine && SUCCEEDED(task->GetId(&id)) && SUCCEEDED(engine->PauseTask(id));
}

// Index of the task's row: the given one when it still holds the task, else looked up.
int RowOfTask(const TaskListView& list, ITask* task, int hint) {
    if (hint >= 0) {
        TaskRow* row = list.RowAt(hint);
        // Comparing raw pointers settles the usual case cheaply; a miss goes to FindRowOfTask,
        // which compares object identity.
        if (row && row->engineTask && row->engineTask.get() == task)
            return hint;
    }
    return list.FindRowOfTask(task);
}

// Asks, then removes the row of `task` (found again: a box is modal and the tick runs meanwhile).
void ConfirmAndRemoveRow(TaskListView& list, ITask* task, int index) {
    // The row owns a reference to the task and may be removed while the box is open, so the
    // pointer needs a holder of its own.
    tk::ComPtr<ITask> hold(task);
    const Confirmation answer = ConfirmDelete(list, false);
    if (!answer.accepted)
        return;
    const int row = RowOfTask(list, task, index);
    if (row >= 0)
        list.RemoveRow(row, answer.deleteFile);
}

void SelectRow(TaskListView& list, int index) {
    if (index < 0)
        return;
    LVITEMW item{};
    item.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
    item.state = LVIS_SELECTED | LVIS_FOCUSED;
    ::SendMessageW(list.hwnd(), LVM_SETITEMSTATE, index, reinterpret_cast<LPARAM>(&item));
}

// Full path of the task's file, or empty when the name or folder cannot be read or is empty.
// folderOut is written only after these checks, so on such a failure it keeps what it had.
std::wstring TaskPath(ITask* task, std::wstring* folderOut = nullptr) {
    tk::Bstr name, folder;
    if (FAILED(task->GetFileName(name.put())) || FAILED(task->GetSavePath(folder.put())) || name.empty() ||
        folder.empty())
        return {};
    if (folderOut)
        *folderOut = folder.str();
    return om::combine_path(folder.c_str(), name.c_str());
}

// A left press at pt; true when it was consumed (the control must not see it).
bool OnLeftPress(TaskListView& list, POINT pt) {
    int index = -1;
    TaskRow* row = RowWithTaskAt(list, pt, index);
    if (!row)
        return false;
    ITask* task = row->engineTask.get();
    // A reference into the list's row storage: it is good only until a row is added or removed, so
    // nothing reads it after a request has been sent.
    const RowHitRects& hit = list.ViewAt(index)->hit;
    if (hit.closeRect.Contains(pt.x, pt.y)) {
        ConfirmAndRemoveRow(list, task, index);
        return true;
    }
    const bool completed = row->completed != 0;
    if (hit.linkRect.Contains(pt.x, pt.y)) {
        // For an open request the last argument is a row hint, and -1 sends the handler straight
        // to the lookup by task; a start request ignores it.
        Request(list, completed ? WM_PD_OPEN_TASK_FILE : WM_PD_START_TASK, task, completed ? -1 : 0);
    } else if (hit.buttonRect.Contains(pt.x, pt.y)) {
        if (completed) {
            Request(list, WM_PD_OPEN_TASK_FOLDER, task, 0);
        } else {
            // Copied before the request, since its handler may change the rows that hit points
            // into.
            const RowRect button = hit.buttonRect;
            // Only a pause shows the start look early; a task being started must not keep it.
            const bool pausing = IsActiveState(TaskState(task));
            Request(list, pausing ? WM_PD_PAUSE_TASK : WM_PD_START_TASK, task, 0);
            if (pausing)
                list.SetPausePending(true);
            InvalidateRowRect(list, button);
        }
    }
    // Links and buttons do not consume the press, so the control still selects the row under it.
    return false;
}

void OnDoubleClick(TaskListView& list, POINT pt) {
    int index = -1;
    TaskRow* row = RowWithTaskAt(list, pt, index);
    if (!row)
        return;
    ITask* task = row->engineTask.get();
    if (row->completed)
        Request(list, WM_PD_OPEN_TASK_FILE, task, -1);
    else
        Request(list, IsActiveState(TaskState(task)) ? WM_PD_PAUSE_TASK : WM_PD_START_TASK, task, 0);
}

void OnContextMenu(TaskListView& list, POINT pt) {
    if (OnLeftPress(list, pt)) {
        // The close button's press is consumed; the menu still follows for what is under it now.
    } else {
        SelectRow(list, HitTest(list, pt));
        ::SetFocus(list.hwnd());
    }
    // Tested again, because the close button may have removed the row and moved another one, or
    // none, under the point.
    const int index = HitTest(list, pt);
    TaskMenuKind kind = TaskMenuKind::WholeList;
    if (index >= 0) {
        TaskRow* row = list.RowAt(index);
        if (!row)
            return;
        kind = row->completed ? TaskMenuKind::CompletedRow : TaskMenuKind::OtherRow;
    }
    // TrackPopupMenu runs without TPM_RETURNCMD, so the choice comes back to the list as
    // WM_COMMAND and the menu can be destroyed as soon as the call returns.
    HMENU menu = BuildTaskMenu(kind);
    if (!menu)
        return;
    POINT screen = pt;
    ::ClientToScreen(list.hwnd(), &screen);
    // Null means that the point lies on no monitor. Only x is then pulled into the work area of
    // the nearest one: with a work area from 0 to 1920, x = 1950 becomes 1919 and x = -5 becomes
    // 0. The inner max keeps the upper bound from falling below the lower, which std::clamp
    // requires.
    if (!::MonitorFromPoint(screen, MONITOR_DEFAULTTONULL)) {
        MONITORINFO info{};
        info.cbSize = sizeof info;
        if (::GetMonitorInfoW(::MonitorFromPoint(screen, MONITOR_DEFAULTTONEAREST), &info))
            screen.x =
                std::clamp(screen.x, info.rcWork.left, std::max(info.rcWork.left, info.rcWork.right - 1));
    }
    ::TrackPopupMenu(menu, TPM_VERTICAL, screen.x, screen.y, 0, list.hwnd(), nullptr);
    ::DestroyMenu(menu);
}

void DeleteAll(TaskListView& list) {
    const Confirmation answer = ConfirmDelete(list, true);
    if (!answer.accepted)
        return;
    // Backwards, so that each removal leaves the indices still to visit unchanged; the count is
    // read after the answer, when the box is closed.
    for (int i = list.RowCount() - 1; i >= 0; --i)
        list.RemoveRow(i, answer.deleteFile);
}

void RemoveCompleted(TaskListView& list) {
    std::vector<int> done;
    for (int i = 0, n = list.RowCount(); i < n; ++i) {
        TaskRow* row = list.RowAt(i);
        // Goes by the engine's state, not by the row's completed flag.
        if (row && row->engineTask && TaskState(row->engineTask.get()) == engine::kStateCompleted)
            done.push_back(i);
    }
    // From the highest index down, so the indices still to go stay valid and the others keep order.
    for (auto it = done.rbegin(); it != done.rend(); ++it)
        list.RemoveRow(*it, false);
}

// Asks the task for its web interface, then for its ed2k one. A task with neither leaves url
// empty, and the clipboard keeps its contents.
void CopyAddress(TaskListView& list, ITask* task) {
    tk::Bstr url;
    tk::ComPtr<IUrlTask> web;
    tk::ComPtr<IEd2kTask> ed2k;
    if (SUCCEEDED(task->QueryInterface(__uuidof(IUrlTask), web.put_void())) && web) {
        web->GetUrl(url.put());
    } else if (SUCCEEDED(task->QueryInterface(__uuidof(IEd2kTask), ed2k.put_void())) && ed2k) {
        ed2k->GetUrl(url.put());
    }
    if (!url.empty())
        om::set_clipboard_text(list.hwnd(), url.c_str());
}

// Works in two steps: commands for the whole list are finished in the first switch and return; the
// rest need one task, found after it.
void OnMenuCommand(TaskListView& list, UINT id) {
    switch (id) {
    case kCmdNewTask:
    case kCmdOpenSeedFile:
        ::SendMessageW(::GetParent(list.hwnd()), WM_PD_CREATE_TASK_FROM_LINK,
                       id == kCmdNewTask ? engine::kKindWeb : engine::kKindBt, 0);
        return;
    case kCmdStartAll:
        for (int i = 0; i < list.RowCount(); ++i) {
            TaskRow* row = list.RowAt(i);
            if (row && row->engineTask && !TaskRunning(row->engineTask.get()))
                StartTask(list, row->engineTask.get());
        }
        return;
    case kCmdPauseAll:
        for (int i = 0; i < list.RowCount(); ++i) {
            TaskRow* row = list.RowAt(i);
            if (row && row->engineTask && TaskRunning(row->engineTask.get()))
                PauseTask(list, row->engineTask.get());
        }
        return;
    case kCmdDeleteAll:
        DeleteAll(list);
        return;
    case kCmdRemoveCompleted:
        RemoveCompleted(list);
        return;
    default:
        break;
    }
    int index = -1;
    // WM_COMMAND carries no position, so the row is the one now under the point stored at the last
    // right press or double click.
    TaskRow* row = RowWithTaskAt(list, list.lastClickPoint(), index);
    if (!row)
        return;
    // Held for the whole command: the delete branch can free the row and its reference.
    tk::ComPtr<ITask> task(row->engineTask.get());
    switch (id) {
    case kCmdStartTask:
        Request(list, WM_PD_START_TASK, task.get(), 0);
        break;
    case kCmdPauseTask: {
        const RowRect button = list.ViewAt(index)->hit.buttonRect;
        Request(list, WM_PD_PAUSE_TASK, task.get(), 0);
        list.SetPausePending(true);
        InvalidateRowRect(list, button);
        break;
    }
    case kCmdOpenFile:
        Request(list, WM_PD_OPEN_TASK_FILE, task.get(), -1);
        break;
    case kCmdOpenFolder:
        Request(list, WM_PD_OPEN_TASK_FOLDER, task.get(), 0);
        break;
    case kCmdDeleteTask:
        Request(list, WM_PD_DELETE_TASK, task.get(), index);
        break;
    case kCmdCopyAddress:
        CopyAddress(list, task.get());
        break;
    case kCmdProperties:
        ShowTaskProperties(task.get(), row->localPath);
        break;
    default:
        break;
    }
}

// A torrent file becomes a new BT task in the list; anything else goes to the shell, and only a
// missing file leads to the question below. The caller must keep the task alive, as Request does.
void OpenTaskFile(TaskListView& list, ITask* task, int hint) {
    tk::Bstr name;
    task->GetFileName(name.put());
    const std::wstring path = TaskPath(task);
    if (path.empty())
        return;
    if (om::is_torrent_file(name.c_str())) {
        if (!list.hooks().newBtTaskRow)
            return;
        std::unique_ptr<TaskRow> row;
        if (FAILED(list.hooks().newBtTaskRow(path, row)) || !row || !row->engineTask)
            return;
        // AddRow takes the row over, so the task is held separately to be started afterwards.
        tk::ComPtr<ITask> added(row->engineTask.get());
        if (list.AddRow(std::move(row)) >= 0)
            StartTask(list, added.get());
        return;
    }
    // -1 stands for a missing file alone. A shell error on an existing file ends here without a
    // box.
    if (ShellOpenFile(list.hwnd(), path) != -1)
        return;
    const int choice = AskFileMissing(list);
    const int index = RowOfTask(list, task, hint);
    if (index < 0)
        return;
    if (choice == kMessageBoxButton2) {
        list.RemoveRow(index, false);
    } else if (choice == kMessageBoxButton3) {
        TaskRow* row = list.RowAt(index);
        // Cleared before the restart, so that the row is painted as unfinished again, with its
        // progress bar and button.
        row->completed = 0;
        row->notifyPending = 1;
        task->Restart();
        StartTask(list, task);
        ::InvalidateRect(list.hwnd(), nullptr, FALSE);
    }
}

void OpenTaskFolder(ITask* task) {
    std::wstring folder;
    const std::wstring path = TaskPath(task, &folder);
    if (path.empty())
        return;
    // Directories count here, so a task saved as a folder is selected in its parent; if nothing is
    // there, the save folder is opened.
    if (FileExists(path, false))
        ShowSelectedInExplorer(path);
    else
        OpenFolderInExplorer(folder);
}

// Delete one task (1137): 1 when deleted.
LRESULT DeleteOne(TaskListView& list, ITask* task, int hint) {
    const Confirmation answer = ConfirmDelete(list, false);
    if (!answer.accepted)
        return 0;
    const int index = RowOfTask(list, task, hint);
    // A task without a row goes to the deleteTask hook directly. RemoveRow calls the same hook
    // itself, so the two paths must not both run.
    if (index >= 0)
        list.RemoveRow(index, answer.deleteFile);
    else if (list.hooks().deleteTask)
        list.hooks().deleteTask(task, answer.deleteFile);
    return 1;
}

void RunExplorer(const std::wstring& parameters) {
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = SEE_MASK_FLAG_NO_UI;
    info.lpVerb = L"open";
    info.lpFile = L"explorer";
    info.lpParameters = parameters.c_str();
    info.nShow = SW_SHOWNORMAL;
    ::ShellExecuteExW(&info);
}

} // namespace

// Builds the menu from one of three tables. The caller owns the result and must destroy it; null
// when the system gives no menu.
HMENU BuildTaskMenu(TaskMenuKind kind) {
    struct Item {
        UINT id;
        const wchar_t* text; // null: separator
    };
    static const Item kWholeList[] = {{kCmdStartAll, L"全部开始"},
                                      {kCmdPauseAll, L"全部暂停"},
                                      {kMenuSeparatorId, nullptr},
                                      {kCmdNewTask, L"新建任务"},
                                      {kCmdOpenSeedFile, L"打开BT种子文件..."},
                                      {kMenuSeparatorId, nullptr},
                                      {kCmdDeleteAll, L"全部删除"},
                                      {kCmdRemoveCompleted, L"移除已完成任务"}};
    static const Item kCompleted[] = {{kCmdOpenFile, L"打开文件"},   {kCmdOpenFolder, L"打开文件夹"},
                                      {kMenuSeparatorId, nullptr},   {kCmdCopyAddress, L"复制网址到剪切板"},
                                      {kCmdDeleteTask, L"删除任务"}, {kMenuSeparatorId, nullptr},
                                      {kCmdProperties, L"查看属性"}};
    static const Item kOther[] = {{kCmdStartTask, L"开始任务"},  {kCmdPauseTask, L"暂停任务"},
                                  {kMenuSeparatorId, nullptr},   {kCmdCopyAddress, L"复制网址到剪切板"},
                                  {kCmdDeleteTask, L"删除任务"}, {kMenuSeparatorId, nullptr},
                                  {kCmdProperties, L"查看属性"}};
    const Item* begin = kOther;
    size_t count = std::size(kOther);
    if (kind == TaskMenuKind::WholeList)
        begin = kWholeList, count = std::size(kWholeList);
    if (kind == TaskMenuKind::CompletedRow)
        begin = kCompleted, count = std::size(kCompleted);
    HMENU menu = ::CreatePopupMenu();
    if (!menu)
        return nullptr;
    for (size_t i = 0; i < count; ++i) {
        const Item& item = begin[i];
        ::AppendMenuW(menu, item.text ? MF_STRING : MF_SEPARATOR, item.id, item.text);
    }
    return menu;
}

tk::MsgResult HandleTaskCommand(TaskListView& list, UINT message, WPARAM wp, LPARAM lp) {
    switch (message) {
    case WM_LBUTTONDOWN:
        if (OnLeftPress(list, tk::PointFromLParam(lp)))
            return 0;
        return tk::kNotHandled;
    case WM_RBUTTONDOWN:
        // The menu replaces the control's own right-button handling.
        OnContextMenu(list, tk::PointFromLParam(lp));
        return 0;
    case WM_LBUTTONDBLCLK:
        OnDoubleClick(list, tk::PointFromLParam(lp));
        return 0;
    case WM_KEYDOWN:
        if (wp == VK_DELETE) {
            // The key acts on the row under the mouse, not on the selected one; with no row
            // hovered it does nothing here.
            const int index = list.hoveredRow();
            TaskRow* row = index >= 0 ? list.RowAt(index) : nullptr;
            if (row && row->engineTask)
                ConfirmAndRemoveRow(list, row->engineTask.get(), index);
        }
        return tk::kNotHandled;
    case WM_COMMAND:
        // A menu choice has a zero high word and no window handle; accelerators carry 1 there and
        // controls pass their handle.
        if (HIWORD(wp) == 0 && lp == 0) {
            OnMenuCommand(list, LOWORD(wp));
            return 0;
        }
        return tk::kNotHandled;
    case WM_PD_OPEN_TASK_FILE:
        if (auto* task = reinterpret_cast<ITask*>(wp))
            OpenTaskFile(list, task, static_cast<int>(lp));
        return 0;
    case WM_PD_OPEN_TASK_FOLDER:
        if (auto* task = reinterpret_cast<ITask*>(wp))
            OpenTaskFolder(task);
        return 0;
    case WM_PD_PAUSE_TASK: {
        auto* task = reinterpret_cast<ITask*>(wp);
        return task && PauseTask(list, task) ? 1 : 0;
    }
    case WM_PD_START_TASK: {
        auto* task = reinterpret_cast<ITask*>(wp);
        return task && StartTask(list, task) ? 1 : 0;
    }
    case WM_PD_DELETE_TASK: {
        auto* task = reinterpret_cast<ITask*>(wp);
        return task ? DeleteOne(list, task, static_cast<int>(lp)) : 0;
    }
    default:
        return tk::kNotHandled;
    }
}

bool FileExists(const std::wstring& path, bool filesOnly) {
    if (path.empty())
        return false;
    WIN32_FIND_DATAW data{};
    HANDLE find = ::FindFirstFileW(path.c_str(), &data);
    if (find == INVALID_HANDLE_VALUE)
        return false;
    ::FindClose(find);
    return !filesOnly || !(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
}

INT_PTR ShellOpenFile(HWND owner, const std::wstring& path) {
    // Checked first, so that -1 is kept apart from the shell's own error codes.
    if (!FileExists(path, true))
        return -1;
    return reinterpret_cast<INT_PTR>(
        ::ShellExecuteW(owner, L"open", path.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
}

void ShowSelectedInExplorer(const std::wstring& path) {
    // The quotes keep a path with spaces in one piece, as in /n,/select,"C:\My Files\a.zip".
    RunExplorer(L"/n,/select,\"" + path + L"\"");
}

void OpenFolderInExplorer(const std::wstring& folder) {
    RunExplorer(L"/n, \"" + folder + L"\"");
}

} // namespace pd
