// The new-task dialog, the run-or-save prompt and the properties view in the real Pelidrop under
// wine, driven by messages and clicks as a user would: the list's "新建任务", the clipboard
// pre-fill, the painted error on screen, the prompt's probed size from the loopback server, "保存"
// into a chosen folder that is remembered, "直接打开" into the temporary folder with the file opened
// when done, eD2k links, a cancel, a second instance with "directdownload" that waits for the
// answer, and "查看属性".
// Run by ctest inside tests/support/servers/with-servers.sh.
#include <windows.h>

#include <commctrl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "common/folders.h"
#include "common/share_memory.h"
#include "common/text.h"
#include "downloader/engine/task_manager.h"
#include "downloader/shell/handoff.h"
#include "tests/support/env.h"
#include "tests/support/pelidrop_session.h"
#include "tests/support/recorder.h"
#include "tests/support/screen_pixels.h"
#include "tests/support/wait.h"

namespace {

using om::win32::multiprocess::share_memory;
using pdtest::Env;
using pdtest::Pump;
using pdtest::WaitFor;

constexpr wchar_t kTitle[] = L"翎速";
constexpr UINT kCreateFromLink = 1127, kNewTask = 132, kProperties = 1016, kOpenFile = 1014;
constexpr int kRow = 59;

void RemoveTree(const std::wstring& folder) {
    WIN32_FIND_DATAW data{};
    HANDLE find = ::FindFirstFileW((folder + L"*").c_str(), &data);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring name = data.cFileName;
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

LONGLONG FileSize(const std::wstring& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data))
        return -1;
    return (static_cast<LONGLONG>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

std::string ReadBytes(const std::wstring& file) {
    std::ifstream in(file.c_str(), std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string Served(size_t bytes) {
    std::string block(bytes, '\0');
    for (size_t i = 0; i < bytes; ++i)
        block[i] = static_cast<char>('a' + (i * 7 + i / 300) % 26);
    return block;
}

std::wstring Text(HWND window) {
    wchar_t text[512] = {};
    ::SendMessageW(window, WM_GETTEXT, 512, reinterpret_cast<LPARAM>(text));
    return text;
}

void SetClipboardAscii(const std::string& text) {
    ASSERT_TRUE(::OpenClipboard(nullptr));
    ::EmptyClipboard();
    HGLOBAL memory = ::GlobalAlloc(GMEM_MOVEABLE, text.size() + 1);
    std::memcpy(::GlobalLock(memory), text.c_str(), text.size() + 1);
    ::GlobalUnlock(memory);
    ::SetClipboardData(CF_TEXT, memory);
    ::CloseClipboard();
}

// Pixels of one colour in a rectangle of the screen.
int CountOnScreen(COLORREF colour, const RECT& r) {
    const std::vector<uint32_t> px = pdtest::CaptureScreen(r);
    return static_cast<int>(std::count(px.begin(), px.end(), pdtest::Rgb(colour)));
}

struct Query {
    DWORD pid;
    const wchar_t* title; // null: any dialog
    HWND found;
};

BOOL CALLBACK MatchDialog(HWND window, LPARAM lp) {
    auto* q = reinterpret_cast<Query*>(lp);
    DWORD pid = 0;
    ::GetWindowThreadProcessId(window, &pid);
    wchar_t cls[64] = {};
    ::GetClassNameW(window, cls, 64);
    if (pid == q->pid && ::IsWindowVisible(window) && std::wcscmp(cls, L"#32770") == 0 &&
        (!q->title || Text(window) == q->title)) {
        q->found = window;
        return FALSE;
    }
    return TRUE;
}

class DialogsPelidrop : public ::testing::Test {
  public: // the helpers are used by threads the tests start
    void SetUp() override {
        port_ = Env(L"PD_HTTP_PORT");
        root_ = Env(L"PD_SRV_ROOT_WIN");
        ASSERT_FALSE(port_.empty()) << "run inside tests/support/servers/with-servers.sh";
        bin_ = om::get_exe_folder();
        exe_ = bin_ + L"Pelidrop.exe";
        ASSERT_EQ(::FindWindowW(nullptr, kTitle), nullptr) << "another Pelidrop is running";
        wchar_t temp[MAX_PATH];
        ::GetTempPathW(MAX_PATH, temp);
        temp_ = temp;
        const pdtest::SessionFolders folders = pdtest::MakeSessionFolders(L"pd-dialogs-e2e", ++run_);
        base_ = folders.base;
        store_ = folders.store;
        downloads_ = folders.downloads;
        // The prompt's folder comes from user.conf; the test's own one, put back afterwards.
        std::wstring data;
        ASSERT_TRUE(om::get_browser_data_folder(data));
        ::CreateDirectoryW(data.c_str(), nullptr);
        conf_ = data + L"user.conf";
        confAside_.Save(conf_);
        ::WritePrivateProfileStringW(L"download", L"downloadPath_userPath", downloads_.c_str(),
                                     conf_.c_str());
    }

    void TearDown() override {
        pdtest::EndProcesses(processes_);
        confAside_.Restore();
        // The file type one test registers for the recorder, and every folder of the run.
        ::RegDeleteTreeW(HKEY_CLASSES_ROOT, L"pddlgfile");
        ::RegDeleteKeyW(HKEY_CLASSES_ROOT, L".pddlg");
        RemoveTree(base_);
    }

    std::string Serve(const std::wstring& name, size_t bytes) {
        const std::string body = Served(bytes);
        std::ofstream((root_ + L"\\" + name).c_str(), std::ios::binary) << body;
        return body;
    }
    std::wstring Link(const std::wstring& name, const std::wstring& query = L"") const {
        return pdtest::ServedLink(port_, name, query);
    }

    HANDLE Launch(const wchar_t* verb) {
        std::wstring commandLine = L"\"" + exe_ + L"\"" + (verb ? std::wstring(L" ") + verb : L"");
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process{};
        if (!::CreateProcessW(exe_.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                              bin_.c_str(), &startup, &process))
            return nullptr;
        ::CloseHandle(process.hThread);
        return process.hProcess;
    }
    // The browser's hand-off of a web link to this folder: the request block written, then a second
    // instance started with `verb` (into `second`). The block lives while a handle to it is open, so
    // the fixture holds it until the request was read.
    void HandOff(const std::wstring& link, const wchar_t* verb, HANDLE& second) {
        std::vector<std::pair<std::u16string, std::u16string>> pairs = {
            {u"URL", om::to_u16(link)}, {u"SavePath", om::to_u16(downloads_)}, {u"OpenDirect", u"FALSE"}};
        const std::vector<std::byte> area = pd::EncodeSingleTaskPairs(pairs);
        ASSERT_FALSE(area.empty());
        ASSERT_TRUE(handOff_.open(pd::kSingleTaskBlockName, pd::kSingleTaskDataSize, false, false));
        void* data = handOff_.lock(INFINITE);
        ASSERT_TRUE(data);
        std::memset(data, 0, pd::kSingleTaskDataSize);
        std::memcpy(data, area.data(), std::min<size_t>(area.size(), pd::kSingleTaskDataSize));
        handOff_.unlock();
        second = Launch(verb);
        ASSERT_TRUE(second);
        processes_.push_back(second);
    }
    void Start() {
        HANDLE process = Launch(nullptr);
        ASSERT_TRUE(process);
        processes_.push_back(process);
        ASSERT_TRUE(WaitFor([this] { return Window() && ::IsWindowVisible(Window()); }, 20000));
        Pump(500);
    }

    HWND Window() const { return ::FindWindowW(nullptr, kTitle); }
    HWND List() const { return ::GetDlgItem(Window(), 1000); }
    DWORD Pid() const {
        DWORD pid = 0;
        ::GetWindowThreadProcessId(Window(), &pid);
        return pid;
    }
    int Rows() const { return static_cast<int>(::SendMessageW(List(), LVM_GETITEMCOUNT, 0, 0)); }
    HWND Dialog(const wchar_t* title, int ms = 10000) const {
        HWND found = nullptr;
        WaitFor(
            [&] {
                Query q{Pid(), title, nullptr};
                ::EnumWindows(MatchDialog, reinterpret_cast<LPARAM>(&q));
                found = q.found;
                return found != nullptr;
            },
            ms);
        return found;
    }
    // A button pressed the way a click does it, without waiting for what it opens.
    static void Click(HWND dialog, int id) {
        ::PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
                       reinterpret_cast<LPARAM>(::GetDlgItem(dialog, id)));
    }
    static bool Gone(HWND window) {
        return WaitFor([&] { return !::IsWindow(window); }, 10000);
    }
    // The new-task dialog through the list's menu command "新建任务".
    HWND OpenNewTask() {
        ::PostMessageW(List(), WM_COMMAND, kNewTask, 0);
        return Dialog(L"新建任务");
    }
    // The prompt for a link: its caption is the link.
    HWND Prompt(const std::wstring& link) { return Dialog(link.c_str(), 15000); }
    std::wstring ConfFolder() const {
        wchar_t folder[300] = {};
        ::GetPrivateProfileStringW(L"download", L"downloadPath_userPath", L"", folder, 300, conf_.c_str());
        return folder;
    }

    // A seed file of make_seeds.py (with-seeds.sh).
    static std::wstring Seed(const wchar_t* name) { return Env(L"PD_SEEDS_WIN") + L"\\" + name; }
    // A click in the middle of row `row` of an owner-drawn list of 22-pixel rows under its header.
    static void ClickListRow(HWND list, int row) {
        RECT header{};
        ::GetWindowRect(reinterpret_cast<HWND>(::SendMessageW(list, LVM_GETHEADER, 0, 0)), &header);
        const LPARAM at = MAKELPARAM(150, (header.bottom - header.top) + row * 22 + 11);
        ::PostMessageW(list, WM_LBUTTONDOWN, MK_LBUTTON, at);
        ::PostMessageW(list, WM_LBUTTONUP, 0, at);
    }
    // "查看属性" of the first row: its menu remembers the point, the command follows.
    void AskProperties() {
        ::PostMessageW(List(), WM_RBUTTONDOWN, MK_RBUTTON, MAKELPARAM(100, kRow / 2));
        HWND menu = nullptr;
        ASSERT_TRUE(WaitFor(
            [&] { return (menu = ::FindWindowW(L"#32768", nullptr)) && ::IsWindowVisible(menu); }, 5000));
        ::PostMessageW(menu, WM_KEYDOWN, VK_ESCAPE, 0);
        WaitFor([&] { return !::IsWindowVisible(menu); }, 3000);
        ::PostMessageW(List(), WM_COMMAND, kProperties, 0);
    }
    // Ends the running Pelidrop by its close box and waits for the process.
    void Close() {
        ::PostMessageW(Window(), WM_CLOSE, 0, 0);
        // The exit prompt asks when a task runs.
        if (HWND ask = Dialog(L"退出提示", 3000))
            Click(ask, 1038);
        for (HANDLE process : processes_)
            ASSERT_EQ(::WaitForSingleObject(process, 15000), WAIT_OBJECT_0);
    }

    std::wstring port_, root_, bin_, exe_, temp_, base_, store_, downloads_, conf_;
    pdtest::FileAside confAside_;
    std::vector<HANDLE> processes_;
    share_memory handOff_;
    static inline int run_ = 0;
};

TEST_F(DialogsPelidrop, NewTaskFromTheListPrefillsTheClipboardLinkAndSavesIntoTheChosenFolder) {
    const std::string body = Serve(L"report.tar.gz", 64 << 10);
    const std::wstring link = Link(L"report.tar.gz");
    Start();
    SetClipboardAscii(om::utf16_to_utf8(om::to_u16(link)));
    HWND dialog = OpenNewTask();
    ASSERT_TRUE(dialog) << "新建任务";
    HWND edit = ::GetDlgItem(dialog, 1002);
    EXPECT_EQ(Text(edit), link);
    const LRESULT sel = ::SendMessageW(edit, EM_GETSEL, 0, 0);
    EXPECT_EQ(LOWORD(sel), 0);
    EXPECT_EQ(HIWORD(sel), link.size()) << "the link selected";

    Click(dialog, IDOK);
    HWND prompt = Prompt(link);
    ASSERT_TRUE(prompt) << "the prompt after 开始下载";
    EXPECT_FALSE(::IsWindow(dialog));
    EXPECT_EQ(Text(::GetDlgItem(prompt, 1005)), L"report.tar.gz");
    EXPECT_EQ(Text(::GetDlgItem(prompt, 1037)), downloads_) << "the folder from user.conf";
    EXPECT_TRUE(WaitFor([&] { return Text(::GetDlgItem(prompt, 1021)) == L"64.00KB"; }, 15000))
        << "the served file's size";

    const std::wstring chosen = downloads_ + L"picked";
    ::SendMessageW(::GetDlgItem(prompt, 1037), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(chosen.c_str()));
    Click(prompt, IDOK);
    ASSERT_TRUE(Gone(prompt));
    const std::wstring file = chosen + L"\\report.tar.gz";
    EXPECT_TRUE(WaitFor([&] { return FileSize(file) == (64 << 10); }, 20000));
    // The size is reached before the engine lets go of the file.
    EXPECT_TRUE(WaitFor([&] { return ReadBytes(file) == body; }, 10000)) << "the served bytes";
    EXPECT_EQ(ConfFolder(), chosen) << "downloadPath_userPath";
    EXPECT_EQ(Rows(), 1);
}

TEST_F(DialogsPelidrop, AnInvalidClipboardLeavesTheEditEmptyAndStartShowsTheErrorInRed) {
    Start();
    SetClipboardAscii("no link here");
    HWND dialog = OpenNewTask();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(Text(::GetDlgItem(dialog, 1002)), L"");
    POINT origin{0, 0};
    ::ClientToScreen(dialog, &origin);
    const RECT error{origin.x + 7, origin.y + 95, origin.x + 120, origin.y + 112};
    Pump(300);
    EXPECT_EQ(CountOnScreen(RGB(255, 0, 0), error), 0);
    for (const wchar_t* typed : {L"", L"javascript:alert(1)"}) {
        ::SendMessageW(::GetDlgItem(dialog, 1002), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(typed));
        Click(dialog, IDOK);
        Pump(600);
        ASSERT_TRUE(::IsWindowVisible(dialog)) << "the dialog stays";
        EXPECT_GT(CountOnScreen(RGB(255, 0, 0), error), 20) << "下载链接无效";
        EXPECT_GT(CountOnScreen(RGB(232, 232, 232), error), 20);
    }
    Click(dialog, IDCANCEL);
    ASSERT_TRUE(Gone(dialog));
    EXPECT_EQ(Rows(), 0);
}

TEST_F(DialogsPelidrop, OpenDirectlyDownloadsIntoTheTemporaryFolderAndOpensTheFile) {
    const std::wstring recorder = bin_ + L"recorder.exe";
    const std::wstring record = base_ + L"open_record.txt";
    ASSERT_TRUE(::SetEnvironmentVariableW(L"PD_RECORD", record.c_str()));
    HKEY key = nullptr;
    ASSERT_EQ(
        ::RegCreateKeyExW(HKEY_CLASSES_ROOT, L".pddlg", 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
        ERROR_SUCCESS);
    ::RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(L"pddlgfile"), 20);
    ::RegCloseKey(key);
    const std::wstring command = L"\"" + recorder + L"\" \"%1\"";
    ASSERT_EQ(::RegCreateKeyExW(HKEY_CLASSES_ROOT, L"pddlgfile\\shell\\open\\command", 0, nullptr, 0,
                                KEY_WRITE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    ::RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(command.c_str()),
                     static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t)));
    ::RegCloseKey(key);

    const std::wstring name = L"direct-" + std::to_wstring(::GetCurrentProcessId()) + L".pddlg";
    const std::string body = Serve(name, 40 << 10);
    const std::wstring link = Link(name);
    Start();
    SetClipboardAscii("");
    HWND dialog = OpenNewTask();
    ASSERT_TRUE(dialog);
    ::SendMessageW(::GetDlgItem(dialog, 1002), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(link.c_str()));
    Click(dialog, IDOK);
    HWND prompt = Prompt(link);
    ASSERT_TRUE(prompt);
    // Whatever the folder edit holds: no check, nothing stored.
    ::SendMessageW(::GetDlgItem(prompt, 1037), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"Q:\\no\\such"));
    Click(prompt, 1004);
    ASSERT_TRUE(Gone(prompt));
    EXPECT_EQ(Dialog(L"提示", 1000), nullptr) << "no folder box";
    const std::wstring file = temp_ + name;
    EXPECT_EQ(pdtest::AwaitRecord(record, 20000).args, std::vector<std::wstring>{file}) << "opened when done";
    // The size is reached before the engine lets go of the file.
    EXPECT_TRUE(WaitFor([&] { return ReadBytes(file) == body; }, 10000)) << "the served bytes";
    EXPECT_EQ(ConfFolder(), downloads_) << "直接打开 stores no folder";
    ::DeleteFileW(file.c_str());
}

TEST_F(DialogsPelidrop, AnEd2kLinkGetsItsNameAndSizeAndACancelLeavesNoTask) {
    Start();
    SetClipboardAscii("");
    const std::wstring ed2k = L"ed2k://|file|disc.image.iso|1048577|31D6CFE0D16AE931B73C59D7E0C089C0|/";
    const std::wstring web = Link(L"never.bin");
    Serve(L"never.bin", 8 << 10);
    for (const std::wstring& link : {ed2k, web}) {
        HWND dialog = OpenNewTask();
        ASSERT_TRUE(dialog);
        ::SendMessageW(::GetDlgItem(dialog, 1002), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(link.c_str()));
        Click(dialog, IDOK);
        HWND prompt = Prompt(link);
        ASSERT_TRUE(prompt);
        if (link == ed2k) {
            EXPECT_EQ(Text(::GetDlgItem(prompt, 1005)), L"disc.image.iso");
            EXPECT_EQ(Text(::GetDlgItem(prompt, 1021)), L"1.00MB");
        } else {
            EXPECT_TRUE(WaitFor([&] { return Text(::GetDlgItem(prompt, 1021)) == L"8.00KB"; }, 15000));
        }
        Click(prompt, IDCANCEL);
        ASSERT_TRUE(Gone(prompt));
    }
    Pump(1500);
    EXPECT_EQ(Rows(), 0);
    // The engine kept nothing either: a fresh start lists no task.
    for (HANDLE process : processes_) {
        ::PostMessageW(Window(), WM_CLOSE, 0, 0);
        EXPECT_EQ(::WaitForSingleObject(process, 15000), WAIT_OBJECT_0);
    }
    Start();
    Pump(1000);
    EXPECT_EQ(Rows(), 0);
}

TEST_F(DialogsPelidrop, DirectDownloadFromASecondInstanceWaitsForTheAnswer) {
    const std::string body = Serve(L"handed.bin", 24 << 10);
    const std::wstring link = Link(L"handed.bin");
    Start();
    HANDLE second = nullptr;
    ASSERT_NO_FATAL_FAILURE(HandOff(link, L"directdownload", second));
    HWND prompt = Prompt(link);
    ASSERT_TRUE(prompt) << "the prompt in the running instance";
    EXPECT_TRUE(WaitFor([&] { return Text(::GetDlgItem(prompt, 1021)) == L"24.00KB"; }, 15000));
    Pump(500);
    EXPECT_EQ(::WaitForSingleObject(second, 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "still waiting";
    Click(prompt, IDOK);
    ASSERT_EQ(::WaitForSingleObject(second, 15000), WAIT_OBJECT_0);
    DWORD code = 99;
    ::GetExitCodeProcess(second, &code);
    EXPECT_EQ(code, 0u);
    EXPECT_TRUE(WaitFor([&] { return FileSize(downloads_ + L"handed.bin") == (24 << 10); }, 20000));
    // The size is reached before the engine lets go of the file.
    EXPECT_TRUE(WaitFor([&] { return ReadBytes(downloads_ + L"handed.bin") == body; }, 10000))
        << "the served bytes";
    EXPECT_EQ(Rows(), 1);
}

TEST_F(DialogsPelidrop, PropertiesOfARunningWebTaskWithAnUnknownSize) {
    Serve(L"stream.bin", 4 << 20);
    const std::wstring link = Link(L"stream.bin", L"norange=1&nolength=1&rate=20000");
    Start();
    SetClipboardAscii("");
    HWND dialog = OpenNewTask();
    ASSERT_TRUE(dialog);
    ::SendMessageW(::GetDlgItem(dialog, 1002), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(link.c_str()));
    Click(dialog, IDOK);
    HWND prompt = Prompt(link);
    ASSERT_TRUE(prompt);
    Click(prompt, IDOK);
    ASSERT_TRUE(Gone(prompt));
    ASSERT_TRUE(WaitFor([&] { return Rows() == 1; }, 5000));
    Pump(1500);

    // The row's menu remembers the point; the command then asks for the properties.
    ::PostMessageW(List(), WM_RBUTTONDOWN, MK_RBUTTON, MAKELPARAM(100, kRow / 2));
    HWND menu = nullptr;
    ASSERT_TRUE(
        WaitFor([&] { return (menu = ::FindWindowW(L"#32768", nullptr)) && ::IsWindowVisible(menu); }, 5000));
    ::PostMessageW(menu, WM_KEYDOWN, VK_ESCAPE, 0);
    WaitFor([&] { return !::IsWindowVisible(menu); }, 3000);
    ::PostMessageW(List(), WM_COMMAND, kProperties, 0);
    HWND view = Dialog(L"任务属性");
    ASSERT_TRUE(view) << "查看属性";
    EXPECT_EQ(Text(::GetDlgItem(view, 1023)), L"任务属性");
    EXPECT_EQ(Text(::GetDlgItem(view, 1005)), L"stream.bin");
    EXPECT_EQ(Text(::GetDlgItem(view, 1037)), downloads_);
    EXPECT_EQ(Text(::GetDlgItem(view, 1021)), L"0B") << "size still unknown";
    EXPECT_TRUE(::GetWindowLongPtrW(::GetDlgItem(view, 1005), GWL_STYLE) & ES_READONLY);
    EXPECT_TRUE(::GetWindowLongPtrW(::GetDlgItem(view, 1037), GWL_STYLE) & ES_READONLY);
    EXPECT_FALSE(::IsWindowEnabled(::GetDlgItem(view, IDOK)));
    EXPECT_FALSE(::IsWindowEnabled(::GetDlgItem(view, 1004)));
    // Enter in the name edit: the default button is disabled, nothing happens.
    ::PostMessageW(::GetDlgItem(view, 1005), WM_KEYDOWN, VK_RETURN, 0);
    Pump(500);
    EXPECT_TRUE(::IsWindowVisible(view));
    Click(view, IDCANCEL);
    EXPECT_TRUE(Gone(view));
}

TEST_F(DialogsPelidrop, ASeedFileRequestFromAnotherProcessTakesItsValueAsANumber) {
    // 1127 with kind 32 and a value that names no dialog of Pelidrop's: the chooser opens, a file is
    // chosen, the value is looked up and found to be nothing. The BT dialog that follows is cancelled.
    const std::wstring seed = base_ + L"chosen.torrent";
    std::ofstream(seed.c_str(), std::ios::binary) << "d4:infod6:lengthi3e4:name5:a.txt12:piece lengthi16384e"
                                                  << "6:pieces20:aaaaaaaaaaaaaaaaaaaaee";
    Start();
    struct Chooser {
        DialogsPelidrop* test;
        std::wstring file;
        HWND skip = nullptr; // a dialog that is not the chooser
        bool shown = false;
        bool btShown = false;
        static DWORD WINAPI Run(void* p) {
            auto* self = static_cast<Chooser*>(p);
            HWND main = self->test->Window();
            HWND box = nullptr;
            WaitFor(
                [&] {
                    box = nullptr;
                    struct Find {
                        DWORD pid;
                        HWND skip1, skip2, found;
                        static BOOL CALLBACK Each(HWND w, LPARAM lp) {
                            auto* f = reinterpret_cast<Find*>(lp);
                            Query q{f->pid, nullptr, nullptr};
                            MatchDialog(w, reinterpret_cast<LPARAM>(&q));
                            if (q.found && w != f->skip1 && w != f->skip2) {
                                f->found = w;
                                return FALSE;
                            }
                            return TRUE;
                        }
                    } find{self->test->Pid(), main, self->skip, nullptr};
                    ::EnumWindows(Find::Each, reinterpret_cast<LPARAM>(&find));
                    box = find.found;
                    return box != nullptr;
                },
                10000);
            if (!box)
                return 1;
            self->shown = true;
            Pump(500);
            // The file-name box of the explorer-style dialog.
            ::SendMessageW(::GetDlgItem(box, 0x47c), WM_SETTEXT, 0,
                           reinterpret_cast<LPARAM>(self->file.c_str()));
            Click(box, IDOK);
            // The chosen seed opens in the BT dialog: cancelled, so no task results.
            HWND bt = self->test->Dialog(L"新建BT任务");
            self->btShown = bt != nullptr;
            if (bt)
                Click(bt, IDCANCEL);
            return 0;
        }
    } chooser{this, seed};
    HANDLE thread = ::CreateThread(nullptr, 0, Chooser::Run, &chooser, 0, nullptr);
    DWORD_PTR result = 0;
    ASSERT_TRUE(::SendMessageTimeoutW(Window(), kCreateFromLink, 32, static_cast<LPARAM>(0x12345678),
                                      SMTO_NORMAL, 30000, &result));
    ::WaitForSingleObject(thread, 10000);
    ::CloseHandle(thread);
    EXPECT_TRUE(chooser.shown) << "the seed-file chooser";
    EXPECT_TRUE(chooser.btShown) << "新建BT任务";
    EXPECT_EQ(static_cast<LRESULT>(result), -1) << "the BT dialog was cancelled";
    Pump(500);
    EXPECT_TRUE(::IsWindow(Window())) << "Pelidrop runs on";

    // The same from the new-task dialog's own text: once a file is chosen, the dialog that asked
    // (its object passed in-process) is ended.
    SetClipboardAscii("");
    HWND dialog = OpenNewTask();
    ASSERT_TRUE(dialog);
    Chooser again{this, seed, dialog};
    thread = ::CreateThread(nullptr, 0, Chooser::Run, &again, 0, nullptr);
    Pump(300);
    ::PostMessageW(dialog, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(20, 140));
    ::PostMessageW(dialog, WM_LBUTTONUP, 0, MAKELPARAM(20, 140));
    ::WaitForSingleObject(thread, 15000);
    ::CloseHandle(thread);
    EXPECT_TRUE(again.shown) << "the chooser from 打开BT种子";
    EXPECT_TRUE(again.btShown) << "新建BT任务";
    EXPECT_TRUE(Gone(dialog)) << "the new-task dialog was ended";
    EXPECT_TRUE(::IsWindow(Window()));
    EXPECT_EQ(Rows(), 0);
}

TEST_F(DialogsPelidrop, ASeedFileBecomesATaskWithTheFilesTickedInTheBtDialogAndShowsThemAsProperties) {
    const std::wstring seed = Seed(L"album.torrent");
    Start();
    SetClipboardAscii("");
    HWND newTask = OpenNewTask();
    ASSERT_TRUE(newTask);
    ::SendMessageW(::GetDlgItem(newTask, 1002), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(seed.c_str()));
    Click(newTask, IDOK);
    HWND bt = Dialog(L"新建BT任务");
    ASSERT_TRUE(bt) << "a seed path typed in 新建任务 opens the BT dialog";
    HWND files = ::GetDlgItem(bt, 1000);
    EXPECT_EQ(Text(::GetDlgItem(bt, 1005)), downloads_) << "the folder from user.conf";
    EXPECT_EQ(::SendMessageW(files, LVM_GETITEMCOUNT, 0, 0), 4) << "every file but the pad file";
    EXPECT_EQ(Text(::GetDlgItem(bt, 1012)), L"2.70MB");

    // photos\beach.jpg unticked by a click on its row.
    ClickListRow(files, 1);
    EXPECT_TRUE(WaitFor([&] { return Text(::GetDlgItem(bt, 1012)) == L"719.28KB"; }, 5000))
        << Text(::GetDlgItem(bt, 1012)).size();
    const std::wstring chosen = downloads_ + L"bt";
    ::SendMessageW(::GetDlgItem(bt, 1005), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(chosen.c_str()));
    Click(bt, IDOK);
    ASSERT_TRUE(Gone(bt));
    EXPECT_TRUE(WaitFor([&] { return Rows() == 1; }, 5000)) << "the task's row on top";
    EXPECT_EQ(ConfFolder(), chosen) << "downloadPath_userPath";
    // Started: the engine asks the seed's tracker, the loopback server, for peers.
    EXPECT_TRUE(WaitFor(
        [&] { return ReadBytes(Env(L"PD_HTTP_LOG_WIN")).find("/announce?") != std::string::npos; }, 20000))
        << "an announce";

    // Its properties: the same dialog, read-only, with the three chosen files.
    AskProperties();
    HWND view = Dialog(L"新建BT任务");
    ASSERT_TRUE(view) << "查看属性";
    EXPECT_EQ(Text(::GetDlgItem(view, 1005)), chosen) << "the row's folder";
    EXPECT_TRUE(::GetWindowLongPtrW(::GetDlgItem(view, 1005), GWL_STYLE) & ES_READONLY);
    EXPECT_FALSE(::IsWindowEnabled(::GetDlgItem(view, IDOK)));
    EXPECT_EQ(::SendMessageW(::GetDlgItem(view, 1000), LVM_GETITEMCOUNT, 0, 0), 3);
    EXPECT_EQ(Text(::GetDlgItem(view, 1012)), L"719.28KB");
    Click(view, IDCANCEL);
    ASSERT_TRUE(Gone(view));

    // The engine keeps the choice: read back from its store once Pelidrop has ended.
    Close();
    ASSERT_TRUE(pd::LoadEngine());
    tk::ComPtr<ITaskList> tasks;
    LONG count = 0;
    ASSERT_EQ(pd::Engine()->GetTaskList(1, tasks.put()), S_OK);
    tasks->GetCount(&count);
    ASSERT_EQ(count, 1);
    tk::ComPtr<ITask> task;
    tasks->GetItem(0, task.put());
    tk::ComPtr<IBtTask> btTask;
    ASSERT_EQ(task.As(btTask), S_OK);
    LONG n = 5;
    std::vector<LONG> flags(5, -1);
    ASSERT_EQ(btTask->GetFileSelection(&n, flags.data()), S_OK);
    EXPECT_EQ(n, 5);
    EXPECT_EQ(flags, (std::vector<LONG>{1, 0, 0, 1, 1}));
    tk::Bstr path, name;
    btTask->GetTorrentFile(path.put());
    btTask->GetFileName(name.put());
    EXPECT_EQ(path.str(), seed);
    EXPECT_EQ(name.str(), L"假期相册");
    tasks.reset();
    task.reset();
    btTask.reset();
    pd::UnloadEngine();
}

TEST_F(DialogsPelidrop, ADownloadedSeedFileOpensInTheBtDialogWhenItCompletes) {
    ASSERT_TRUE(::CopyFileW(Seed(L"album.torrent").c_str(), (root_ + L"\\holiday.torrent").c_str(), FALSE));
    // A file of that name is there already: the download finishes as "holiday (1).torrent", and
    // that is the seed the dialog must open, not the older one.
    ASSERT_TRUE(
        ::CopyFileW(Seed(L"single.torrent").c_str(), (downloads_ + L"holiday.torrent").c_str(), FALSE));
    const std::wstring link = Link(L"holiday.torrent");
    Start();
    // The browser's hand-off, as "download" gives it: a silent web task.
    HANDLE second = nullptr;
    ASSERT_NO_FATAL_FAILURE(HandOff(link, L"download", second));

    HWND bt = Dialog(L"新建BT任务", 30000);
    ASSERT_TRUE(bt) << "the finished seed file in the BT dialog";
    EXPECT_EQ(Rows(), 1) << "the web task's row";
    EXPECT_EQ(::SendMessageW(::GetDlgItem(bt, 1000), LVM_GETITEMCOUNT, 0, 0), 4) << "the downloaded seed";
    EXPECT_EQ(Text(::GetDlgItem(bt, 1012)), L"2.70MB");
    EXPECT_EQ(FileSize(downloads_ + L"holiday (1).torrent"), FileSize(Seed(L"album.torrent")));
    Click(bt, IDOK);
    ASSERT_TRUE(Gone(bt));
    EXPECT_TRUE(WaitFor([&] { return Rows() == 2; }, 5000)) << "the BitTorrent task on top";
    Pump(2500);
    EXPECT_EQ(Dialog(L"新建BT任务", 500), nullptr) << "opened once, not at every tick";

    // "打开文件" on the finished seed's row (now the second) opens it in the dialog again.
    ::PostMessageW(List(), WM_RBUTTONDOWN, MK_RBUTTON, MAKELPARAM(100, kRow + kRow / 2));
    HWND menu = nullptr;
    ASSERT_TRUE(
        WaitFor([&] { return (menu = ::FindWindowW(L"#32768", nullptr)) && ::IsWindowVisible(menu); }, 5000));
    ::PostMessageW(menu, WM_KEYDOWN, VK_ESCAPE, 0);
    WaitFor([&] { return !::IsWindowVisible(menu); }, 3000);
    ::PostMessageW(List(), WM_COMMAND, kOpenFile, 0);
    HWND again = Dialog(L"新建BT任务");
    ASSERT_TRUE(again) << "打开文件";
    EXPECT_EQ(Text(::GetDlgItem(again, 1012)), L"2.70MB");
    Click(again, IDCANCEL);
    ASSERT_TRUE(Gone(again));
    Pump(500);
    EXPECT_EQ(Rows(), 2) << "a cancel adds nothing";
}

} // namespace
