#include "downloader/shell/main_dialog.h"

#include <windowsx.h>
#include <commctrl.h>

#include "common/system.h"
#include "downloader/dialogs/message_box.h"
#include "downloader/engine/task_manager.h"
#include "downloader/resources/main_messages.h"
#include "downloader/resources/resource.h"
#include "downloader/shell/handoff_block.h"
#include "downloader/shell/settings.h"
#include "downloader/tasklist/main_frame.h"
#include "downloader/tasklist/task_list_view.h"
#include "toolkit/reflect.h"

namespace pd {
namespace {

constexpr UINT_PTR kLoadTimer = 1;
constexpr int kClientWidth = 595;
constexpr int kClientHeight = 398;

bool Contains(const RECT& rect, POINT pt) {
    return ::PtInRect(&rect, pt) != FALSE;
}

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
    case WM_ERASEBKGND:
        return 1;
    case WM_PAINT:
        OnPaint(reinterpret_cast<HDC>(wp));
        return 0;
    case WM_SIZE:
        OnSize(LOWORD(lp), HIWORD(lp));
        return 0;
    case WM_NCHITTEST:
        return OnNcHitTest(lp);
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
        return tk::kNotHandled; // goes on to the default handling
    case WM_MOVE:
        m_moved = true;
        if (m_frame)
            m_frame->OnMove();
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
    // Keyboard navigation through the thread's message loop is registered by the toolkit's
    // modeless dialog; the window has no idle work.
    const LONG_PTR style = ::GetWindowLongPtrW(hwnd(), GWL_STYLE);
    ::SetWindowLongPtrW(hwnd(), GWL_STYLE, style | WS_CLIPCHILDREN | WS_MINIMIZEBOX | WS_MAXIMIZEBOX);

    m_frame = std::make_unique<MainFrame>();
    m_frame->LoadSkin();
    m_list = std::make_unique<TaskListView>();
    if (m_list->Initialise(Item(IDC_TASK_LIST))) {
        TaskListView::Hooks& hooks = m_list->hooks();
        hooks.completionTipEnabled = [] { return ReadCompleteTip(); };
        hooks.anythingLeft = [] { return AnythingLeft(); };
        hooks.deleteTask = [](ITask* task, bool deleteFile) { DeleteTask(task, deleteFile); };
        hooks.startTask = [](ITask* task) { pd::StartTask(task); };
        // Borrowed: the engine's binding holds its reference until UnloadEngine.
        hooks.engine = [] { return Engine().get(); };
    } else {
        m_list.reset();
    }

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

