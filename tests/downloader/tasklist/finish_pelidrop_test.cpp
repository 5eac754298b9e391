// What happens when downloads finish, in the real Pelidrop under wine with the loopback servers:
// the completion tip (its texts, its place, a mouse move keeping it, its links, "不再提示此信息"),
// the power-off countdown after the last download, and the bottom strip with the main menu
// (pixels at its rectangles, entries read in-process by the menu probe, the settings it writes,
// "退出" asking first).
// Run by ctest inside tests/support/servers/with-servers.sh (PD_HTTP_PORT, PD_SRV_ROOT_WIN).
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "common/folders.h"
#include "common/share_memory.h"
#include "common/text.h"
#include "downloader/shell/handoff.h"
#include "downloader/tasklist/tip_placement.h"

#include "tests/downloader/tasklist/pelidrop_test_support.h"
#include "tests/support/pelidrop_session.h"
#include "tests/support/recorder.h"
#include "tests/support/screen_pixels.h"

namespace {

using om::win32::multiprocess::share_memory;
using pelidrop_test::Env;
using pelidrop_test::Pump;
using pelidrop_test::WaitFor;

// Drives the real program from outside: it is started beside the test, given downloads from the
// loopback server, and watched through its windows, control ids, screen pixels and files. SetUp
// must put the user's settings aside before the first start. Request fills the shared block and
// then calls Start, whose process either opens the main window or finds one open and exits. As the
// windows belong to another process, messages are mostly posted and their effects awaited with a
// deadline. TearDown undoes it all, beginning with the program.
constexpr wchar_t kTitle[] = L"翎速";
constexpr wchar_t kTipTitle[] = L"翎速提醒你";

bool Exists(const std::wstring& path) {
    return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// A null window leaves the buffer empty, so asking for the text of a control that isn't there
// gives an empty string rather than a failure.
std::wstring Text(HWND window) {
    wchar_t text[256] = {};
    ::GetWindowTextW(window, text, 256);
    return text;
}

// A missing file reads as an empty string, so a waiting loop can compare the content without
// testing for the file first.
std::string ReadBytes(const std::wstring& path) {
    std::ifstream in(path.c_str(), std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Carries the search terms into an EnumWindows callback and the result back out. `found` must
// start as null, since it is left untouched when nothing matches.
struct Query {
    DWORD pid;
    const wchar_t* className;
    const wchar_t* title; // null: any
    HWND found;
};

// Returning FALSE ends the enumeration, so the first visible match is the one kept; hidden windows
// don't count.
BOOL CALLBACK Match(HWND window, LPARAM lp) {
    auto* q = reinterpret_cast<Query*>(lp);
    DWORD pid = 0;
    ::GetWindowThreadProcessId(window, &pid);
    wchar_t cls[64] = {};
    ::GetClassNameW(window, cls, 64);
    if (pid == q->pid && ::IsWindowVisible(window) && std::wcscmp(cls, q->className) == 0 &&
        (!q->title || Text(window) == q->title)) {
        q->found = window;
        return FALSE;
    }
    return TRUE;
}

using pdtest::CaptureScreen;

class FinishTest : public ::testing::Test {
  protected:
    void SetUp() override {
        port_ = Env(L"PD_HTTP_PORT");
        root_ = Env(L"PD_SRV_ROOT_WIN");
        ASSERT_FALSE(port_.empty()) << "run inside tests/support/servers/with-servers.sh";
        bin_ = om::get_exe_folder();
        exe_ = bin_ + L"Pelidrop.exe";
        ASSERT_TRUE(Exists(exe_)) << "Pelidrop.exe beside the test";
        // The main window is later looked up by title alone, so a copy already running would be
        // taken for the one under test.
        ASSERT_EQ(::FindWindowW(nullptr, kTitle), nullptr) << "another Pelidrop is running";
        // The raised number gives each test of this run a set of folders of its own.
        const pdtest::SessionFolders folders = pdtest::MakeSessionFolders(L"pd-finish", ++run_);
        base_ = folders.base;
        store_ = folders.store;
        downloads_ = folders.downloads;
        // The settings file of this prefix's user: put aside, restored at the end.
        std::wstring folder;
        ASSERT_TRUE(om::get_browser_data_folder(folder));
        settings_ = folder + L"user.conf";
        // Saved before the deletion that follows. Each test then starts without a settings file,
        // which the menu test relies on when it expects the look for a missing CompleteTip key.
        settingsAside_.Save(settings_);
        ::DeleteFileW(settings_.c_str());
    }

    void TearDown() override {
        // The program first: a probe's code must not go away under it.
        pdtest::EndProcesses(processes_);
        for (HHOOK hook : {probe_, powerOffProbe_})
            if (hook)
                ::UnhookWindowsHookEx(hook);
        // Comes after the program has ended, which could otherwise still write to the restored
        // file.
        settingsAside_.Restore();
    }

    void ServeFile(const std::wstring& name, size_t bytes) { pdtest::ServeLetters(root_, name, bytes); }
    std::wstring Link(const std::wstring& name, const std::wstring& query = L"") const {
        return pdtest::ServedLink(port_, name, query);
    }

    void Start(const std::wstring& verb) {
        // Kept in a local, writable string because CreateProcessW may change the buffer it is
        // given. With the verb "download" it reads: the quoted path, a space, download.
        std::wstring commandLine = L"\"" + exe_ + L"\"" + (verb.empty() ? L"" : L" " + verb);
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process{};
        ASSERT_TRUE(::CreateProcessW(exe_.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                     bin_.c_str(), &startup, &process));
        ::CloseHandle(process.hThread);
        // Without a main window this process is the first one: its handle is kept for TearDown and
        // its window awaited. With one, the new process only passes its request on and has to exit
        // by itself within 20 seconds.
        if (Window() == nullptr) {
            processes_.push_back(process.hProcess);
            ASSERT_TRUE(WaitFor([this] { return Window() && ::IsWindowVisible(Window()); }, 20000));
            Pump(300);
        } else {
            ASSERT_EQ(::WaitForSingleObject(process.hProcess, 20000), WAIT_OBJECT_0);
            ::CloseHandle(process.hProcess);
        }
    }
    // Hands a download to Pelidrop the way the browser does (block, then the "download" verb).
    void Request(const std::wstring& link) {
        std::vector<std::pair<std::u16string, std::u16string>> pairs = {{u"URL", om::to_u16(link)},
                                                                        {u"SavePath", om::to_u16(downloads_)},
                                                                        {u"ReferURL", u""},
                                                                        {u"OpenDirect", u"FALSE"}};
        const std::vector<std::byte> area = pd::EncodeSingleTaskPairs(pairs);
        ASSERT_FALSE(area.empty());
        // Stays in scope until Request returns, thus past Start, so the block is still open here
        // while the launched process looks for it.
        share_memory block;
        ASSERT_TRUE(block.open(pd::kSingleTaskBlockName, pd::kSingleTaskDataSize, false, false));
        void* data = block.lock(INFINITE);
        ASSERT_TRUE(data);
        // The whole block is cleared first, so a short request can't be followed by leftover bytes
        // of a longer one.
        std::memset(data, 0, pd::kSingleTaskDataSize);
        // The copy is capped at the block's size, whatever length the encoding has.
        std::memcpy(data, area.data(), std::min<size_t>(area.size(), pd::kSingleTaskDataSize));
        // Unlocked before the launch, as a reader that takes the same lock would otherwise wait
        // for this test.
        block.unlock();
        Start(L"download");
        Pump(300);
    }

    // Looked up anew at each call, so it turns null as soon as the window is gone.
    HWND Window() const { return ::FindWindowW(nullptr, kTitle); }
    HWND List() const { return ::GetDlgItem(Window(), 1000); }
    HWND Strip() const { return ::FindWindowExW(Window(), nullptr, L"PelidropMenuStrip", nullptr); }
    DWORD Pid() const {
        DWORD pid = 0;
        ::GetWindowThreadProcessId(Window(), &pid);
        return pid;
    }
    // Confined to the process that owns the main window, so dialogs and menus of other programs
    // can't match. A null title accepts any, which the menu search needs.
    HWND Find(const wchar_t* className, const wchar_t* title) const {
        Query q{Pid(), className, title, nullptr};
        ::EnumWindows(Match, reinterpret_cast<LPARAM>(&q));
        return q.found;
    }
    // Gives null while the tip is hidden. Tests therefore keep the first handle and ask
    // IsWindowVisible about it afterwards.
    HWND Tip() const { return Find(L"#32770", kTipTitle); }
    // The countdown: a dialog titled like the main window with a "立即执行" button.
    HWND Countdown() const {
        // A local struct can offer the static function that EnumWindows needs. It looks at the
        // button instead of the title, which the main window shares.
        struct Each {
            static BOOL CALLBACK Proc(HWND window, LPARAM lp) {
                auto* q = reinterpret_cast<Query*>(lp);
                DWORD pid = 0;
                ::GetWindowThreadProcessId(window, &pid);
                if (pid == q->pid && ::IsWindowVisible(window) &&
                    Text(::GetDlgItem(window, IDOK)) == L"立即执行") {
                    q->found = window;
                    return FALSE;
                }
                return TRUE;
            }
        };
        // Only the process id goes in and `found` comes out; this callback doesn't read the class
        // name and title.
        Query q{Pid(), nullptr, nullptr, nullptr};
        ::EnumWindows(Each::Proc, reinterpret_cast<LPARAM>(&q));
        return q.found;
    }
    // A missing key or file gives an empty string, which stays distinct from a stored "0".
    std::wstring Setting(const wchar_t* key) const {
        wchar_t value[64] = {};
        ::GetPrivateProfileStringW(L"Downloader", key, L"", value, 64, settings_.c_str());
        return value;
    }

    // Mouse messages to the strip at a point of its client area.
    void StripMouse(UINT message, int x, int y) {
        ::PostMessageW(Strip(), message, message == WM_LBUTTONDOWN ? MK_LBUTTON : 0, MAKELPARAM(x, y));
        // The message was only posted, so this gives the program time to handle it and repaint
        // before the caller looks.
        Pump(250);
    }
    // The strip's client rectangle on the screen.
    RECT StripRect() const {
        RECT r{};
        ::GetClientRect(Strip(), &r);
        ::MapWindowPoints(Strip(), nullptr, reinterpret_cast<POINT*>(&r), 2);
        return r;
    }
    std::vector<uint32_t> StripArea(const RECT& inStrip) const {
        // Shifts a rectangle from strip to screen coordinates. With the strip's corner at 100,400
        // the box {96, 9, 110, 21} becomes {196, 409, 210, 421}. The pixels come from the screen,
        // so whatever covers the strip is captured too.
        const RECT s = StripRect();
        return CaptureScreen(
            RECT{s.left + inStrip.left, s.top + inStrip.top, s.left + inStrip.right, s.top + inStrip.bottom});
    }

    // Opens the main menu with a press on "菜单": its entries as "id text" lines from the probe.
    std::vector<std::wstring> MainMenu() {
        // The hook is set at the first call and reused by later ones in the same test. It has to
        // live in a DLL to run inside another process, and is limited to the thread of the main
        // window.
        if (!probe_) {
            HMODULE dll = ::LoadLibraryW((bin_ + L"menu_probe.dll").c_str());
            auto* proc =
                reinterpret_cast<HOOKPROC>(reinterpret_cast<void*>(::GetProcAddress(dll, "MenuProbeHook")));
            probe_ = proc ? ::SetWindowsHookExW(WH_CALLWNDPROC, proc, dll,
                                                ::GetWindowThreadProcessId(Window(), nullptr))
                          : nullptr;
            // A failed load, a missing export and a refused hook all end here, and the odd entry
            // then shows up in the caller's comparison.
            if (!probe_)
                return {L"no probe"};
        }
        // The last listing is deleted before the menu opens, so that the file's existence proves a
        // new one was written.
        const std::wstring out = bin_ + L"menu_probe.txt";
        ::DeleteFileW(out.c_str());
        RECT client{};
        ::GetClientRect(Strip(), &client);
        // Counted from the right edge: at a width of 595 this is x = 555, inside the menu button,
        // which spans 520 to 587.
        StripMouse(WM_MOUSEMOVE, client.right - 40, 17);
        ::PostMessageW(Strip(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(client.right - 40, 17));
        ::PostMessageW(Strip(), WM_LBUTTONUP, 0, MAKELPARAM(client.right - 40, 17));
        HWND menu = nullptr;
        // #32768 is the system's window class for popup menus; they have no title to search for.
        if (!WaitFor([&] { return (menu = Find(L"#32768", nullptr)) != nullptr; }, 5000))
            return {L"no menu"};
        std::vector<std::wstring> items;
        // The result isn't checked: without a file the text is empty, no entries come back, and
        // the caller's comparison fails.
        WaitFor([&] { return Exists(out); }, 2000);
        const std::wstring lines = om::to_wide(om::utf8_to_utf16(ReadBytes(out)));
        // Each entry ends at a newline, and text after the last one is dropped: "a\nb\n" gives a
        // and b, "a\nb" gives only a.
        for (size_t start = 0, end; (end = lines.find(L'\n', start)) != std::wstring::npos; start = end + 1)
            items.push_back(lines.substr(start, end - start));
        ::PostMessageW(menu, WM_KEYDOWN, VK_ESCAPE, 0);
        // Waits for the menu to go, or the next call could find this one and take it for its own.
        WaitFor([&] { return !::IsWindowVisible(menu); }, 3000);
        Pump(200);
        return items;
    }

    std::wstring port_, root_, bin_, exe_, base_, store_, downloads_, settings_;
    pdtest::FileAside settingsAside_;
    // Holds just the processes that opened the main window; handles of those that passed a request
    // on are closed in Start.
    std::vector<HANDLE> processes_;
    HHOOK probe_ = nullptr;
    HHOOK powerOffProbe_ = nullptr;
    // Static because gtest builds a new fixture object for each test, and a plain member would
    // start from 0 again.
    static inline int run_ = 0;
};

TEST_F(FinishTest, CompletedDownloadShowsTheTipInTheCornerAndAMouseMoveKeepsIt) {
    ServeFile(L"tip-done.bin", 32 << 10);
    Request(Link(L"tip-done.bin"));
    HWND tip = nullptr;
    ASSERT_TRUE(WaitFor([&] { return (tip = Tip()) != nullptr; }, 15000)) << "the tip shows";
    EXPECT_EQ(Text(::GetDlgItem(tip, 1042)), L"tip-done.bin");
    EXPECT_EQ(Text(::GetDlgItem(tip, 1043)), L"下载成功！");
    EXPECT_EQ(Text(::GetDlgItem(tip, 1044)), L"打开文件");
    EXPECT_EQ(Text(::GetDlgItem(tip, 1045)), L"打开目录");

    RECT r{};
    ::GetWindowRect(tip, &r);
    HWND tray = ::FindWindowW(L"Shell_TrayWnd", nullptr);
    pd::ScreenRect bar;
    // A missing or hidden taskbar is passed to PlaceTip as null, so the expected place is worked
    // out for the screen as it is.
    const bool barShown = tray && ::IsWindowVisible(tray);
    if (barShown) {
        RECT t{};
        ::GetWindowRect(tray, &t);
        bar = {t.left, t.top, t.right, t.bottom};
    }
    // Uses the tip's real size, so the check covers the position alone and doesn't depend on fonts
    // or layout.
    const pd::ScreenRect at = pd::PlaceTip(::GetSystemMetrics(SM_CXSCREEN), ::GetSystemMetrics(SM_CYSCREEN),
                                           r.right - r.left, r.bottom - r.top, barShown ? &bar : nullptr);
    EXPECT_EQ(r.left, at.left);
    EXPECT_EQ(r.top, at.top);

    ::PostMessageW(tip, WM_MOUSEMOVE, 0, MAKELPARAM(10, 10));
    // Longer than the three seconds after which an untouched tip hides, so being visible now is
    // due to the mouse move.
    Pump(4000);
    EXPECT_TRUE(::IsWindowVisible(tip)) << "kept after the mouse passed over it";
    // The close box hides it.
    ::PostMessageW(tip, WM_CLOSE, 0, 0);
    EXPECT_TRUE(WaitFor([&] { return !::IsWindowVisible(tip); }, 3000));
}

TEST_F(FinishTest, TipHidesItselfAndItsFolderLinkStartsExplorerOnTheFile) {
    const std::wstring recorder = bin_ + L"explorer.exe", record = bin_ + L"explorer.txt";
    // A recorder under Explorer's name is put in the program's folder. The command line it
    // receives can then be read back from explorer.txt, and no real Explorer window is needed.
    ASSERT_TRUE(::CopyFileW((bin_ + L"recorder.exe").c_str(), recorder.c_str(), FALSE));
    // Runs as a destructor because a failed ASSERT returns from the test early, and the false
    // explorer.exe must not stay behind for other tests.
    struct Cleanup {
        std::wstring file, record;
        ~Cleanup() {
            ::DeleteFileW(file.c_str());
            ::DeleteFileW(record.c_str());
        }
    } cleanup{recorder, record};
    ::DeleteFileW(record.c_str());

    ServeFile(L"tip-folder.bin", 32 << 10);
    Request(Link(L"tip-folder.bin"));
    HWND tip = nullptr;
    ASSERT_TRUE(WaitFor([&] { return (tip = Tip()) != nullptr; }, 15000));
    EXPECT_TRUE(WaitFor([&] { return !::IsWindowVisible(tip); }, 5000)) << "hidden after three seconds";

    // Shown again for the next download; its second link asks the list to open the folder.
    ServeFile(L"tip-folder2.bin", 32 << 10);
    Request(Link(L"tip-folder2.bin"));
    // The same window is used again, so being visible isn't enough: the name must have changed to
    // the second file before the link is clicked.
    ASSERT_TRUE(
        WaitFor([&] { return ::IsWindowVisible(tip) && Text(::GetDlgItem(tip, 1042)) == L"tip-folder2.bin"; },
                15000));
    ::PostMessageW(tip, WM_COMMAND, MAKEWPARAM(1045, STN_CLICKED),
                   reinterpret_cast<LPARAM>(::GetDlgItem(tip, 1045)));
    const pdtest::Record seen = pdtest::AwaitRecord(record, 10000);
    ASSERT_TRUE(seen.found) << "Explorer started";
    // The file name follows the folder directly, as downloads_ already ends with a separator. The
    // path has to be in quotes right after the select switch.
    EXPECT_NE(seen.commandLine.find(L"/n,/select,\"" + downloads_ + L"tip-folder2.bin\""), std::wstring::npos)
        << om::utf16_to_utf8(om::to_u16(seen.commandLine));
    EXPECT_TRUE(WaitFor([&] { return !::IsWindowVisible(tip); }, 2000)) << "hidden after the click";
}

TEST_F(FinishTest, FailedDownloadShowsTheFailureLayout) {
    // The query makes the server answer 404, so the download fails without a file having to be
    // prepared.
    Request(Link(L"tip-missing.bin", L"status=404"));
    HWND tip = nullptr;
    ASSERT_TRUE(WaitFor([&] { return (tip = Tip()) != nullptr; }, 20000)) << "the tip shows";
    EXPECT_EQ(Text(::GetDlgItem(tip, 1043)), L"下载失败！");
    // The two links keep their ids in both layouts and only the texts differ: 1044 opens the file
    // after a success and retries after a failure.
    EXPECT_EQ(Text(::GetDlgItem(tip, 1044)), L"重新下载");
    EXPECT_EQ(Text(::GetDlgItem(tip, 1045)), L"删除任务");
}

TEST_F(FinishTest, NoMoreTipsWritesTheSettingAndNoFurtherTipShows) {
    ServeFile(L"tip-a.bin", 32 << 10);
    Request(Link(L"tip-a.bin"));
    HWND tip = nullptr;
    ASSERT_TRUE(WaitFor([&] { return (tip = Tip()) != nullptr; }, 15000));
    ::PostMessageW(tip, WM_COMMAND, MAKEWPARAM(1040, BN_CLICKED),
                   reinterpret_cast<LPARAM>(::GetDlgItem(tip, 1040)));
    EXPECT_TRUE(WaitFor([&] { return !::IsWindowVisible(tip); }, 2000));
    // Polled, because the program writes the file in its own time after the click.
    EXPECT_TRUE(WaitFor([&] { return Setting(L"CompleteTip") == L"0"; }, 2000)) << "CompleteTip=0";

    ServeFile(L"tip-b.bin", 32 << 10);
    Request(Link(L"tip-b.bin"));
    // The finished file shows that the download is over; the pause after it gives an unwanted tip
    // the time to appear.
    ASSERT_TRUE(WaitFor([&] { return Exists(downloads_ + L"tip-b.bin"); }, 15000));
    Pump(3000);
    EXPECT_FALSE(::IsWindowVisible(tip)) << "no tip while the setting is off";
}

TEST_F(FinishTest, PowerOffCountdownOnlyAfterTheLastDownloadAndCancelStopsIt) {
    ::WritePrivateProfileStringW(L"Downloader", L"CompleteTip", L"0", settings_.c_str());
    ServeFile(L"po-quick.bin", 32 << 10);
    ServeFile(L"po-retry.bin", 64 << 10);
    // 160 << 10 is 163840 bytes, which at 20000 bytes a second takes about 8.2 seconds, leaving
    // room for the other two to finish first.
    ServeFile(L"po-slow.bin", 160 << 10);
    // Started without a download, so that the power-off box can be ticked before anything is able
    // to finish.
    Start(L"");
    Pump(500);
    // Power-off on through the strip's box.
    StripMouse(WM_LBUTTONDOWN, 102, 15);
    StripMouse(WM_LBUTTONUP, 102, 15);
    Request(Link(L"po-slow.bin", L"rate=20000"));           // about eight seconds
    Request(Link(L"po-retry.bin", L"fail=2&key=po-retry")); // answered 503 twice first
    Request(Link(L"po-quick.bin"));
    ASSERT_TRUE(WaitFor([&] { return Exists(downloads_ + L"po-quick.bin"); }, 15000));
    ASSERT_TRUE(WaitFor([&] { return Exists(downloads_ + L"po-retry.bin"); }, 30000));
    // Without this the next check would prove nothing: a missing countdown only counts while a
    // download is left.
    EXPECT_FALSE(Exists(downloads_ + L"po-slow.bin")) << "the slow one still runs";
    // Finishes while another one runs: no countdown.
    Pump(2500);
    EXPECT_EQ(Countdown(), nullptr) << "a download is still running";
    HWND countdown = nullptr;
    ASSERT_TRUE(WaitFor([&] { return (countdown = Countdown()) != nullptr; }, 30000))
        << "the countdown after the last download";
    EXPECT_TRUE(Exists(downloads_ + L"po-slow.bin"));
    EXPECT_EQ(Text(countdown), L"翎速");
    EXPECT_EQ(Text(::GetDlgItem(countdown, IDCANCEL)), L"取消");
    ::PostMessageW(countdown, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED),
                   reinterpret_cast<LPARAM>(::GetDlgItem(countdown, IDCANCEL)));
    ASSERT_TRUE(WaitFor([&] { return !::IsWindow(countdown); }, 3000));
    // The flag was ticked and nothing is left to download, so a countdown that came back would
    // show within this pause.
    Pump(2500);
    EXPECT_EQ(Countdown(), nullptr) << "not again until another download finishes";
    EXPECT_TRUE(Window()) << "the computer stays on";
}

TEST_F(FinishTest, CountdownRunningOutPowersOffOnce) {
    // The system call is replaced inside Pelidrop by the probe: the real one would end every
    // process of this prefix (power_off_prefix_test.sh runs it, in a throw-away prefix).
    ::WritePrivateProfileStringW(L"Downloader", L"CompleteTip", L"0", settings_.c_str());
    const std::wstring record = bin_ + L"power_off_probe.txt";
    ::DeleteFileW(record.c_str());
    Start(L"");
    HMODULE dll = ::LoadLibraryW((bin_ + L"power_off_probe.dll").c_str());
    ASSERT_TRUE(dll);
    auto* proc =
        reinterpret_cast<HOOKPROC>(reinterpret_cast<void*>(::GetProcAddress(dll, "PowerOffProbeHook")));
    powerOffProbe_ =
        ::SetWindowsHookExW(WH_CALLWNDPROC, proc, dll, ::GetWindowThreadProcessId(Window(), nullptr));
    // The WM_NULL sent next is what sets the probe to work: this kind of hook runs on sent
    // messages, and its DLL enters the other process when the hook is first called there.
    ASSERT_TRUE(powerOffProbe_);
    ::SendMessageW(Window(), WM_NULL, 0, 0);
    // Nothing may be downloaded until this line is in the record, since from then on the exit call
    // is only written down.
    ASSERT_TRUE(WaitFor([&] { return ReadBytes(record) == "patched\n"; }, 5000))
        << "the probe must be in place before the countdown may run out";

    ServeFile(L"po-last.bin", 32 << 10);
    StripMouse(WM_LBUTTONDOWN, 102, 15);
    StripMouse(WM_LBUTTONUP, 102, 15);
    Request(Link(L"po-last.bin"));
    HWND countdown = nullptr;
    ASSERT_TRUE(WaitFor([&] { return (countdown = Countdown()) != nullptr; }, 15000));
    // Taken when the countdown is first seen, a little after it opened, so the measured time can
    // be slightly short. The unsigned difference stays right even if the tick count wraps in
    // between.
    const DWORD shown = ::GetTickCount();
    ASSERT_TRUE(WaitFor([&] { return !::IsWindow(countdown); }, 40000)) << "runs out by itself";
    const DWORD lasted = ::GetTickCount() - shown;
    EXPECT_GE(lasted, 29000u);
    EXPECT_LE(lasted, 36000u);
    Pump(500);
    // 13 is 1 (shut down) + 4 (force) + 8 (power off). The whole file is compared, so a second
    // call, given half a second to appear, would add a line and fail.
    EXPECT_EQ(ReadBytes(record), "patched\nExitWindowsEx 13 0\n") << "shut down + force + power off, once";
}

TEST_F(FinishTest, StripLooksAtItsRectangles) {
    Start(L"");
    ASSERT_TRUE(Strip());
    // Shown once the strip's own surface is on the screen (a busy machine paints late); its last
    // row is the frame's edge.
    ASSERT_TRUE(WaitFor(
        [&] {
            // This stretch lies between the power-off label and the menu button, where the strip
            // draws nothing blue; blue pixels mean that something else is still on the screen.
            return pdtest::CountBluish(StripArea(RECT{300, 5, 400, 28})) == 0;
        },
        10000))
        << "the strip is on the screen";
    const RECT s = StripRect();
    EXPECT_EQ(s.right - s.left, 595);
    EXPECT_EQ(s.bottom - s.top, 30);
    const RECT box{96, 9, 110, 21}, menu{595 - 75, 5, 595 - 8, 29};
    EXPECT_GT(pdtest::CountBluish(StripArea(RECT{12, 5, 74, 30})), 60) << "清空列表";
    EXPECT_GT(pdtest::CountBluish(StripArea(RECT{113, 5, 213, 30})), 100) << "下载完成后关机";
    EXPECT_GT(pdtest::CountBluish(StripArea(RECT{595 - 65, 5, 595 - 41, 30})), 25) << "菜单";

    // Filled in a fixed order, which the check after the loop relies on: 0 is normal, 1 hovered, 2
    // pressed, 3 checked.
    std::vector<std::vector<uint32_t>> looks;
    looks.push_back(StripArea(box)); // normal
    StripMouse(WM_MOUSEMOVE, 102, 15);
    looks.push_back(StripArea(box)); // hovered
    StripMouse(WM_LBUTTONDOWN, 102, 15);
    looks.push_back(StripArea(box)); // pressed
    StripMouse(WM_LBUTTONUP, 102, 15);
    // Moves the pointer off the box, so the last picture shows the tick without the hover look.
    StripMouse(WM_MOUSEMOVE, 300, 15);
    looks.push_back(StripArea(box)); // checked
    // Compares each pair once, six for the four looks, so no two states may be drawn alike.
    for (size_t i = 0; i < looks.size(); ++i)
        for (size_t j = i + 1; j < looks.size(); ++j)
            EXPECT_NE(looks[i], looks[j]) << "box looks " << i << " and " << j;
    EXPECT_GT(pdtest::CountBluish(looks[3]), pdtest::CountBluish(looks[0]) + 20) << "a ticked box is blue";

    const auto normal = StripArea(menu);
    StripMouse(WM_MOUSEMOVE, 595 - 40, 17);
    EXPECT_NE(StripArea(menu), normal) << "hovered menu button";
}

TEST_F(FinishTest, MainMenuEntriesShareThePowerOffFlagAndWriteTheTipSetting) {
    Start(L"");
    Pump(800);
    // Each line is an id and a text as the probe writes them; "-" stands for a separator. The
    // suffix covers greyed and checked alike, so the test can't tell the two apart.
    const std::vector<std::wstring> plain = {L"132 新建任务...",
                                             L"133 打开BT种子文件...",
                                             L"1003 -",
                                             L"1005 下载完成后关机",
                                             L"1008 下载完成后提示 (greyed or checked)",
                                             L"1003 -",
                                             L"1007 问题反馈",
                                             L"1003 -",
                                             L"1009 退出"};
    EXPECT_EQ(MainMenu(), plain) << "no CompleteTip key: shown checked";

    // A press that starts on the box and ends elsewhere flips nothing.
    StripMouse(WM_LBUTTONDOWN, 102, 15);
    StripMouse(WM_MOUSEMOVE, 300, 15);
    StripMouse(WM_LBUTTONUP, 300, 15);
    // Entry 3 is the power-off one and entry 4 the tip one, counted from 0 with the separators
    // included.
    EXPECT_EQ(MainMenu()[3], L"1005 下载完成后关机");
    StripMouse(WM_LBUTTONDOWN, 102, 15);
    StripMouse(WM_LBUTTONUP, 102, 15);
    EXPECT_EQ(MainMenu()[3], L"1005 下载完成后关机 (greyed or checked)") << "ticked through the box";

    ::SendMessageW(Strip(), WM_COMMAND, 1008, 0);
    // Can be read at once, without a wait, because SendMessageW returns only after the strip has
    // handled the command.
    EXPECT_EQ(Setting(L"CompleteTip"), L"0");
    EXPECT_EQ(MainMenu()[4], L"1008 下载完成后提示");
}

TEST_F(FinishTest, ExitEntryAsksFirstWhileATaskRuns) {
    // 4194304 bytes at 20000 a second last about 210 seconds, so the task is sure to be running
    // when the exit entry is chosen.
    ServeFile(L"exit-slow.bin", 4 << 20);
    Request(Link(L"exit-slow.bin", L"rate=20000"));
    Pump(1500);
    ::PostMessageW(Strip(), WM_COMMAND, 1009, 0);
    // The command was posted, not sent, as a send could block this test until the prompt is
    // answered, and the test itself has to answer it.
    HWND box = nullptr;
    ASSERT_TRUE(WaitFor([&] { return (box = Find(L"#32770", L"退出提示")) != nullptr; }, 5000))
        << "the prompt";
    ::PostMessageW(box, WM_COMMAND, MAKEWPARAM(1004, BN_CLICKED),
                   reinterpret_cast<LPARAM>(::GetDlgItem(box, 1004)));
    // The prompt must be gone before the window is checked, so that the answer has taken effect.
    ASSERT_TRUE(WaitFor([&] { return !::IsWindow(box); }, 3000));
    EXPECT_TRUE(Window()) << "取消 keeps the window";
}

} // namespace
