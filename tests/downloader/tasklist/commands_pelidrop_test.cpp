// The task list's commands in the real Pelidrop under wine, with tasks from the loopback servers:
// the three menus read from the running process, a right press on the pause button, the Delete
// key and its confirmation, the file-missing box, removing completed rows, copying an address in
// code page 936, and Explorer's command line for "打开目录".
// Run by ctest inside tests/support/servers/with-servers.sh (PD_HTTP_PORT, PD_SRV_ROOT_WIN).
#include <windows.h>

#include <commctrl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "common/codepage.h"
#include "common/folders.h"
#include "common/share_memory.h"
#include "common/text.h"
#include "downloader/shell/handoff.h"

#include "tests/downloader/tasklist/pelidrop_test_support.h"
#include "tests/support/pelidrop_session.h"
#include "tests/support/recorder.h"
#include "tests/support/temp_folder.h"

namespace {

using om::win32::multiprocess::share_memory;

constexpr wchar_t kTitle[] = L"翎速";
// Height of a list row in pixels: row n begins at n * 59, so a press at y = 59 + 30 = 89 falls in
// the middle of row 1.
constexpr int kRow = 59;
constexpr UINT kCopyAddress = 1024, kRemoveCompleted = 1013;

using pelidrop_test::Env;
using pelidrop_test::Pump;
using pelidrop_test::WaitFor;

bool Exists(const std::wstring& path) {
    return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Returns -1 for a missing file, which keeps it distinct from an empty one and unequal to every
// size the tests wait for.
LONGLONG FileSize(const std::wstring& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data))
        return -1;
    return (static_cast<LONGLONG>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

// Bytes of every file in a folder (a download in progress lives under a temporary name).
LONGLONG FolderBytes(const std::wstring& folder) {
    // The folder must end in a backslash, since the pattern is made by appending "*" to it. A
    // folder that can't be searched counts as 0 bytes.
    LONGLONG total = 0;
    WIN32_FIND_DATAW data{};
    HANDLE find = ::FindFirstFileW((folder + L"*").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE)
        return 0;
    // FindFirstFileW has already filled in the first entry, so the loop handles it before asking
    // for the next. Directories, "." and ".." among them, are left out of the sum.
    do {
        if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            total += (static_cast<LONGLONG>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    } while (::FindNextFileW(find, &data));
    ::FindClose(find);
    return total;
}

// A missing file reads as an empty string. Binary mode keeps the bytes as they are on disk.
std::string ReadBytes(const std::wstring& file) {
    std::ifstream in(file.c_str(), std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Narrow clipboard text as stored (no conversion), and whether any is there.
bool ClipboardBytes(std::string& bytes) {
    bytes.clear();
    if (!::OpenClipboard(nullptr))
        return false;
    bool found = false;
    if (HANDLE data = ::GetClipboardData(CF_TEXT)) {
        if (const char* text = static_cast<const char*>(::GlobalLock(data))) {
            bytes = text;
            found = true;
            ::GlobalUnlock(data);
        }
    }
    ::CloseClipboard();
    return found;
}

// The terminating null is copied too, since readers of CF_TEXT find the end of the text by it. The
// block belongs to the system after SetClipboardData.
void SetClipboard(const std::string& text) {
    ASSERT_TRUE(::OpenClipboard(nullptr));
    ::EmptyClipboard();
    HGLOBAL memory = ::GlobalAlloc(GMEM_MOVEABLE, text.size() + 1);
    std::memcpy(::GlobalLock(memory), text.c_str(), text.size() + 1);
    ::GlobalUnlock(memory);
    ::SetClipboardData(CF_TEXT, memory);
    ::CloseClipboard();
}

// Carries the search conditions into MatchWindow and the result back out; found stays null when no
// window matches.
struct WindowQuery {
    DWORD pid;
    const wchar_t* className;
    const wchar_t* title; // null: any
    HWND found;
};

// Called by EnumWindows for each top-level window. Process, visibility, class and title must all
// match, so another program's box with the same title isn't taken; returning FALSE ends the search
// at the first match.
BOOL CALLBACK MatchWindow(HWND window, LPARAM lp) {
    auto* q = reinterpret_cast<WindowQuery*>(lp);
    DWORD pid = 0;
    ::GetWindowThreadProcessId(window, &pid);
    wchar_t cls[64] = {}, text[64] = {};
    ::GetClassNameW(window, cls, 64);
    ::GetWindowTextW(window, text, 64);
    if (pid == q->pid && ::IsWindowVisible(window) && std::wcscmp(cls, q->className) == 0 &&
        (!q->title || std::wcscmp(text, q->title) == 0)) {
        q->found = window;
        return FALSE;
    }
    return TRUE;
}

std::wstring Text(HWND window) {
    wchar_t text[256] = {};
    ::GetWindowTextW(window, text, 256);
    return text;
}

// Drives a separate process, so the tests see its state only through window messages, the
// clipboard and files on disk. Results that arrive later are polled with WaitFor, while a state
// that must not change is checked after a fixed Pump.
class CommandsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        port_ = Env(L"PD_HTTP_PORT");
        root_ = Env(L"PD_SRV_ROOT_WIN");
        ASSERT_FALSE(port_.empty()) << "run inside tests/support/servers/with-servers.sh";
        bin_ = om::get_exe_folder();
        exe_ = bin_ + L"Pelidrop.exe";
        probeOut_ = bin_ + L"menu_probe.txt";
        ASSERT_TRUE(Exists(exe_)) << "Pelidrop.exe beside the test";
        // Window() finds the program by its title alone, so an instance already running would
        // receive this test's messages. The test stops here in that case.
        ASSERT_EQ(::FindWindowW(nullptr, kTitle), nullptr) << "another Pelidrop is running";
        // The counter gives each test in this process a different number, and with it session
        // folders that earlier tests haven't filled.
        const pdtest::SessionFolders folders = pdtest::MakeSessionFolders(L"pd-commands", ++run_);
        base_ = folders.base;
        store_ = folders.store;
        downloads_ = folders.downloads;
    }

    void TearDown() override {
        // The hook is removed while the hooked thread still exists. The processes are ended before
        // the folders are removed, since a running program could hold files in them open.
        if (probe_)
            ::UnhookWindowsHookEx(probe_);
        pdtest::EndProcesses(processes_);
        pdtest::RemoveTree(base_);
    }

    void ServeFile(const std::wstring& name, size_t bytes) { pdtest::ServeLetters(root_, name, bytes); }
    std::wstring Link(const std::wstring& name, const std::wstring& query = L"") const {
        return pdtest::ServedLink(port_, name, query);
    }

    // Hands a download to Pelidrop the way the browser does (block, then the "download" verb).
    void Request(const std::wstring& link) {
        std::vector<std::pair<std::u16string, std::u16string>> pairs = {{u"URL", om::to_u16(link)},
                                                                        {u"SavePath", om::to_u16(downloads_)},
                                                                        {u"ReferURL", u""},
                                                                        {u"OpenDirect", u"FALSE"}};
        // An empty result means that the pairs could not be encoded, and the request stops before
        // it touches the shared block.
        const std::vector<std::byte> area = pd::EncodeSingleTaskPairs(pairs);
        ASSERT_FALSE(area.empty());
        share_memory block;
        ASSERT_TRUE(block.open(pd::kSingleTaskBlockName, pd::kSingleTaskDataSize, false, false));
        void* data = block.lock(INFINITE);
        ASSERT_TRUE(data);
        // The block is cleared first, so that the tail of an earlier, longer request can't follow
        // the new one. The copy is bounded by the block's size.
        std::memset(data, 0, pd::kSingleTaskDataSize);
        std::memcpy(data, area.data(), std::min<size_t>(area.size(), pd::kSingleTaskDataSize));
        block.unlock();
        // The row count is taken before the process starts. Read later, it could already include
        // the new row, and the wait for before + 1 would fail.
        const int before = Window() ? Rows() : 0;
        const bool first = Window() == nullptr;
        // CreateProcessW may write to its command line, so it gets the string's own buffer and not
        // a literal.
        std::wstring commandLine = L"\"" + exe_ + L"\" download";
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process{};
        ASSERT_TRUE(::CreateProcessW(exe_.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                     bin_.c_str(), &startup, &process));
        ::CloseHandle(process.hThread);
        // With no window up, the process just started becomes the program under test, and its
        // handle is kept for TearDown. A later process only passes the request on, so it must exit
        // within 20 seconds and its handle is closed at once.
        if (first) {
            processes_.push_back(process.hProcess);
            ASSERT_TRUE(WaitFor([this] { return Window() && ::IsWindowVisible(Window()); }, 20000));
        } else {
            ASSERT_EQ(::WaitForSingleObject(process.hProcess, 20000), WAIT_OBJECT_0);
            ::CloseHandle(process.hProcess);
        }
        ASSERT_TRUE(WaitFor([&] { return Rows() == before + 1; }, 10000))
            << "a row for " << om::utf16_to_utf8(om::to_u16(link));
    }

    // Looked up afresh on each call, so it gives null before the program has started, and List()
    // then has no parent to search in.
    HWND Window() const { return ::FindWindowW(nullptr, kTitle); }
    HWND List() const { return ::GetDlgItem(Window(), 1000); }
    DWORD Pid() const {
        DWORD pid = 0;
        ::GetWindowThreadProcessId(Window(), &pid);
        return pid;
    }
    // This message carries no pointers, so it can be sent to a list in another process as it
    // stands.
    int Rows() const { return static_cast<int>(::SendMessageW(List(), LVM_GETITEMCOUNT, 0, 0)); }
    // The row's links and buttons are addressed from the right edge of the list, so the tests take
    // their x from this width and don't depend on the window's size.
    int Right() const {
        RECT r{};
        ::GetClientRect(List(), &r);
        return r.right;
    }
    // Searches only the windows of the program under test; a null title accepts any, which the
    // menu window needs.
    HWND Find(const wchar_t* className, const wchar_t* title) const {
        WindowQuery q{Pid(), className, title, nullptr};
        ::EnumWindows(MatchWindow, reinterpret_cast<LPARAM>(&q));
        return q.found;
    }
    // Polls for up to five seconds. On a timeout it prints the program's windows and returns null,
    // which the callers have to check.
    HWND WaitBox() const {
        HWND box = nullptr;
        if (!WaitFor([&] { return (box = Find(L"#32770", L"提示")) != nullptr; }, 5000))
            DumpWindows();
        return box;
    }
    // What the program shows, for a failure's message.
    void DumpWindows() const {
        // A local struct can hold the static function that EnumWindows needs as a callback. The
        // process id travels in its LPARAM.
        struct Dump {
            static BOOL CALLBACK Each(HWND window, LPARAM lp) {
                DWORD pid = 0;
                ::GetWindowThreadProcessId(window, &pid);
                if (pid != static_cast<DWORD>(lp))
                    return TRUE;
                wchar_t cls[64] = {};
                ::GetClassNameW(window, cls, 64);
                std::printf("window %p class %ls visible %d title %s\n", static_cast<void*>(window), cls,
                            ::IsWindowVisible(window) ? 1 : 0,
                            om::utf16_to_utf8(om::to_u16(Text(window))).c_str());
                return TRUE;
            }
        };
        ::EnumWindows(Dump::Each, static_cast<LPARAM>(Pid()));
    }
    // Answers a box with one of its buttons, ticking the check box first when asked.
    void Answer(HWND box, int button, bool tick = false) {
        // The tick is sent, so it is in place before the button acts, while the button's command
        // is posted so that the test isn't held up by what the answer sets off. The wait then
        // makes sure that the box is gone before the next step.
        ASSERT_TRUE(box);
        if (tick)
            ::SendMessageW(::GetDlgItem(box, 1040), BM_SETCHECK, BST_CHECKED, 0);
        ::PostMessageW(box, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED),
                       reinterpret_cast<LPARAM>(::GetDlgItem(box, button)));
        ASSERT_TRUE(WaitFor([&] { return !::IsWindow(box); }, 5000));
    }

    // Moves the real cursor as well as posting the message, so that code which asks for the cursor
    // position and code which reads the message see the same point.
    void Move(int x, int y) {
        POINT screen{x, y};
        ::ClientToScreen(List(), &screen);
        ::SetCursorPos(screen.x, screen.y);
        ::PostMessageW(List(), WM_MOUSEMOVE, 0, MAKELPARAM(x, y));
        Pump(200);
    }
    void Press(int x, int y) {
        ::PostMessageW(List(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(x, y));
        ::PostMessageW(List(), WM_LBUTTONUP, 0, MAKELPARAM(x, y));
    }

    // Right press at a point: the items of the menu it shows, as "id text" (separators "1003 -").
    std::vector<std::wstring> MenuAt(int x, int y) {
        // The hook is installed at the first menu and reused until TearDown. Its procedure has to
        // be in a DLL, because it runs inside Pelidrop's window thread and not in the test's
        // process.
        if (!probe_) {
            HMODULE dll = ::LoadLibraryW((bin_ + L"menu_probe.dll").c_str());
            auto* proc =
                reinterpret_cast<HOOKPROC>(reinterpret_cast<void*>(::GetProcAddress(dll, "MenuProbeHook")));
            probe_ = proc ? ::SetWindowsHookExW(WH_CALLWNDPROC, proc, dll,
                                                ::GetWindowThreadProcessId(List(), nullptr))
                          : nullptr;
            if (!probe_)
                return {L"no probe"};
        }
        ::DeleteFileW(probeOut_.c_str());
        ::PostMessageW(List(), WM_RBUTTONDOWN, MK_RBUTTON, MAKELPARAM(x, y));
        // The old output was deleted before the press, so the lines read below belong to this
        // menu. The press is posted because a menu runs its own message loop, and a sent message
        // could block the test until the menu closes.
        HWND menuWindow = nullptr;
        if (!WaitFor([&] { return (menuWindow = Find(L"#32768", nullptr)) != nullptr; }, 5000)) {
            DumpWindows();
            return {L"no menu"};
        }
        // The probe in Pelidrop wrote the items when the menu was about to show.
        std::vector<std::wstring> items;
        const std::wstring lines = om::to_wide(om::utf8_to_utf16(ReadBytes(probeOut_)));
        // Each item ends in a line feed, and text after the last one is dropped: "1003 -\n1013
        // x\n" gives two items and no empty third.
        for (size_t start = 0, end; (end = lines.find(L'\n', start)) != std::wstring::npos; start = end + 1)
            items.push_back(lines.substr(start, end - start));
        ::PostMessageW(menuWindow, WM_KEYDOWN, VK_ESCAPE, 0);
        // The menu must be gone before the caller goes on, or its loop could take the messages
        // meant for the list.
        WaitFor([&] { return !::IsWindowVisible(menuWindow); }, 3000);
        Pump(200);
        return items;
    }

    // The address of the row at index, copied through the row menu's command.
    std::string CopiedAddress(int row) {
        // The right press makes this row the one that the command acts on; the menu's items aren't
        // needed and are dropped. For row 1 the press lands at y = 89. The command is then sent
        // straight to the list.
        MenuAt(100, row * kRow + 30);
        SetClipboard("untouched");
        ::SendMessageW(List(), WM_COMMAND, kCopyAddress, 0);
        std::string bytes;
        // The return value can be ignored, since bytes is empty when there is no narrow text. A
        // copy that did nothing shows as "untouched".
        ClipboardBytes(bytes);
        return bytes;
    }
    static std::string Gbk(const std::wstring& text) { return om::utf16_to_gbk(text.c_str(), text.size()); }

    std::wstring port_, root_, bin_, exe_, base_, store_, downloads_, probeOut_;
    // Holds only the process that became the running program. The short-lived ones that pass a
    // request on are closed in Request.
    std::vector<HANDLE> processes_;
    HHOOK probe_ = nullptr;
    // Static, because the test framework builds a new fixture object for every test and a plain
    // member would start from 0 each time.
    static inline int run_ = 0;
};

TEST_F(CommandsTest, MenusForTheWholeListACompletedRowAndARunningRowWhosePauseButtonWasPressed) {
    // Large enough at the requested rate to be still arriving when the last check runs. The small
    // file finishes early, which puts one running and one completed row in the list.
    ServeFile(L"slow.bin", 8 << 20);
    ServeFile(L"done.bin", 48 << 10);
    Request(Link(L"slow.bin", L"rate=20000"));
    Request(Link(L"done.bin"));
    ASSERT_TRUE(WaitFor([&] { return FileSize(downloads_ + L"done.bin") == (48 << 10); }, 10000));
    Pump(2500); // the tick marks the row completed

    const std::vector<std::wstring> whole = {L"1010 全部开始", L"1011 全部暂停",         L"1003 -",
                                             L"132 新建任务",  L"133 打开BT种子文件...", L"1003 -",
                                             L"1012 全部删除", L"1013 移除已完成任务"};
    // New rows go on top, so done.bin is row 0 and slow.bin row 1. Together they end at y = 118,
    // and this press at 138 falls below both.
    EXPECT_EQ(MenuAt(100, 2 * kRow + 20), whole) << "below the last row";
    const std::vector<std::wstring> completed = {L"1014 打开文件",         L"1015 打开文件夹", L"1003 -",
                                                 L"1024 复制网址到剪切板", L"1018 删除任务",   L"1003 -",
                                                 L"1016 查看属性"};
    EXPECT_EQ(MenuAt(100, 30), completed);

    // The running row: its pause button under the press pauses it, then its menu shows.
    const LONGLONG before = FolderBytes(downloads_);
    // The growth check proves that the download is active before the press. Without it, an
    // unchanged size afterwards would say nothing about the pause.
    Pump(1200);
    ASSERT_GT(FolderBytes(downloads_), before) << "the slow download runs";
    const std::vector<std::wstring> other = {L"130 开始任务",          L"131 暂停任务",  L"1003 -",
                                             L"1024 复制网址到剪切板", L"1018 删除任务", L"1003 -",
                                             L"1016 查看属性"};
    // A point on the pause button of row 1, at y = 74. This one press has to do both: pause the
    // task and bring up the row's menu.
    EXPECT_EQ(MenuAt(Right() - 135, kRow + 15), other);
    // The first second lets data already on its way reach the disk. The size taken then must stay
    // the same for two more seconds.
    Pump(1000);
    const LONGLONG paused = FolderBytes(downloads_);
    Pump(2000);
    EXPECT_EQ(FolderBytes(downloads_), paused) << "paused by the press on its button";
}

TEST_F(CommandsTest, DeleteKeyActsOnTheHoveredRowOnlyAndTheCheckBoxDecidesTheFile) {
    ServeFile(L"keep.bin", 16 << 10);
    ServeFile(L"gone.bin", 16 << 10);
    Request(Link(L"keep.bin"));
    Request(Link(L"gone.bin"));
    ASSERT_TRUE(
        WaitFor([&] { return Exists(downloads_ + L"keep.bin") && Exists(downloads_ + L"gone.bin"); }, 10000));
    Pump(1500);

    // A selected row, the mouse away from every row: Delete does nothing.
    Press(100, 30);
    // The press selected row 0. The mouse then goes to y = 187, below the two rows, which leaves a
    // selected row but no hovered one.
    Pump(300);
    ::SetCursorPos(0, 0);
    ::PostMessageW(List(), WM_MOUSEMOVE, 0, MAKELPARAM(100, 3 * kRow + 10));
    Pump(300);
    ::PostMessageW(List(), WM_KEYDOWN, VK_DELETE, 0);
    // A box that must not appear can't be waited for, so the test gives it a full second to show
    // up before it looks.
    Pump(1000);
    EXPECT_EQ(Find(L"#32770", L"提示"), nullptr);
    EXPECT_EQ(Rows(), 2);

    // Over row 0 (gone.bin): declined, the row stays.
    Move(100, 30);
    ::PostMessageW(List(), WM_KEYDOWN, VK_DELETE, 0);
    HWND box = WaitBox();
    ASSERT_TRUE(box) << "the delete confirmation";
    EXPECT_EQ(Text(::GetDlgItem(box, 1040)), L"同时删除文件");
    EXPECT_EQ(Text(::GetDlgItem(box, 1004)), L"取消");
    EXPECT_EQ(Text(::GetDlgItem(box, 1038)), L"确定");
    // The file-missing box uses the same control ids the other way round: there 1039 is shown and
    // the check box 1040 is hidden.
    EXPECT_FALSE(::IsWindowVisible(::GetDlgItem(box, 1039)));
    Answer(box, 1004);
    Pump(300);
    EXPECT_EQ(Rows(), 2);

    // Accepted with the box ticked: row and file go.
    Move(100, 30);
    ::PostMessageW(List(), WM_KEYDOWN, VK_DELETE, 0);
    // gone.bin was added last and so is row 0. That keep.bin survives shows that the ticked box
    // reaches only the file of the deleted task.
    Answer(WaitBox(), 1038, true);
    EXPECT_TRUE(WaitFor([&] { return Rows() == 1; }, 3000));
    EXPECT_TRUE(WaitFor([&] { return !Exists(downloads_ + L"gone.bin"); }, 3000)) << "deleted with its task";
    EXPECT_TRUE(Exists(downloads_ + L"keep.bin"));

    // Accepted without the tick: the row goes, the file stays.
    Move(100, 30);
    ::PostMessageW(List(), WM_KEYDOWN, VK_DELETE, 0);
    Answer(WaitBox(), 1038);
    EXPECT_TRUE(WaitFor([&] { return Rows() == 0; }, 3000));
    // Time for a deletion to happen if one were wrongly started. FileSize would then give -1 and
    // not 16384.
    Pump(500);
    EXPECT_EQ(FileSize(downloads_ + L"keep.bin"), 16 << 10);
}

TEST_F(CommandsTest, OpeningAFileRemovedFromDiskOffersCloseDeleteRecordAndDownloadAgain) {
    ServeFile(L"first.bin", 24 << 10);
    ServeFile(L"second.bin", 40 << 10);
    Request(Link(L"first.bin"));
    Request(Link(L"second.bin"));
    ASSERT_TRUE(WaitFor(
        [&] {
            // second.bin is the row acted on first, so its full size is awaited.
            return FileSize(downloads_ + L"second.bin") == (40 << 10) && Exists(downloads_ + L"first.bin");
        },
        10000));
    Pump(2000);
    // The x of the "打开文件" link, measured from the right edge. With y = 17 it falls in row 0, and
    // with 59 + 17 = 76 in row 1.
    const int linkX = Right() - 130;

    // Row 0 (second.bin) removed from disk: "打开文件" brings the three-way box.
    ASSERT_TRUE(::DeleteFileW((downloads_ + L"second.bin").c_str()));
    Press(linkX, 17);
    HWND box = WaitBox();
    ASSERT_TRUE(box) << "the file-missing box";
    EXPECT_EQ(Text(::GetDlgItem(box, 1004)), L"关闭");
    EXPECT_EQ(Text(::GetDlgItem(box, 1038)), L"删除记录");
    EXPECT_EQ(Text(::GetDlgItem(box, 1039)), L"重新下载");
    EXPECT_FALSE(::IsWindowVisible(::GetDlgItem(box, 1040)));
    Answer(box, 1004); // "关闭": nothing changes
    Pump(500);
    EXPECT_EQ(Rows(), 2);
    // Closing the box must not start the download again, and half a second has passed in which the
    // file could have reappeared.
    EXPECT_FALSE(Exists(downloads_ + L"second.bin"));

    // "重新下载": the same file arrives again.
    Press(linkX, 17);
    Answer(WaitBox(), 1039);
    EXPECT_TRUE(WaitFor([&] { return FileSize(downloads_ + L"second.bin") == (40 << 10); }, 10000))
        << "downloaded again";
    // The repeated download keeps its row: a second row for the same address would make three.
    EXPECT_EQ(Rows(), 2);
    Pump(2000);

    // Row 1 (first.bin) removed from disk: "删除记录" removes that row only.
    ASSERT_TRUE(::DeleteFileW((downloads_ + L"first.bin").c_str()));
    Press(linkX, kRow + 17);
    Answer(WaitBox(), 1038);
    EXPECT_TRUE(WaitFor([&] { return Rows() == 1; }, 3000));
    // The row count alone doesn't tell which row went, so the address of the remaining one is read
    // back.
    EXPECT_EQ(CopiedAddress(0), Gbk(Link(L"second.bin"))) << "the other row stays";
}

TEST_F(CommandsTest, RemoveCompletedKeepsTheOtherRowsInOrderAndCopyAddressUsesCodePage936) {
    ServeFile(L"slow1.bin", 8 << 20);
    ServeFile(L"slow2.bin", 8 << 20);
    ServeFile(L"quick1.bin", 16 << 10);
    ServeFile(L"quick2.bin", 16 << 10);
    // Only slow1 has non-ASCII text in its query, so comparing its address also checks the
    // encoding, while slow2 serves to check the order.
    const std::wstring slow1 = Link(L"slow1.bin", L"rate=20000&note=下载"),
                       slow2 = Link(L"slow2.bin", L"rate=20000");
    Request(slow1);
    Pump(1500);
    ::SendMessageW(List(), WM_COMMAND, kRemoveCompleted, 0);
    Pump(500);
    EXPECT_EQ(Rows(), 1) << "nothing completed, nothing removed";

    // Added in this order, the rows read from the top quick2, slow2, quick1, slow1. The completed
    // ones aren't neighbours, so a removal that lost its place after deleting a row would take the
    // wrong one or leave one behind.
    Request(Link(L"quick1.bin"));
    Request(slow2);
    Request(Link(L"quick2.bin"));
    ASSERT_TRUE(WaitFor(
        [&] { return Exists(downloads_ + L"quick1.bin") && Exists(downloads_ + L"quick2.bin"); }, 10000));
    Pump(2500);
    ::SendMessageW(List(), WM_COMMAND, kRemoveCompleted, 0);
    ASSERT_TRUE(WaitFor([&] { return Rows() == 2; }, 3000));
    // slow2 was added after slow1 and stood above it, and it has to stay there once the rows
    // between are gone.
    EXPECT_EQ(CopiedAddress(0), Gbk(slow2));
    EXPECT_EQ(CopiedAddress(1), Gbk(slow1)) << "the address in code page 936";
    EXPECT_TRUE(Exists(downloads_ + L"quick1.bin") && Exists(downloads_ + L"quick2.bin")) << "files stay";
}

TEST_F(CommandsTest, OpenFolderStartsExplorerSelectingTheFileOrShowingTheFolder) {
    // The shell starts "explorer" by the program search order, which looks beside the program
    // first: a recorder of its command line stands there for the test's length.
    const std::wstring recorder = bin_ + L"explorer.exe", record = bin_ + L"explorer.txt";
    // FALSE lets the copy replace a recorder left behind by a run that was cut short.
    ASSERT_TRUE(::CopyFileW((bin_ + L"recorder.exe").c_str(), recorder.c_str(), FALSE));
    struct Cleanup {
        std::wstring file;
        ~Cleanup() { ::DeleteFileW(file.c_str()); }
    } cleanup{recorder};
    ::DeleteFileW(record.c_str());

    ServeFile(L"shown.bin", 16 << 10);
    Request(Link(L"shown.bin"));
    ASSERT_TRUE(WaitFor([&] { return Exists(downloads_ + L"shown.bin"); }, 10000));
    Pump(2000);
    // Reads the record again at each call, so it can be polled; it is empty until the recorder has
    // written its command line.
    const auto recorded = [&] { return pdtest::ReadRecord(record).commandLine; };
    Press(Right() - 60, 17); // "打开目录"
    ASSERT_TRUE(WaitFor([&] { return !recorded().empty(); }, 10000)) << "Explorer started";
    EXPECT_NE(recorded().find(L"/n,/select,\"" + downloads_ + L"shown.bin\""), std::wstring::npos)
        << om::utf16_to_utf8(om::to_u16(recorded()));

    ::DeleteFileW(record.c_str());
    // With the record deleted, the earlier command line can't satisfy the next wait. With the file
    // gone there is nothing to select, and the same link has to open the folder itself.
    ASSERT_TRUE(::DeleteFileW((downloads_ + L"shown.bin").c_str()));
    Press(Right() - 60, 17);
    ASSERT_TRUE(WaitFor([&] { return !recorded().empty(); }, 10000));
    EXPECT_NE(recorded().find(L"/n, \"" + downloads_ + L"\""), std::wstring::npos)
        << om::utf16_to_utf8(om::to_u16(recorded()));
    ::DeleteFileW(record.c_str());
}

} // namespace