    pendingDownload = false;
    ::SetTimer(hwnd(), kLoadTimer, 100, nullptr);
}

void MainDialog::OnDestroy() {
    if (m_menuStrip)
        ::DestroyWindow(std::exchange(m_menuStrip, nullptr));
    if (m_list) {
        ::DestroyWindow(Item(IDC_TASK_LIST));
        m_list.reset();
    }
    m_frame.reset();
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

void MainDialog::OnSize(int width, int height) {
    m_client = RECT{0, 0, width, height};
    m_sizeChanged = true;
    if (m_frame) {
        const MainFrame::Layout layout = m_frame->OnSize(width, height);
        const RECT& l = layout.list;
        if (HWND list = Item(IDC_TASK_LIST))
            ::MoveWindow(list, l.left, l.top, l.right - l.left, l.bottom - l.top, TRUE);
        if (m_menuStrip) {
            const RECT& m = layout.strip;
            ::MoveWindow(m_menuStrip, m.left, m.top, m.right - m.left, m.bottom - m.top, TRUE);
        }
        m_titleButtons = m_frame->titleButtonArea();
        return;
    }
    const RECT& c = m_client;
    if (HWND list = Item(IDC_TASK_LIST))
        ::MoveWindow(list, c.left + 3, c.top + 54, (c.right - 2) - (c.left + 3),
                     (c.bottom - 30) - (c.top + 54), TRUE);
    if (m_menuStrip)
        ::MoveWindow(m_menuStrip, c.left, c.bottom - 30, c.right - c.left, 30, TRUE);
    m_closeButton = RECT{c.right - 45, c.top - 1, c.right, c.top + 24};
    m_minimiseButton = RECT{c.right - 72, c.top - 1, c.right - 45, c.top + 24};
    m_titleButtons = RECT{c.right - 72, c.top - 1, c.right, c.top + 24};
}

// Plain painting when the build has no skinned frame: the surface, the title and two buttons.
void MainDialog::OnPaint(HDC given) {
    if (m_frame) {
        m_frame->Paint(hwnd(), given);
        return;
    }
    PAINTSTRUCT ps{};
    HDC dc = given ? given : ::BeginPaint(hwnd(), &ps);
    RECT client{};
    ::GetClientRect(hwnd(), &client);
    HBRUSH surface = ::CreateSolidBrush(RGB(211, 230, 250));
    ::FillRect(dc, &client, surface);
    ::DeleteObject(surface);
    RECT band{client.left, client.top, client.right, client.top + 24};
    HBRUSH bandBrush = ::CreateSolidBrush(RGB(77, 128, 168));
    ::FillRect(dc, &band, bandBrush);
    ::DeleteObject(bandBrush);
    wchar_t title[64] = {};
    ::GetWindowTextW(hwnd(), title, 64);
    HGDIOBJ oldFont = ::SelectObject(dc, ::GetStockObject(DEFAULT_GUI_FONT));
    ::SetBkMode(dc, TRANSPARENT);
    ::SetTextColor(dc, RGB(255, 255, 255));
    RECT text{band.left + 8, band.top, band.right - 80, band.bottom};
    ::DrawTextW(dc, title, -1, &text, DT_SINGLELINE | DT_VCENTER | DT_LEFT);
    DrawTitleButtons(dc);
    ::SelectObject(dc, oldFont);
    if (!given)
        ::EndPaint(hwnd(), &ps);
}

void MainDialog::DrawTitleButtons(HDC dc) {
    const struct {
        RECT rect;
        const wchar_t* glyph;
        bool hover, pressed;
    } buttons[] = {{m_minimiseButton, L"\x2013", m_minimiseCell == 1, m_minimiseCell == 2},
                   {m_closeButton, L"\x00D7", m_closeCell == 13, m_closeCell == 14}};
    for (const auto& b : buttons) {
        RECT rect = b.rect;
        rect.top = 0;
        HBRUSH brush = ::CreateSolidBrush(b.pressed ? RGB(40, 80, 120)
                                          : b.hover ? RGB(110, 160, 200)
                                                    : RGB(77, 128, 168));
        ::FillRect(dc, &rect, brush);
        ::DeleteObject(brush);
        ::SetBkMode(dc, TRANSPARENT);
        ::SetTextColor(dc, RGB(255, 255, 255));
        ::DrawTextW(dc, b.glyph, -1, &rect, DT_SINGLELINE | DT_VCENTER | DT_CENTER);
    }
}

LRESULT MainDialog::OnNcHitTest(LPARAM lp) {
    if (m_frame)
        return m_frame->HitTest(hwnd(), lp);
    RECT window{};
    ::GetWindowRect(hwnd(), &window);
    const int fromLeft = GET_X_LPARAM(lp) - window.left;
    // Dragged by its surface, up to the title buttons; children cover the rest.
    return fromLeft <= m_titleButtons.left ? HTCAPTION : HTCLIENT;
}

void MainDialog::OnMouseMove(POINT pt) {
    if (m_frame)
        return m_frame->OnMouseMove(hwnd(), pt);
    if (!m_mouseTracked) {
        TRACKMOUSEEVENT track{sizeof(track), TME_LEAVE | TME_HOVER, hwnd(), 500};
        m_mouseTracked = ::TrackMouseEvent(&track) != FALSE;
    }
    if (m_buttonPressed)
        return;
    const int close = Contains(m_closeButton, pt) ? 13 : 12;
    const int minimise = Contains(m_minimiseButton, pt) ? 1 : 0;
    if (close != m_closeCell || minimise != m_minimiseCell) {
        m_closeCell = close;
        m_minimiseCell = minimise;
        ::InvalidateRect(hwnd(), &m_titleButtons, FALSE);
    }
}

void MainDialog::OnMouseLeave() {
    if (m_frame)
        return m_frame->OnMouseLeave(hwnd());
    m_mouseTracked = false;
    m_closeCell = 12;
    m_minimiseCell = 0;
    ::InvalidateRect(hwnd(), &m_titleButtons, FALSE);
}

void MainDialog::OnLButtonDown(POINT pt) {
    if (m_frame)
        return m_frame->OnLButtonDown(hwnd(), pt);
    m_buttonPressed = true;
    if (Contains(m_minimiseButton, pt))
        m_minimiseCell = 2;
    else if (Contains(m_closeButton, pt))
        m_closeCell = 14;
    ::InvalidateRect(hwnd(), &m_titleButtons, FALSE);
}

void MainDialog::OnLButtonUp(POINT pt) {
    if (m_frame)
        return m_frame->OnLButtonUp(hwnd(), pt, m_list ? Item(IDC_TASK_LIST) : nullptr);
    if (m_moved && m_list) {
        HWND list = Item(IDC_TASK_LIST);
        RECT visible{};
        ::GetClientRect(list, &visible);
        ::InvalidateRect(list, &visible, FALSE);
        m_moved = false;
    }
    m_buttonPressed = false;
    if (Contains(m_minimiseButton, pt)) {
        m_minimiseCell = 0;
        ::ShowWindow(hwnd(), SW_MINIMIZE);
    } else if (Contains(m_closeButton, pt)) {
        m_closeCell = 12;
        ::SendMessageW(hwnd(), WM_CLOSE, 0, 0);
    } else {
        ::InvalidateRect(hwnd(), &m_titleButtons, FALSE);
    }
}

void MainDialog::OnTimer(UINT_PTR id) {
    ::KillTimer(hwnd(), id);
    if (id != kLoadTimer)
        return;
    if (m_list)
        LoadTaskRows([this](std::unique_ptr<TaskRow> row) { m_list->AddRow(std::move(row)); });
    m_listLoaded = true;
}

LRESULT MainDialog::OnPowerOffWhenDone(WPARAM wp) {
    if (m_list) {
        m_list->SetShutdownWhenDone(wp == 1);
        return 0;
    }
    return -1;
}

LRESULT MainDialog::OnClearCompleted() {
    // The list's own "移除已完成任务" command: completed rows go, their files stay.
    if (m_list)
        ::SendMessageW(Item(IDC_TASK_LIST), WM_COMMAND, MAKEWPARAM(1013, 0), 0);
    return 0;
}

bool MainDialog::PlaceRequestRow(std::unique_ptr<TaskRow> row) {
    if (!row)
        return true;
    if (!m_list)
        return false;
    TaskRow& placed = *row;
    const bool complete = RowTaskState(placed) == 11;
    if (m_listLoaded) {
        if (m_list->AddRow(std::move(row)) < 0)
            return false;
    }
    // Before the load the row itself goes (the load brings its task in); the task still starts.
    if (!complete)
        StartRowTask(placed);
    return true;
}

void MainDialog::PlaceDialogRow(std::unique_ptr<TaskRow> row) {
    if (!row || !m_list)
        return;
    TaskRow& placed = *row;
    if (m_list->AddRow(std::move(row)) >= 0)
        StartRowTask(placed);
}

LRESULT MainDialog::AutoCreateTask() {
    ::OutputDebugStringW(L"OnAutoCreateTask");
    SingleTaskRequest request;
    if (!ReadSingleTaskRequest(request))
        return -1;
    const std::wstring link = Wide(request.link);
    LONG kind = 0;
    if (!ClassifyLink(link, kind)) {
        ShowMessageBox(hwnd(), L"出错了", L"非法的下载地址", nullptr, L"确定", nullptr, nullptr, kIconError,
                       kMessageBoxButton1);
        return -1;
    }
    const std::wstring folder = Wide(request.saveFolder);
    const LONG open = request.openDirect ? 1 : 0;
    std::unique_ptr<TaskRow> row;
    HRESULT hr = E_FAIL;
    if (kind == engine::kKindWeb) {
        const std::wstring name = request.userNamed ? Wide(request.anchorText) : NameFromLink(link);
        hr = NewWebTaskRow(link, name, Wide(request.referrer), Wide(request.cookie), folder, open, row);
    } else if (kind == engine::kKindEd2k) {
        hr = NewEd2kTaskRow(link, Wide(request.referrer), folder, open, row);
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
    for (const BatchEntry& entry : batchEntries) {
        const std::wstring link = Wide(entry.link);
        LONG kind = 0;
        if (!ClassifyLink(link, kind))
            continue;
        std::unique_ptr<TaskRow> row;
        HRESULT hr = E_FAIL;
        if (kind == engine::kKindWeb)
            hr = NewWebTaskRow(link, Wide(entry.name), L"", L"", batchFolder, 1, row);
        else if (kind == engine::kKindEd2k)
            hr = NewEd2kTaskRow(link, L"", batchFolder, 1, row);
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
    if (!ReadSingleTaskRequest(request))
        return -1;
    [[maybe_unused]] const LONG kind = request.link.find(u".torrent") != std::u16string::npos ? 32 : 16;
    std::unique_ptr<TaskRow> row;
    // The run-or-save prompt and the BT dialog this request opens are not in this build.
    return -1;
    PlaceDialogRow(std::move(row));
    return 0;
}

LRESULT MainDialog::OnCreateTaskFromLink(WPARAM kind, LPARAM dialog) {
    // The new-task dialog and the seed-file chooser that ask for the link are not in this build.
    (void)kind;
    (void)dialog;
    return -1;
}

} // namespace pd
