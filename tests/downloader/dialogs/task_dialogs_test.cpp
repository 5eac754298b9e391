// The new-task dialog and the run-or-save prompt from their real templates, over the real
// Haulcore.dll and the loopback servers: clipboard pre-fill, the painted error and link texts,
// the seed-file request to the owner and the registry that recognises the dialog again, the
// size probe that arrives through the engine's events, the folder check, the properties view,
// and the rows made from the prompt's answers (the probe kept or dropped).
// Run by ctest inside tests/support/servers/with-servers.sh.
#include <windows.h>

#include <commctrl.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include "downloader/dialogs/dialog_settings.h"
#include "downloader/dialogs/new_task_dialog.h"
#include "downloader/dialogs/run_or_save_dialog.h"
#include "downloader/dialogs/save_folder.h"
#include "downloader/engine/prompt_rows.h"
#include "downloader/engine/task_manager.h"
#include "downloader/resources/main_messages.h"
#include "downloader/resources/resource.h"
#include "tests/support/env.h"
#include "tests/support/pointer.h"
#include "tests/support/wait.h"

namespace pd {
namespace {

using pdtest::Env;
using pdtest::Pump;
using pdtest::WaitFor;

std::wstring TempFolder(const wchar_t* tag) {
    wchar_t temp[MAX_PATH];
    ::GetTempPathW(MAX_PATH, temp);
    static int counter = 0;
    std::wstring folder = std::wstring(temp) + L"pd-dialogs-" + tag + L"-" +
                          std::to_wstring(::GetCurrentProcessId()) + L"-" + std::to_wstring(++counter) +
                          L"\\";
    ::CreateDirectoryW(folder.c_str(), nullptr);
    return folder;
}

// Deletes depth first, because RemoveDirectoryW only removes an empty folder. The path must end in
// a backslash, since both the search pattern and the child names are appended to it directly. The
// search handle is closed before the folder itself is removed, as an open one would keep the
// folder in use.
void RemoveTree(const std::wstring& folder) {
    WIN32_FIND_DATAW data{};
    HANDLE find = ::FindFirstFileW((folder + L"*").c_str(), &data);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring name = data.cFileName;
            // These two entries name the folder itself and its parent. Following them would
            // recurse without end or leave the tree.
            if (name == L"." || name == L"..")
                continue;
            if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                RemoveTree(folder + name + L"\\");
            else
                ::DeleteFileW((folder + name).c_str());
        } while (::FindNextFileW(find, &data));
        ::FindClose(find);
    }
    ::RemoveDirectoryW(folder.c_str());
}

