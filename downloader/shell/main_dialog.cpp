#include "downloader/shell/main_dialog.h"

#include <commctrl.h>

#include "common/system.h"
#include "downloader/dialogs/dialog_settings.h"
#include "downloader/dialogs/message_box.h"
#include "downloader/dialogs/new_task_dialog.h"
#include "downloader/dialogs/seed_file_chooser.h"
#include "downloader/dialogs/task_prompts.h"
#include "downloader/engine/task_manager.h"
#include "downloader/resources/main_messages.h"
#include "downloader/resources/resource.h"
#include "downloader/shell/handoff_block.h"
#include "downloader/shell/settings.h"
#include "downloader/tasklist/main_frame.h"
#include "downloader/tasklist/power_off.h"
#include "downloader/tasklist/task_list_view.h"
#include "toolkit/reflect.h"

namespace pd {
namespace {

constexpr UINT_PTR kLoadTimer = 1;
constexpr int kClientWidth = 595;
constexpr int kClientHeight = 398;

std::wstring Wide(const std::u16string& text) {
    return std::wstring(reinterpret_cast<const wchar_t*>(text.data()), text.size());
}

void StartRowTask(TaskRow& row) {
    if (row.engineTask)
        pd::StartTask(row.engineTask.get());
}

LONG RowTaskState(const TaskRow& row) {
    LONG state = -1;
    if (row.engineTask)
        row.engineTask->GetState(&state);
    return state;
}

} // namespace

MainDialog& TheMainDialog() {
    static MainDialog dialog;
    return dialog;
}

MainDialog::MainDialog() : tk::Dialog(IDD_MAIN) {}
MainDialog::~MainDialog() = default;

tk::MsgResult MainDialog::OnMessage(UINT message, WPARAM wp, LPARAM lp) {
    // The skinned surface paints, sizes, hit-tests and runs the title buttons.
    if (tk::MsgResult framed = frame_.OnMessage(hwnd(), message, wp, lp))
        return framed;
    switch (message) {
    case WM_INITDIALOG:
        OnInit();
        return TRUE;
    case WM_DESTROY:
        OnDestroy();
        return 0;
    case WM_CLOSE:
        OnClose();
        return 0;
    case WM_COMMAND:
        if (tk::CommandId(wp) == IDCANCEL) // also Escape, through dialog navigation
            ::SendMessageW(hwnd(), WM_CLOSE, 0, 0);
        return 0;
    case WM_TIMER:
        OnTimer(wp);
        return 0;
    case WM_PD_POWER_OFF_WHEN_DONE:
        return OnPowerOffWhenDone(wp);
    case WM_PD_AUTO_CREATE_TASK:
        return AutoCreateTask();
    case WM_PD_CLEAR_COMPLETED:
        return OnClearCompleted();
    case WM_PD_CREATE_TASK_FROM_LINK:
        return OnCreateTaskFromLink(wp, lp);
    case WM_PD_DIRECT_DOWNLOAD:
        return DirectDownload();
    case WM_PD_BATCH_DOWNLOAD:
        return OnBatchDownload();
    default: {
        // The list draws its own rows: owner-draw and notifications go back to it.
        LRESULT result = 0;
        if (tk::ReflectToChild(hwnd(), message, wp, lp, result))
            return result;
        return tk::Dialog::OnMessage(message, wp, lp);
    }
    }
}

void MainDialog::OnInit() {
    ShowTitleAndIcons();
    // Keyboard navigation through the thread's message loop is registered by the toolkit's
    // modeless dialog; the window has no idle work.
    const LONG_PTR style = ::GetWindowLongPtrW(hwnd(), GWL_STYLE);
    ::SetWindowLongPtrW(hwnd(), GWL_STYLE, style | WS_CLIPCHILDREN | WS_MINIMIZEBOX | WS_MAXIMIZEBOX);

    frame_.LoadSkin();
    CreateMenuStrip();
    frame_.SetChildren(Item(IDC_TASK_LIST), menuStrip_.hwnd());
    DialogSettings& dialogSettings = TheDialogSettings();
    dialogSettings.readLastSaveFolder = [] { return ReadLastSaveFolder(); };
    dialogSettings.writeLastSaveFolder = [](const std::wstring& folder) { WriteLastSaveFolder(folder); };
    CreateTaskList();
    CentreOverOwnerOrWorkArea();

    pendingDownload = false;
    ::SetTimer(hwnd(), kLoadTimer, 100, nullptr);
}

void MainDialog::ShowTitleAndIcons() {
    wchar_t title[64] = {};
    ::LoadStringW(tk::ThisModule(), IDS_TITLE, title, 64);
    ::SetWindowTextW(hwnd(), title);
    for (auto [which, metricX, metricY] :
         {std::tuple{ICON_BIG, SM_CXICON, SM_CYICON}, std::tuple{ICON_SMALL, SM_CXSMICON, SM_CYSMICON}}) {
        HICON icon = static_cast<HICON>(::LoadImageW(tk::ThisModule(), MAKEINTRESOURCEW(IDI_PELIDROP),
                                                     IMAGE_ICON, ::GetSystemMetrics(metricX),
                                                     ::GetSystemMetrics(metricY), LR_SHARED));
        ::SendMessageW(hwnd(), WM_SETICON, which, reinterpret_cast<LPARAM>(icon));
    }
}

void MainDialog::CreateMenuStrip() {
    MenuStrip::Settings stripSettings;
    stripSettings.completionTip = [] { return ReadCompleteTip(); };
    stripSettings.setCompletionTip = [](bool on) { WriteCompleteTip(on); };
    stripSettings.feedbackAddress = [] { return ReadFeedbackAddress(); };
    RECT initial{}; // the frame places it at each size change
    ::GetClientRect(hwnd(), &initial);
    initial.top = initial.bottom - MenuStrip::kHeight;
    menuStrip_.Create(hwnd(), initial, std::move(stripSettings));
}

// The list and what it asks of the rest of the program.
void MainDialog::CreateTaskList() {
    list_ = std::make_unique<TaskListView>();
    if (list_->Initialise(Item(IDC_TASK_LIST))) {
        TaskListView::Hooks& hooks = list_->hooks();
        hooks.completionTipEnabled = [] { return ReadCompleteTip(); };
        hooks.turnTipsOff = [] { WriteCompleteTip(false); };
        hooks.powerOff = [] { PowerOffComputer(); };
        hooks.newBtTaskRow = [](const std::wstring& seedFile, std::unique_ptr<TaskRow>& row) {
            return NewBtTaskRow(seedFile, row);
        };
        hooks.anythingLeft = [] { return AnythingLeft(); };
        hooks.deleteTask = [](ITask* task, bool deleteFile) { DeleteTask(task, deleteFile); };
        hooks.startTask = [](ITask* task) { pd::StartTask(task); };
        // Borrowed: the engine's binding holds its reference until UnloadEngine.
        hooks.engine = [] { return Engine().get(); };
    } else {
        list_.reset();
    }
}

void MainDialog::CentreOverOwnerOrWorkArea() {
    RECT window{}, client{};
    ::GetWindowRect(hwnd(), &window);
    ::GetClientRect(hwnd(), &client);
    const int width = (window.right - window.left) - (client.right - client.left) + kClientWidth;
    const int height = (window.bottom - window.top) - (client.bottom - client.top) + kClientHeight;
    RECT area{};
    if (HWND owner = ::GetWindow(hwnd(), GW_OWNER)) {
        ::GetWindowRect(owner, &area);
    } else {
        MONITORINFO info{};
        info.cbSize = sizeof(info);
        ::GetMonitorInfoW(::MonitorFromWindow(hwnd(), MONITOR_DEFAULTTOPRIMARY), &info);
        area = info.rcWork;
    }
    ::SetWindowPos(hwnd(), nullptr, area.left + ((area.right - area.left) - width) / 2,
                   area.top + ((area.bottom - area.top) - height) / 2, width, height,
                   SWP_NOZORDER | SWP_NOACTIVATE);
}

void MainDialog::OnDestroy() {
    menuStrip_.Destroy();
    if (list_) {
        ::DestroyWindow(Item(IDC_TASK_LIST));
        list_.reset();
    }
    frame_.SetChildren(nullptr, nullptr);
    ::PostQuitMessage(0);
}

long MainDialog::RunningCount() const {
    return pd::RunningCount();
}

void MainDialog::OnClose() {
    if (ReadExitNotify() && RunningCount() > 0) {
        const int result =
            ShowMessageBox(hwnd(), L"退出提示", L"退出提示：有任务在运行，确定退出？", L"下次不再提示",
                           L"取消", L"确定", nullptr, kIconQuestion, kMessageBoxButton1);
        if ((result & ~kMessageBoxChecked) != kMessageBoxButton2)
            return;
        if (result & kMessageBoxChecked)
            WriteExitNotify(false);
    }
    ::DestroyWindow(hwnd());
}

void MainDialog::OnTimer(UINT_PTR id) {
    ::KillTimer(hwnd(), id);
    if (id != kLoadTimer)
        return;
    if (list_)
        LoadTaskRows([this](std::unique_ptr<TaskRow> row) { list_->AddRow(std::move(row)); });
    listLoaded_ = true;
}

LRESULT MainDialog::OnPowerOffWhenDone(WPARAM wp) {
    if (list_) {
        list_->SetShutdownWhenDone(wp == 1);
        return 0;
    }
    return -1;
}

LRESULT MainDialog::OnClearCompleted() {
    // The list's own "移除已完成任务" command: completed rows go, their files stay.
    if (list_)
        ::SendMessageW(Item(IDC_TASK_LIST), WM_COMMAND, MAKEWPARAM(1013, 0), 0);
    return 0;
}

bool MainDialog::PlaceRequestRow(std::unique_ptr<TaskRow> row) {
    if (!row)
        return true;
    if (!list_)
        return false;
    TaskRow& placed = *row;
    const bool complete = RowTaskState(placed) == 11;
    if (listLoaded_) {
        if (list_->AddRow(std::move(row)) < 0)
            return false;
    }
    // Before the load the row itself goes (the load brings its task in); the task still starts.
    if (!complete)
        StartRowTask(placed);
    return true;
}

void MainDialog::PlaceDialogRow(std::unique_ptr<TaskRow> row) {
    if (!row || !list_)
        return;
    TaskRow& placed = *row;
    if (!listLoaded_) {
        // The load, still to come, lists the task; a row now would list it twice.
        StartRowTask(placed);
        return;
    }
    if (list_->AddRow(std::move(row)) >= 0)
        StartRowTask(placed);
}

LRESULT MainDialog::AutoCreateTask() {
    ::OutputDebugStringW(L"OnAutoCreateTask");
    SingleTaskRequest request;
    if (!ReadSingleTaskRequest(request))
        return -1;
    const std::wstring link = Wide(request.link);
    ParsedLink parsed;
    if (!ParseLink(link, parsed)) {
        ShowMessageBox(hwnd(), L"出错了", L"非法的下载地址", nullptr, L"确定", nullptr, nullptr, kIconError,
                       kMessageBoxButton1);
        return -1;
    }
    const std::wstring folder = Wide(request.saveFolder);
    const LONG open = request.openDirect ? 1 : 0;
    std::unique_ptr<TaskRow> row;
    HRESULT hr = E_FAIL;
    if (parsed.kind == engine::kKindWeb) {
        const std::wstring name = request.userNamed ? Wide(request.anchorText) : parsed.name;
        hr = NewWebTaskRow(link, name, Wide(request.referrer), Wide(request.cookie), folder, open, row);
    } else if (parsed.kind == engine::kKindEd2k) {
        hr = NewEd2kTaskRow(link, parsed.name, Wide(request.referrer), folder, open, row);
    }
    // A seed file goes through the BT dialog, which this build does not have yet: it fails.
    if (FAILED(hr))
        return -1;
    om::activate_window(hwnd());
    if (row && !PlaceRequestRow(std::move(row)))
        return -1;
    return 0;
}

LRESULT MainDialog::CreateBatchTasks() {
    // A running instance that was not started for a batch holds no folder of its own: the
    // browser's last one, which the forwarding dialog offered too.
    const std::wstring folder = batchFolder.empty() ? ReadBrowserSaveFolder() : batchFolder;
    for (const BatchEntry& entry : batchEntries) {
        const std::wstring link = Wide(entry.link);
        ParsedLink parsed;
        if (!ParseLink(link, parsed))
            continue;
        std::unique_ptr<TaskRow> row;
        HRESULT hr = E_FAIL;
        // Not opened when done: the user chose which files to fetch, never to run them.
        if (parsed.kind == engine::kKindWeb)
            hr = NewWebTaskRow(link, Wide(entry.name), L"", L"", folder, 0, row);
        else if (parsed.kind == engine::kKindEd2k)
            hr = NewEd2kTaskRow(link, parsed.name, L"", folder, 0, row);
        else if (parsed.kind == engine::kKindBt)
            hr = NewBtTaskRow(link, row);
        if (FAILED(hr) || !row)
            continue;
        if (!PlaceRequestRow(std::move(row))) {
            om::activate_window(hwnd());
            return -1;
        }
    }
    om::activate_window(hwnd());
    return 0;
}

LRESULT MainDialog::OnBatchDownload() {
    ReadBatch(batchEntries);
    CreateBatchTasks();
    return 0;
}

LRESULT MainDialog::DirectDownload() {
    SingleTaskRequest request;
    // A block without a link (none was handed over) asks nothing.
    if (!ReadSingleTaskRequest(request) || request.link.empty())
        return -1;
    const LONG kind =
        request.link.find(u".torrent") != std::u16string::npos ? engine::kKindBt : engine::kKindWeb;
    std::unique_ptr<TaskRow> row;
    if (FAILED(NewTaskRowByKind(kind, Wide(request.link), row)))
        return -1;
    PlaceDialogRow(std::move(row));
    return 0;
}

LRESULT MainDialog::OnCreateTaskFromLink(WPARAM kind, LPARAM dialog) {
    std::wstring link;
    if (kind == static_cast<WPARAM>(engine::kKindWeb)) {
        if (!ShowNewTaskDialog(link))
            return -1;
    } else if (kind == static_cast<WPARAM>(engine::kKindBt)) {
        if (!ChooseSeedFile(nullptr, link))
            return -1;
    } else {
        return -1;
    }
    // lParam may come from any process: only a new-task dialog that this thread shows right now,
    // asking from this thread, is ended; any other value is a number and never an object.
    if (dialog && ::InSendMessageEx(nullptr) == ISMEX_NOSEND) {
        if (NewTaskDialog* asking = NewTaskDialog::FromMessageValue(dialog))
            asking->EndDialog(0);
    }
    LONG taskKind = static_cast<LONG>(kind);
    LONG classified = 0;
    if (taskKind == engine::kKindWeb && ClassifyLink(link, classified))
        taskKind = classified; // an eD2k or seed link typed into the dialog
    std::unique_ptr<TaskRow> row;
    if (FAILED(NewTaskRowByKind(taskKind, link, row)))
        return -1;
    PlaceDialogRow(std::move(row));
    return 0;
}

} // namespace pd