bool IsDirectory(const std::wstring& path) {
    const DWORD a = ::GetFileAttributesW(path.c_str());
    // INVALID_FILE_ATTRIBUTES has every bit set, so the directory bit alone would report a missing
    // path as a directory.
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

// Returns -1 when the file can't be queried, so a caller polling for a finished download can tell
// a file that does not exist yet from an empty one.
LONGLONG FileSize(const std::wstring& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data))
        return -1;
    // The high half is widened before the shift, because shifting a 32-bit value by 32 is
    // undefined.
    return (static_cast<LONGLONG>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

// Cuts the text at 511 characters. Within one process GetWindowTextW sends WM_GETTEXT, so it also
// reads edit controls, but a call from another thread waits until the window's own thread handles
// messages.
std::wstring Text(HWND window) {
    wchar_t text[512] = {};
    ::GetWindowTextW(window, text, 512);
    return text;
}

// Returns void because ASSERT_TRUE leaves the function with a plain return; a failure here ends
// only this helper, not the calling test.
void SetClipboardAscii(const char* text) {
    ASSERT_TRUE(::OpenClipboard(nullptr));
    ::EmptyClipboard();
    // The terminator is counted, as CF_TEXT data must end in one. An empty string therefore still
    // puts a one-byte block on the clipboard.
    const size_t n = std::strlen(text) + 1;
    // SetClipboardData requires movable memory. Once it succeeds the system owns the block, which
    // is why it is not freed here.
    HGLOBAL memory = ::GlobalAlloc(GMEM_MOVEABLE, n);
    std::memcpy(::GlobalLock(memory), text, n);
    ::GlobalUnlock(memory);
    ::SetClipboardData(CF_TEXT, memory);
    ::CloseClipboard();
}

// Passes pointers because the return value of EM_GETSEL packs both positions into 16 bits each.
// The end is exclusive, so (0, 11) means that the first eleven characters are selected.
std::pair<DWORD, DWORD> Selection(HWND edit) {
    DWORD start = 0, end = 0;
    ::SendMessageW(edit, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
    return {start, end};
}

// The client area as the window paints it (WM_PRINTCLIENT into a 32-bit DIB).
class ClientPixels {
  public:
    explicit ClientPixels(HWND window) {
        RECT client{};
        ::GetClientRect(window, &client);
        w_ = client.right;
        h_ = client.bottom;
        HDC screen = ::GetDC(nullptr);
        HDC memory = ::CreateCompatibleDC(screen);
        BITMAPINFO bi{};
        // The negative height makes the bitmap top-down, so row 0 is the top of the window. At 32
        // bits per pixel rows have no padding, and pixel (x, y) is found at y * width + x, which
        // Count relies on.
        bi.bmiHeader = {sizeof(BITMAPINFOHEADER), w_, -h_, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
        void* bits = nullptr;
        HBITMAP dib = ::CreateDIBSection(screen, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
        // The previous bitmap is kept so that it can be selected back in: a bitmap can't be
        // deleted while a device context still holds it.
        HGDIOBJ old = ::SelectObject(memory, dib);
        ::SendMessageW(window, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(memory), PRF_CLIENT);
        ::GdiFlush();
        // The pixels are copied out because the memory behind bits goes away with the bitmap.
        // GdiFlush comes first, since GDI may batch its drawing and the bits are read here without
        // going through GDI.
        const auto* p = static_cast<const DWORD*>(bits);
        pixels_.assign(p, p + static_cast<size_t>(w_) * h_);
        ::SelectObject(memory, old);
        ::DeleteObject(dib);
        ::DeleteDC(memory);
        ::ReleaseDC(nullptr, screen);
    }
    // Pixels of exactly this colour in [left, right) x [top, bottom).
    int Count(COLORREF c, int left, int top, int right, int bottom) const {
        // COLORREF keeps red in the low byte while a DIB pixel keeps blue there, so the channels
        // are swapped. RGB(0, 128, 236) is 0x00EC8000 as a COLORREF and becomes 0x000080EC here.
        // The top byte of each pixel carries no colour and is masked off in the comparison.
        const DWORD want = (GetRValue(c) << 16) | (GetGValue(c) << 8) | GetBValue(c);
        int n = 0;
        // The right and bottom edges are clipped to the client area, so a test may pass a
        // rectangle larger than the window. Left and top are used as given and must not be
        // negative.
        for (int y = top; y < bottom && y < h_; ++y)
            for (int x = left; x < right && x < w_; ++x)
                n += (pixels_[static_cast<size_t>(y) * w_ + x] & 0xFFFFFF) == want;
        return n;
    }

  private:
    int w_ = 0, h_ = 0;
    std::vector<DWORD> pixels_;
};

// A hidden owner that records the requests a dialog sends to it.
struct Owner {
    // Static because the window procedure has no object to work with. The constructor empties the
    // list, so each test starts from its own requests and only one Owner should be in use at a
    // time.
    static inline std::vector<std::pair<WPARAM, LPARAM>> requests;
    static inline bool sawLive = false;
    static LRESULT CALLBACK Proc(HWND window, UINT message, WPARAM wp, LPARAM lp) {
        if (message == WM_PD_CREATE_TASK_FROM_LINK) {
            requests.emplace_back(wp, lp);
            // The lookup is done while the message is being handled, which shows that the receiver
            // can turn the value back into a live dialog at the moment it needs it.
            sawLive = NewTaskDialog::FromMessageValue(lp) != nullptr;
            return -1;
        }
        return ::DefWindowProcW(window, message, wp, lp);
    }
    Owner() {
        // Registering the class again for a later Owner in the same process fails, which does no
        // harm: the class from the first time is still there and CreateWindowExW finds it by name.
        WNDCLASSW wc{};
        wc.lpfnWndProc = Proc;
        wc.hInstance = ::GetModuleHandleW(nullptr);
        wc.lpszClassName = L"PdDialogsTestOwner";
        ::RegisterClassW(&wc);
        window = ::CreateWindowExW(0, wc.lpszClassName, L"owner", WS_OVERLAPPEDWINDOW, 0, 0, 300, 200,
                                   nullptr, nullptr, wc.hInstance, nullptr);
        requests.clear();
    }
    ~Owner() { ::DestroyWindow(window); }
    HWND window = nullptr;
};

// Gives each test a loaded engine with its own data folder, a save folder, and dialog settings
// that read and write the fixture instead of stored settings. GoogleTest makes a new fixture
// object for every test, so written_ starts empty each time.
class TaskDialogs : public ::testing::Test {
  protected:
    void SetUp() override {
        port_ = Env(L"PD_HTTP_PORT");
        root_ = Env(L"PD_SRV_ROOT_WIN");
        ASSERT_FALSE(port_.empty()) << "run inside tests/support/servers/with-servers.sh";
        // The BT dialog's list view, as Pelidrop registers it at start.
        INITCOMMONCONTROLSEX icc{sizeof icc, ICC_LISTVIEW_CLASSES};
        ::InitCommonControlsEx(&icc);
        store_ = TempFolder(L"store");
        save_ = TempFolder(L"save");
        ::SetEnvironmentVariableW(L"HAULCORE_DATA_DIR", store_.c_str());
        ASSERT_TRUE(LoadEngine());
        DialogSettings& settings = TheDialogSettings();
        // The prompts get save_ as the last used folder, and whatever they store is collected in
        // written_. A test can thus check both that a folder was stored and that nothing was.
        settings.readLastSaveFolder = [this] { return save_; };
        settings.writeLastSaveFolder = [this](const std::wstring& folder) { written_.push_back(folder); };
    }
    void TearDown() override {
        // The callbacks capture this fixture, so they must be dropped before it is destroyed;
        // otherwise a later dialog would call into a dead object.
        TheDialogSettings() = DialogSettings{};
        UnloadEngine();
        RemoveTree(save_);
        RemoveTree(store_);
    }

    // Writes a file of exactly the given length into the server's root, repeating a to z. Binary
    // mode keeps the length exact, and the stream is closed on return, so the file is complete
    // before a test asks for it.
    void Serve(const std::wstring& name, size_t bytes) {
        std::ofstream out((root_ + L"\\" + name).c_str(), std::ios::binary);
        for (size_t i = 0; i < bytes; ++i)
            out.put(static_cast<char>('a' + i % 26));
    }
    // The query is passed without its question mark. Whether a link has one matters to the tests:
    // without a query the probe task is kept for the download, with one a fresh task is made.
    std::wstring Link(const std::wstring& name, const std::wstring& query = L"") const {
        return L"http://127.0.0.1:" + port_ + L"/files/" + name + (query.empty() ? L"" : L"?" + query);
    }
    static LONG TaskCount() {
        tk::ComPtr<ITaskList> list;
        // Stays -1 if the list can't be obtained, so a failure is not mistaken for an empty list.
        LONG count = -1;
        if (SUCCEEDED(Engine()->GetTaskList(1, list.put())) && list)
            list->GetCount(&count);
        return count;
    }
    // Gives a null pointer when there is no probe. Reading the probe is expected not to use it up:
    // the web prompt test takes it here and still expects WebRowFromPrompt to end up with the same
    // object.
    static tk::ComPtr<ITask> ProbeTask() {
        tk::ComPtr<ITask> task;
        Engine()->TakeProbeTask(task.put());
        return task;
    }

    std::wstring port_, root_, store_, save_;
    std::vector<std::wstring> written_;
};

// A dialog from a template with no behaviour of its own, to read the template as it is.
class PlainDialog : public tk::Dialog {
  public:
    explicit PlainDialog(UINT id) : tk::Dialog(id) {}
};

TEST_F(TaskDialogs, TemplatesHoldTheControlsTextsAndPlacesTheCodeUses) {
    struct Control {
        int id;
        const wchar_t* text;
        // In dialog units, with the width and height in the fields named right and bottom.
        // MapDialogRect then scales the size separately from the position, and the checks below
        // compare it with differences of the real edges.
        RECT units; // x, y, w, h
    };
    struct Template {
        UINT id;
        const wchar_t* caption;
        SIZE units;
        std::vector<Control> controls;
    } templates[] = {
        {IDD_NEW_TASK,
         L"新建任务",
         {234, 108},
         {{IDOK, L"开始下载", {101, 86, 59, 14}},
          {IDCANCEL, L"取消", {167, 86, 56, 14}},
          {IDC_NT_LINK, L"", {3, 45, 220, 14}}}},
        {IDD_RUN_OR_SAVE,
         L"对话框",
         {263, 100},
         {{IDOK, L"保存", {130, 80, 50, 16}},
          {IDCANCEL, L"取消", {195, 80, 50, 16}},
          {IDC_RS_OPEN, L"直接打开", {9, 80, 50, 16}},
          {IDC_RS_QUESTION, L"你想运行或保存此文件吗?", {11, 5, 93, 8}},
          {IDC_RS_SIZE, L"0B", {78, 36, 38, 8}},
          {IDC_RS_NAME, L"", {77, 17, 126, 14}},
          {IDC_RS_FOLDER, L"", {77, 51, 126, 14}}}},
        {IDD_BT_TASK,
         L"新建BT任务",
         {273, 167},
         {{IDOK, L"开始下载", {160, 150, 50, 16}},
          {IDCANCEL, L"取消", {215, 150, 50, 16}},
          {IDC_BT_FILES, L"", {2, 36, 268, 111}},
          {IDC_BT_FOLDER, L"", {49, 7, 212, 13}},
          {IDC_BT_SIZE_LABEL, L"大小", {20, 23, 17, 8}},
          {IDC_BT_TOTAL, L"329.7M", {52, 23, 34, 8}}}},
    };
    for (const Template& t : templates) {
        SCOPED_TRACE(t.id);
        PlainDialog dialog(t.id);
        HWND window = dialog.Create(nullptr);
        ASSERT_TRUE(window);
        EXPECT_EQ(Text(window), t.caption);
        const LONG_PTR style = ::GetWindowLongPtrW(window, GWL_STYLE);
        // All four bits are compared, not just tested for non-zero, so one missing style is enough
        // to fail.
        EXPECT_EQ(style & (WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME),
                  WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME);
        // A template's size describes the client area, so the mapped size is compared with the
        // client rectangle and not with the outer window, which also has a caption and frame.
        RECT size{0, 0, t.units.cx, t.units.cy}, client{};
        ::MapDialogRect(window, &size);
        ::GetClientRect(window, &client);
        EXPECT_EQ(client.right, size.right);
        EXPECT_EQ(client.bottom, size.bottom);
        for (const Control& c : t.controls) {
            SCOPED_TRACE(c.id);
            HWND item = dialog.Item(c.id);
            ASSERT_TRUE(item);
            EXPECT_EQ(Text(item), c.text);
            // Mapped as the system does: position and size each on their own.
            RECT want = c.units;
            ::MapDialogRect(window, &want);
            RECT got{};
            ::GetWindowRect(item, &got);
            ::MapWindowPoints(nullptr, window, reinterpret_cast<POINT*>(&got), 2);
            EXPECT_EQ(got.left, want.left);
            EXPECT_EQ(got.top, want.top);
            EXPECT_EQ(got.right - got.left, want.right);
            EXPECT_EQ(got.bottom - got.top, want.bottom);
        }
        // DM_GETDEFID returns the button id in the low word and a flag in the high word, so the
        // whole result would never equal IDOK.
        EXPECT_EQ(LOWORD(::SendMessageW(window, DM_GETDEFID, 0, 0)), IDOK);
        // Picks one edit of each template where long input is expected. Without ES_AUTOHSCROLL it
        // would refuse characters beyond its visible width, too few for a long link, path or name.
        const int edit = t.id == IDD_NEW_TASK  ? IDC_NT_LINK
                         : t.id == IDD_BT_TASK ? IDC_BT_FOLDER
                                               : IDC_RS_NAME;
        EXPECT_TRUE(::GetWindowLongPtrW(dialog.Item(edit), GWL_STYLE) & ES_AUTOHSCROLL);
    }
}

TEST_F(TaskDialogs, NewTaskTakesAValidLinkFromTheClipboardSelectedAndLeavesAnInvalidOneOut) {
    // The second case shows how the text is trimmed: the leading and trailing blanks go, and so
    // does everything after the first line. Text that is not a link leaves the edit empty.
    struct Case {
        const char* clipboard;
        const wchar_t* edit;
    } cases[] = {
        {"http://example.com/files/a.zip", L"http://example.com/files/a.zip"},
        {"  ed2k://|file|a.iso|1000|31D6CFE0D16AE931B73C59D7E0C089C0|/  \r\nsecond line",
         L"ed2k://|file|a.iso|1000|31D6CFE0D16AE931B73C59D7E0C089C0|/"},
        {"not a link at all", L""},
        {"", L""},
    };
    Owner owner;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.clipboard);
        SetClipboardAscii(c.clipboard);
        // A new dialog for each case, because the clipboard text is expected in the edit as soon
        // as Create returns.
        NewTaskDialog dialog;
        ASSERT_TRUE(dialog.Create(owner.window));
        HWND edit = dialog.Item(IDC_NT_LINK);
        EXPECT_EQ(Text(edit), c.edit);
        EXPECT_EQ(::GetFocus(), edit) << "the edit has the focus in every case";
        const auto sel = Selection(edit);
        EXPECT_EQ(sel.first, 0u);
        EXPECT_EQ(sel.second, std::wcslen(c.edit)) << "all of it selected";
        dialog.EndDialog(IDCANCEL);
    }
}

TEST_F(TaskDialogs, StartWithAnEmptyOrInvalidLinkPaintsTheErrorAndKeepsTheDialog) {
    constexpr COLORREF kRed = RGB(255, 0, 0), kErrorBack = RGB(232, 232, 232), kLinkBlue = RGB(0, 128, 236),
                       kSurface = RGB(240, 240, 240);
    SetClipboardAscii("");
    Owner owner;
    NewTaskDialog dialog;
    HWND window = dialog.Create(owner.window);
    ASSERT_TRUE(window);
    {
        const ClientPixels before(window);
        // The band where the error text appears has no pure red before the first attempt, so red
        // found there later comes from the failed start.
        EXPECT_EQ(before.Count(kRed, 0, 90, 200, 115), 0);
        EXPECT_GT(before.Count(kLinkBlue, 7, 134, 73, 149), 20) << "打开BT种子";
        EXPECT_GT(before.Count(kSurface, 0, 0, 300, 10), 1000);
    }
    for (const wchar_t* typed : {L"", L"javascript:alert(1)"}) {
        SCOPED_TRACE(typed);
        // The click that follows is sent, not posted, so the dialog has handled it by the time the
        // call returns and the checks need no waiting.
        dialog.SetItemText(IDC_NT_LINK, typed);
        ::SendMessageW(dialog.Item(IDOK), BM_CLICK, 0, 0);
        ASSERT_TRUE(::IsWindow(window)) << "the dialog stays";
        EXPECT_TRUE(dialog.invalidLink());
        const ClientPixels after(window);
        // Only pixels of the exact colour count. Smoothed glyph edges are blends, and the number
        // of full strokes depends on the font, hence a low threshold in place of an exact figure.
        EXPECT_GT(after.Count(kRed, 7, 95, 120, 112), 20) << "下载链接无效 in red";
        EXPECT_GT(after.Count(kErrorBack, 7, 95, 120, 112), 20) << "on its opaque background";
    }
    // A valid link ends it with 1 and hands the link over.
    dialog.SetItemText(IDC_NT_LINK, L"ftp://127.0.0.1/pub/x.iso");
    ::SendMessageW(dialog.Item(IDOK), BM_CLICK, 0, 0);
    EXPECT_FALSE(::IsWindow(window));
    EXPECT_EQ(dialog.link(), L"ftp://127.0.0.1/pub/x.iso");
}

TEST_F(TaskDialogs, SeedTextAsksTheOwnerWithTheDialogWhichOnlyTheRegistryTurnsBackIntoTheObject) {
    SetClipboardAscii("");
    Owner owner;
    auto dialog = std::make_unique<NewTaskDialog>();
    HWND window = dialog->Create(owner.window);
    ASSERT_TRUE(window);
    const LPARAM self = reinterpret_cast<LPARAM>(dialog.get());

    // The hand over the text only.
    for (auto [x, y, hand] : {std::tuple{20, 140, true}, std::tuple{100, 140, false}}) {
        // WM_SETCURSOR carries no position, so the real pointer has to be over the point for the
        // dialog to tell text from empty space. The first point is on the seed text, the second to
        // the right of it.
        POINT screen{x, y};
        ::ClientToScreen(window, &screen);
        pdtest::MovePointer(screen.x, screen.y);
        ::SendMessageW(window, WM_SETCURSOR, reinterpret_cast<WPARAM>(window),
                       MAKELPARAM(HTCLIENT, WM_MOUSEMOVE));
        EXPECT_EQ(::GetCursor() == ::LoadCursorW(nullptr, IDC_HAND), hand) << x;
    }

    ::SendMessageW(window, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(100, 140)); // beside the text
    EXPECT_TRUE(Owner::requests.empty());
    ::SendMessageW(window, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(20, 140));
    ASSERT_EQ(Owner::requests.size(), 1u);
    EXPECT_EQ(Owner::requests[0].first, static_cast<WPARAM>(engine::kKindBt));
    EXPECT_EQ(Owner::requests[0].second, self);
    EXPECT_TRUE(Owner::sawLive);
    EXPECT_TRUE(::IsWindow(window)) << "the owner declined: the dialog stays";

    EXPECT_EQ(NewTaskDialog::FromMessageValue(self), dialog.get());
    // Null, tiny, shifted and all-ones values, plus the address of a live object of another type.
    // The lookup has to compare the value with known dialogs and must not dereference it, as most
    // of these are not readable objects.
    for (LPARAM other : {LPARAM(0), LPARAM(1), self + 8, LPARAM(-1), reinterpret_cast<LPARAM>(&owner)})
        EXPECT_EQ(NewTaskDialog::FromMessageValue(other), nullptr) << other;
    dialog->EndDialog(IDCANCEL);
    // The unique_ptr still holds the object here, so registration follows the life of the window
    // and not that of the object.
    EXPECT_EQ(NewTaskDialog::FromMessageValue(self), nullptr) << "gone with its window";
}

TEST_F(TaskDialogs, PropertiesAreReadOnlyAndEnterDoesNothing) {
    struct Case {
        LONGLONG size;
        // Sizes use steps of 1024 with two decimals: 1536 / 1024 gives 1.50KB and 734003200 /
        // 1048576 gives 700.00MB. Zero is shown as plain bytes.
        const wchar_t* shown;
    } cases[] = {{0, L"0B"}, {1536, L"1.50KB"}, {734003200, L"700.00MB"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        RunOrSaveDialog view;
        view.SetUpProperties(L"report.pdf", c.size, L"C:\\downloads\\");
        HWND window = view.Create(nullptr);
        ASSERT_TRUE(window);
        EXPECT_EQ(Text(window), L"任务属性");
        EXPECT_EQ(Text(view.Item(IDC_RS_QUESTION)), L"任务属性");
        EXPECT_EQ(Text(view.Item(IDC_RS_NAME)), L"report.pdf");
        EXPECT_EQ(Text(view.Item(IDC_RS_FOLDER)), L"C:\\downloads\\");
        EXPECT_EQ(Text(view.Item(IDC_RS_SIZE)), c.shown);
        EXPECT_TRUE(::GetWindowLongPtrW(view.Item(IDC_RS_NAME), GWL_STYLE) & ES_READONLY);
        EXPECT_TRUE(::GetWindowLongPtrW(view.Item(IDC_RS_FOLDER), GWL_STYLE) & ES_READONLY);
        // A disabled button ignores clicks, so the commands below go straight to the window to
        // prove that the dialog itself refuses them too.
        EXPECT_FALSE(::IsWindowEnabled(view.Item(IDOK)));
        EXPECT_FALSE(::IsWindowEnabled(view.Item(IDC_RS_OPEN)));
        // Enter through dialog navigation, and the commands themselves: nothing ends it.
        MSG enter{view.Item(IDC_RS_NAME), WM_KEYDOWN, VK_RETURN, 0, 0, {}};
        ::IsDialogMessageW(window, &enter);
        ::SendMessageW(window, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
        ::SendMessageW(window, WM_COMMAND, MAKEWPARAM(IDC_RS_OPEN, BN_CLICKED), 0);
        Pump(50);
        EXPECT_TRUE(::IsWindow(window));
        // With no engine the value is -1 and the check fails, instead of TaskCount calling through
        // a null pointer.
        EXPECT_EQ(Engine() ? TaskCount() : -1, 0) << "no probe, no task";
        ::SendMessageW(view.Item(IDCANCEL), BM_CLICK, 0, 0);
        EXPECT_FALSE(::IsWindow(window));
    }
    EXPECT_TRUE(written_.empty()) << "the properties store nothing";
}

TEST_F(TaskDialogs, WebPromptShowsTheProbedSizeWithoutWaitingAndSavesIntoTheFolder) {
    // 48 << 10 is 49152 bytes, which the prompt must show as 48.00KB and the finished download
    // must match exactly.
    Serve(L"archive.tar.gz", 48 << 10);
    const std::wstring link = Link(L"archive.tar.gz");
    RunOrSaveDialog prompt;
    prompt.SetUpWebPrompt(link, L"archive.tar.gz", L"", L"");
    HWND window = prompt.Create(nullptr);
    ASSERT_TRUE(window);
    // The size comes through the engine's event, so the dialog is up before it.
    EXPECT_EQ(Text(prompt.Item(IDC_RS_SIZE)), L"0B");
    EXPECT_EQ(Text(window), link);
    EXPECT_EQ(Text(prompt.Item(IDC_RS_FOLDER)), save_);
    EXPECT_EQ(Text(prompt.Item(IDC_RS_QUESTION)), L"你想运行或保存此文件吗?");
    EXPECT_EQ(::GetFocus(), prompt.Item(IDC_RS_NAME));
    EXPECT_EQ(Selection(prompt.Item(IDC_RS_NAME)), std::make_pair(DWORD(0), DWORD(11))) << "archive.tar";
    EXPECT_TRUE(WaitFor([&] { return Text(prompt.Item(IDC_RS_SIZE)) == L"48.00KB"; }, 15000))
        << "size shown: " << Text(prompt.Item(IDC_RS_SIZE)).size();
    const ClientPixels painted(window);
    EXPECT_GT(painted.Count(RGB(0, 128, 236), 320, 80, 365, 100), 15) << "更改";

    const std::wstring folder = save_ + L"chosen";
    prompt.SetItemText(IDC_RS_FOLDER, folder.c_str());
    prompt.SetItemText(IDC_RS_NAME, L"re|named.tar.gz");
    // Holding this reference keeps the probe alive, so its address can't be reused by another task
    // and the pointer comparison further down is meaningful.
    tk::ComPtr<ITask> probe = ProbeTask();
    ASSERT_TRUE(probe);
    ::SendMessageW(prompt.Item(IDOK), BM_CLICK, 0, 0);
    ASSERT_FALSE(::IsWindow(window));
    EXPECT_EQ(prompt.folder(), folder);
    // The prompt returns the name as typed, including the character that Windows does not allow in
    // file names. It is only replaced when WebRowFromPrompt makes the row.
    EXPECT_EQ(prompt.fileName(), L"re|named.tar.gz");
    ASSERT_EQ(written_.size(), 1u);
    EXPECT_EQ(written_[0], folder);

    // No "?": the probe task itself becomes the task, renamed and placed.
    PromptAnswer answer{kPromptSave, prompt.folder(), prompt.fileName()};
    std::unique_ptr<TaskRow> row;
    ASSERT_EQ(WebRowFromPrompt(link, L"", L"", answer, row), S_OK);
    ASSERT_TRUE(row && row->engineTask);
    EXPECT_EQ(row->engineTask.get(), probe.get());
    EXPECT_EQ(row->openWhenDone, 0);
    // The row's path is where the engine writes: its folder form and the name made safe.
    EXPECT_EQ(row->localPath.rfind(folder + L"\\re", 0), 0u);
    EXPECT_EQ(row->localPath.find(L'|'), std::wstring::npos) << "no unsafe character";
    EXPECT_EQ(TaskCount(), 1);
    ASSERT_EQ(StartTask(row->engineTask.get()), S_OK) << "added, so it can start";
    EXPECT_TRUE(WaitFor([&] { return FileSize(row->localPath) == (48 << 10); }, 20000));
}

TEST_F(TaskDialogs, AQueryLinkGetsAFreshTaskAndACancelLeavesNoTask) {
    Serve(L"dynamic.bin", 20 << 10);
    for (INT_PTR result : {kPromptOpenDirectly, kPromptCancel}) {
        SCOPED_TRACE(result);
        // The answer's code goes into the query, so each round has a link of its own.
        const std::wstring link = Link(L"dynamic.bin", L"v=" + std::to_wstring(result));
        RunOrSaveDialog prompt;
        prompt.SetUpWebPrompt(link, L"dynamic.bin", L"", L"");
        ASSERT_TRUE(prompt.Create(nullptr));
        EXPECT_TRUE(WaitFor([&] { return Text(prompt.Item(IDC_RS_SIZE)) == L"20.00KB"; }, 15000));
        tk::ComPtr<ITask> probe = ProbeTask();
        ASSERT_TRUE(probe);
        // Counted relative to this point because the task added in the first round is still listed
        // in the second. After a cancel the count is unchanged although the probe is gone, so a
        // probe is not part of the list.
        const LONG before = TaskCount();
        if (result == kPromptCancel) {
            ::SendMessageW(prompt.Item(IDCANCEL), BM_CLICK, 0, 0);
            std::unique_ptr<TaskRow> row;
            EXPECT_EQ(WebRowFromPrompt(link, L"", L"", PromptAnswer{kPromptCancel, {}, {}}, row), E_FAIL);
            EXPECT_FALSE(row);
            EXPECT_EQ(TaskCount(), before) << "the probe was dropped, nothing added";
            EXPECT_FALSE(ProbeTask());
            continue;
        }
        // "直接打开": into the temporary folder, whatever the folder edit holds.
        prompt.SetItemText(IDC_RS_FOLDER, L"Q:\\no\\such\\drive");
        ::SendMessageW(prompt.Item(IDC_RS_OPEN), BM_CLICK, 0, 0);
        wchar_t temp[MAX_PATH + 1] = {};
        ::GetTempPathW(MAX_PATH + 1, temp);
        EXPECT_EQ(prompt.folder(), temp);
        EXPECT_TRUE(written_.empty()) << "nothing stored";
        // The system's temporary folder is shared with other programs and test runs, so the name
        // carries the process id, and the file is deleted once its size has been checked.
        const std::wstring name = L"pd-dialogs-" + std::to_wstring(::GetCurrentProcessId()) + L".bin";
        PromptAnswer answer{kPromptOpenDirectly, prompt.folder(), name};
        std::unique_ptr<TaskRow> row;
        ASSERT_EQ(WebRowFromPrompt(link, L"", L"", answer, row), S_OK);
        ASSERT_TRUE(row && row->engineTask);
        EXPECT_NE(row->engineTask.get(), probe.get()) << "a fresh task for a link with a query";
        EXPECT_EQ(row->openWhenDone, 1);
        EXPECT_EQ(TaskCount(), before + 1);
        EXPECT_FALSE(ProbeTask()) << "the probe was dropped";
        ASSERT_EQ(StartTask(row->engineTask.get()), S_OK);
        EXPECT_TRUE(WaitFor([&] { return FileSize(std::wstring(temp) + name) == (20 << 10); }, 20000));
        ::DeleteFileW((std::wstring(temp) + name).c_str());
    }
}

TEST_F(TaskDialogs, Ed2kPromptShowsTheLinksNameAndSize) {
    const std::wstring link = L"ed2k://|file|movie.part.avi|734003200|31D6CFE0D16AE931B73C59D7E0C089C0|/";
    RunOrSaveDialog prompt;
    prompt.SetUpEd2kPrompt(link);
    HWND window = prompt.Create(nullptr);
    ASSERT_TRUE(window);
    EXPECT_EQ(Text(window), link);
    EXPECT_EQ(Text(prompt.Item(IDC_RS_NAME)), L"movie.part.avi");
    EXPECT_EQ(Text(prompt.Item(IDC_RS_SIZE)), L"700.00MB");
    // The name is movie.part.avi, and its last dot is at index 10, so the selection covers
    // movie.part and leaves the extension out.
    EXPECT_EQ(Selection(prompt.Item(IDC_RS_NAME)), std::make_pair(DWORD(0), DWORD(10)));
    EXPECT_FALSE(ProbeTask()) << "no probe for eD2k";
    ::SendMessageW(prompt.Item(IDOK), BM_CLICK, 0, 0);
    ASSERT_FALSE(::IsWindow(window));
    std::unique_ptr<TaskRow> row;
    ASSERT_EQ(Ed2kRowFromPrompt(link, L"", {kPromptSave, prompt.folder(), prompt.fileName()}, row), S_OK);
    ASSERT_TRUE(row && row->engineTask);
    LONG kind = 0;
    row->engineTask->GetKind(&kind);
    EXPECT_EQ(kind, engine::kKindEd2k);
    // The save folder already ends in a backslash, so the row's path is a plain join with no
    // second separator.
    EXPECT_EQ(row->localPath, save_ + L"movie.part.avi");
    EXPECT_EQ(TaskCount(), 1);
}

TEST_F(TaskDialogs, SaveIntoAnImpossibleFolderWarnsAndKeepsThePrompt) {
    RunOrSaveDialog prompt;
    prompt.SetUpEd2kPrompt(L"ed2k://|file|a.iso|1000|31D6CFE0D16AE931B73C59D7E0C089C0|/");
    HWND window = prompt.Create(nullptr);
    ASSERT_TRUE(window);
    prompt.SetItemText(IDC_RS_FOLDER, L"Q:\\no\\such\\drive");
    // The box is modal inside the click: another thread reads and closes it.
    auto box = std::async(std::launch::async, [] {
        std::wstring seen;
        // Up to 400 tries 25 ms apart, about ten seconds. If no box appears the result stays empty
        // and the comparison below fails rather than hanging.
        for (int i = 0; i < 400; ++i) {
            HWND found = ::FindWindowW(L"#32770", L"提示");
            if (found && ::IsWindowVisible(found)) {
                ::Sleep(100);
                // The message text has the control id -1, which is stored in 16 bits and so is
                // looked up as 0xFFFF.
                seen = Text(::GetDlgItem(found, 0xFFFF));
                ::PostMessageW(found, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
                break;
            }
            ::Sleep(25);
        }
        return seen;
    });
    ::SendMessageW(prompt.Item(IDOK), BM_CLICK, 0, 0);
    EXPECT_EQ(box.get(), L"保存路径不正确");
    EXPECT_TRUE(::IsWindow(window)) << "the prompt stays";
    EXPECT_TRUE(written_.empty());
    prompt.EndDialog(IDCANCEL);
}

TEST_F(TaskDialogs, ChangeOpensTheFolderBrowserWithItsTitleAndACancelKeepsTheFolder) {
    RunOrSaveDialog prompt;
    prompt.SetUpEd2kPrompt(L"ed2k://|file|a.iso|1000|31D6CFE0D16AE931B73C59D7E0C089C0|/");
    HWND window = prompt.Create(nullptr);
    ASSERT_TRUE(window);
    // A point inside the painted link that opens the folder browser; the web prompt test looks for
    // its blue pixels between (320, 80) and (365, 100).
    POINT screen{330, 88};
    ::ClientToScreen(window, &screen);
    pdtest::MovePointer(screen.x, screen.y);
    ::SendMessageW(window, WM_SETCURSOR, reinterpret_cast<WPARAM>(window),
                   MAKELPARAM(HTCLIENT, WM_MOUSEMOVE));
    EXPECT_EQ(::GetCursor(), ::LoadCursorW(nullptr, IDC_HAND)) << "the hand over 更改";
    // The browser is modal inside the click: another thread finds it by its title text and cancels.
    auto browser = std::async(std::launch::async, [window] {
        for (int i = 0; i < 400; ++i) {
            // Carries the prompt's handle into the EnumWindows callback and the match back out.
            // The callback accepts a visible dialog of this process other than the prompt, which
            // has the same window class; returning FALSE ends the enumeration at the first match.
            struct Find {
                HWND prompt, found;
                static BOOL CALLBACK Each(HWND w, LPARAM lp) {
                    auto* f = reinterpret_cast<Find*>(lp);
                    DWORD pid = 0;
                    ::GetWindowThreadProcessId(w, &pid);
                    wchar_t cls[16] = {};
                    ::GetClassNameW(w, cls, 16);
                    if (pid == ::GetCurrentProcessId() && w != f->prompt && ::IsWindowVisible(w) &&
                        std::wcscmp(cls, L"#32770") == 0) {
                        f->found = w;
                        return FALSE;
                    }
                    return TRUE;
                }
            } find{window, nullptr};
            ::EnumWindows(Find::Each, reinterpret_cast<LPARAM>(&find));
            if (find.found) {
                ::Sleep(200);
                // The text is looked for among the direct children, because it is a label inside
                // the browser and not its caption. The browser is cancelled whether or not the
                // label was found, so the click on the main thread can return.
                bool titled = false;
                for (HWND c = ::GetWindow(find.found, GW_CHILD); c; c = ::GetWindow(c, GW_HWNDNEXT))
                    titled = titled || Text(c) == L"选择文件夹";
                ::PostMessageW(find.found, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
                return titled;
            }
            ::Sleep(25);
        }
        return false;
    });
    ::SendMessageW(window, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(330, 88));
    EXPECT_TRUE(browser.get()) << "选择文件夹";
    EXPECT_EQ(Text(prompt.Item(IDC_RS_FOLDER)), save_);
    prompt.EndDialog(IDCANCEL);
}

TEST(EnsureSaveFolder, AcceptsAnExistingParentCreatesOneLevelAndRefusesTheRest) {
    const std::wstring base = TempFolder(L"ensure");
    // The temporary stream is closed at the end of this statement, so the file exists and is not
    // held open when the cases run.
    std::ofstream((base + L"blocker").c_str()) << "a file";
    struct Case {
        std::wstring folder;
        bool ok;
        // Kept apart from ok because a folder can be accepted without being created, as the second
        // case shows. A plain file at the path counts as not existing here, since IsDirectory
        // wants the directory bit.
        bool existsAfter;
    } cases[] = {
        {base + L"fresh\\", true, true},             // one new level, created
        {base + L"later", true, false},              // its parent exists: left to the engine
        {base + L"two\\levels\\", false, false},     // only one level is made here
        {L"Q:\\downloads\\", false, false},          // no such drive
        {base + L"blocker", false, false},           // a file in the way
        {base + L"blocker\\inside\\", false, false}, // a file as the parent
        {L"", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.folder.begin(), c.folder.end()));
        EXPECT_EQ(EnsureSaveFolder(c.folder), c.ok);
        EXPECT_EQ(IsDirectory(c.folder), c.existsAfter);
    }
    RemoveTree(base);
}

} // namespace
} // namespace pd
