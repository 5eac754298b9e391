// The browser's side of Pelidrop: fill the hand-off blocks, keep them alive while Pelidrop needs
// them (a block lives only while some process holds it), start Pelidrop with a verb and report
// its exit code; and a few probes of the running window for tests and the demo.
#include "tools/browser-sim/commands.h"

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "common/share_memory.h"
#include "downloader/shell/handoff.h"
#include "toolkit/handles.h"

namespace {

using om::win32::multiprocess::share_memory;

// RunningWindow searches by this text alone. FindWindowW compares the whole title, so a title with
// anything added to it is not found.
constexpr wchar_t kTitle[] = L"翎速";

// Written to stderr, so that stdout carries results only. Callers use the comma operator: "return
// Usage(), 2" prints this and then returns 2.
void Usage() {
    std::fputs(
        "pelidrop commands:\n"
        "  pelidrop-run --exe PATH [--verb TEXT] [--set KEY=VALUE]... [--single-file FILE]\n"
        "               [--batch LINK|SIZE|NAME]... [--batch-file FILE] [--no-wait] [--hold-ms N]\n"
        "               [--dump-batch]\n"
        "      fills the blocks (KEY is a key of the single-task block, written as given, so\n"
        "      unknown or wrongly cased keys can be tried), starts PATH with TEXT as its whole\n"
        "      command line and prints \"exit N\" (then holds the blocks --hold-ms N ms more when given).\n"
        "      --no-wait: waits only until the main window is visible or the program ended, then\n"
        "      holds the blocks N ms more (default 1000).\n"
        "      --dump-batch: prints the batch block afterwards, one \"entry LINK|SIZE|NAME\" a line,\n"
        "      and a digest of its whole data area before the start and afterwards.\n"
        "  pelidrop-window            prints \"window HWND visible V rect L T R B client W H\" of the\n"
        "                             running main window\n"
        "  pelidrop-mutex             prints \"mutex held\" while an instance holds KVMutex, else\n"
        "                             \"mutex free\"\n"
        "  pelidrop-send MSG [W [L]]  sends a message to it and prints \"result R\"\n"
        "  pelidrop-post MSG [W [L]]  posts a message to it\n"
        "  pelidrop-dialog TITLE [--check ID] [--click ID] [--enabled ID] [--rows ID] [--text ID]\n"
        "                 [--set-text ID TEXT] [--row-click ROW] [--row-hover ROW] [--row-press ROW]\n"
        "                 [--row-release ROW] [--row-pixel ROW] [--sleep MS]\n"
        "                             prints the visible controls of a dialog with that title, one\n"
        "                             \"ID TEXT\" a line, then, in order: ticks or clicks the given\n"
        "                             controls, prints \"enabled ID 0|1\", \"rows ID N\" (list view) or\n"
        "                             \"text ID TEXT\" (asked of the control),\n"
        "                             sets a text, moves the pointer over the check box of row ROW of\n"
        "                             the dialog's list view and clicks, presses or releases the left\n"
        "                             button there (real input), or prints \"pixel ROW R G B\", the\n"
        "                             screen's colour inside that check box\n",
        stderr);
}

// Converts in two passes: the first call only measures, the second fills a string of that size.
// The length is passed explicitly, so no terminator is counted; empty text or a failed conversion
// gives an empty string.
std::string Utf8(std::wstring_view text) {
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                        nullptr, nullptr);
    std::string out(static_cast<size_t>(n > 0 ? n : 0), '\0');
    if (n > 0)
        ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr,
                              nullptr);
    return out;
}

// Copies unit by unit. wchar_t has 16 bits on Windows, so surrogate pairs pass through unchanged,
// here and in Wide.
std::u16string U16(std::wstring_view text) {
    return std::u16string(text.begin(), text.end());
}
std::wstring Wide(std::u16string_view text) {
    return std::wstring(text.begin(), text.end());
}

// False only when the file cannot be opened. An empty file gives true and no bytes, which
// RunPelidrop refuses for the single-task block but accepts for the batch block, where it leaves
// the area all zero.
bool ReadFileBytes(const wchar_t* path, std::vector<std::byte>& bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::vector<char> raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    bytes.assign(reinterpret_cast<const std::byte*>(raw.data()),
                 reinterpret_cast<const std::byte*>(raw.data()) + raw.size());
    return true;
}

// Creates (or attaches to) the block, writes the area at its start, and keeps it open.
std::unique_ptr<share_memory> FillBlock(const char* name, std::uint32_t size,
                                        const std::vector<std::byte>& area) {
    auto block = std::make_unique<share_memory>();
    if (!block->open(name, size, false, false))
        return nullptr;
    void* data = block->lock(INFINITE);
    if (!data)
        return nullptr;
    // Both the clearing and the copy stay within the smaller of the block's real size and the size
    // asked for. Clearing first keeps the tail of an earlier, longer request from showing behind a
    // shorter one: with 100 bytes of room and an area of 30, 70 zero bytes follow. An area longer
    // than the room is cut.
    const size_t room = std::min<size_t>(block->size(), size);
    std::memset(data, 0, room);
    std::memcpy(data, area.data(), std::min(room, area.size()));
    block->unlock();
    return block;
}

// The class is left open (null), so the title alone decides which top-level window is taken.
HWND RunningWindow() {
    return ::FindWindowW(nullptr, kTitle);
}

// FNV-1a over the whole data area of a block, to tell whether a program rewrote it.
unsigned long long AreaDigest(share_memory& block) {
    unsigned long long hash = 14695981039346656037ull;
    const auto* data = static_cast<const unsigned char*>(block.lock(INFINITE));
    // A digest of 0 therefore means that the block could not be locked. The function takes the
    // lock itself, so callers call it without holding it.
    if (!data)
        return 0;
    for (size_t i = 0; i < block.size(); ++i)
        hash = (hash ^ data[i]) * 1099511628211ull;
    block.unlock();
    return hash;
}

// Works in a fixed order: read the options, fill the blocks, start the program, wait, then dump.
// Returns 2 for bad arguments or input, 3 when a block or the process cannot be set up, otherwise
// 0. The exit code of the started program is only printed, never returned.
int RunPelidrop(int argc, wchar_t** argv) {
    std::wstring exe, verb;
    bool wait = true, dumpBatch = false;
    DWORD holdMs = 1000;
    bool holdGiven = false;
    std::vector<std::pair<std::u16string, std::u16string>> pairs;
    std::vector<pd::BatchEntry> batch;
    std::vector<std::byte> singleRaw, batchRaw;
    bool haveSingleRaw = false, haveBatchRaw = false;
    for (int i = 1; i < argc; ++i) {
        const std::wstring arg = argv[i];
        // An option that needs a value but stands last matches none of the branches below and ends
        // in the usage text.
        const bool hasValue = i + 1 < argc;
        if (arg == L"--exe" && hasValue) {
            exe = argv[++i];
        } else if (arg == L"--verb" && hasValue) {
            verb = argv[++i];
        } else if (arg == L"--set" && hasValue) {
            const std::wstring kv = argv[++i];
            // Splits at the first equals sign, so the value may contain more of them: "k=a=b"
            // gives the key "k" and the value "a=b".
            const size_t eq = kv.find(L'=');
            if (eq == std::wstring::npos)
                return Usage(), 2;
            pairs.emplace_back(U16(kv.substr(0, eq)), U16(kv.substr(eq + 1)));
        } else if (arg == L"--batch" && hasValue) {
            const std::wstring entry = argv[++i];
            // The first and the last bar delimit the size. In "L|12|N" they are at 1 and 4, so the
            // size is the 2 characters from position 2. With a single bar both searches find the
            // same one, and the entry is refused. Bars beyond two fall into the size text, where
            // _wtoi64 stops at them.
            const size_t a = entry.find(L'|'), b = entry.rfind(L'|');
            if (a == std::wstring::npos || a == b)
                return Usage(), 2;
            batch.push_back({U16(entry.substr(0, a)), _wtoi64(entry.substr(a + 1, b - a - 1).c_str()),
                             U16(entry.substr(b + 1))});
        } else if (arg == L"--single-file" && hasValue) {
            haveSingleRaw = ReadFileBytes(argv[++i], singleRaw);
            if (!haveSingleRaw)
                return std::fputs("cannot read the single-task file\n", stderr), 2;
        } else if (arg == L"--batch-file" && hasValue) {
            haveBatchRaw = ReadFileBytes(argv[++i], batchRaw);
            if (!haveBatchRaw)
                return std::fputs("cannot read the batch file\n", stderr), 2;
        } else if (arg == L"--no-wait") {
            wait = false;
        } else if (arg == L"--hold-ms" && hasValue) {
            // Text that is no number gives 0. A value of -1 becomes INFINITE, so the blocks are
            // then held until the simulator is ended.
            holdMs = static_cast<DWORD>(_wtoi(argv[++i]));
            // Remembered separately because the default of 1000 ms applies only with --no-wait;
            // after a normal wait the blocks are held longer only on request.
            holdGiven = true;
        } else if (arg == L"--dump-batch") {
            dumpBatch = true;
        } else {
            return Usage(), 2;
        }
    }
    if (exe.empty())
        return Usage(), 2;

    // Owns the open blocks until the function returns, which covers the start, the wait and the
    // dump. The early returns release them too.
    std::vector<std::unique_ptr<share_memory>> held;
    if (haveSingleRaw || !pairs.empty()) {
        // A file takes precedence over --set pairs and is written byte for byte, without encoding,
        // so malformed areas can be tried as well.
        std::vector<std::byte> area = haveSingleRaw ? singleRaw : pd::EncodeSingleTaskPairs(pairs);
        // Stops here before any block is created, also when --single-file named an empty file.
        if (area.empty())
            return std::fputs("the request does not fit the block\n", stderr), 2;
        auto block = FillBlock(pd::kSingleTaskBlockName, pd::kSingleTaskDataSize, area);
        if (!block)
            return std::fputs("cannot fill the single-task block\n", stderr), 3;
        held.push_back(std::move(block));
    }
    // --dump-batch alone is enough to create the block, from an empty list. That keeps a rule the
    // dump relies on: with dumpBatch set, the batch block exists and is the last element of held.
    if (haveBatchRaw || !batch.empty() || dumpBatch) {
        std::vector<std::byte> area = haveBatchRaw ? batchRaw : pd::EncodeBatch(batch);
        auto block = FillBlock(pd::kBatchBlockName, pd::kBatchDataSize, area);
        if (!block)
            return std::fputs("cannot fill the batch block\n", stderr), 3;
        held.push_back(std::move(block));
        // Taken before the program starts, as the baseline for digest-after: equal values mean
        // that the data area was left as it was filled.
        if (dumpBatch)
            std::printf("batch digest-before %016llx\n", AreaDigest(*held.back()));
    }

    // The quotes keep a path with spaces together as the first argument; the verb follows as
    // typed, without quoting. The string must be writable, because CreateProcessW may modify the
    // command line buffer it is given.
    std::wstring commandLine = L"\"" + exe + L"\"";
    if (!verb.empty())
        commandLine += L" " + verb;
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    if (!::CreateProcessW(exe.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                          &startup, &process)) {
        std::fprintf(stderr, "cannot start %ls (error %lu)\n", exe.c_str(), ::GetLastError());
        return 3;
    }
    // Both handles are owned from here on. The process handle is needed for the waits and the exit
    // code, the thread handle only has to be closed.
    tk::UniqueHandle thread(process.hThread), child(process.hProcess);
    std::printf("pid %lu\n", process.dwProcessId);
    // Output to a pipe is buffered, so without the flush a test would not see the pid until long
    // after the wait began.
    std::fflush(stdout);

    int result = 0;
    if (wait) {
        ::WaitForSingleObject(child.get(), INFINITE);
        DWORD code = 0;
        ::GetExitCodeProcess(child.get(), &code);
        // Printed as signed: a program that ends with 0xFFFFFFFF shows as "exit -1".
        std::printf("exit %d\n", static_cast<int>(code));
        std::fflush(stdout);
        if (holdGiven)
            ::Sleep(holdMs); // as the browser, which keeps its blocks after the program ended
    } else {
        // A first instance reads its request before it shows the window.
        for (;;) {
            HWND window = RunningWindow();
            if (window && ::IsWindowVisible(window))
                break;
            // The wait is also the polling interval: the window is looked for about every 50 ms,
            // and a program that ends without showing one leaves the loop at once instead of
            // keeping it running forever.
            if (::WaitForSingleObject(child.get(), 50) == WAIT_OBJECT_0) {
                DWORD code = 0;
                ::GetExitCodeProcess(child.get(), &code);
                std::printf("exit %d\n", static_cast<int>(code));
                break;
            }
        }
        ::Sleep(holdMs);
    }
    // Closes the process handles only; the blocks in held stay open for the dump below.
    child.reset();
    thread.reset();

    if (dumpBatch) {
        share_memory& block = *held.back();
        const void* data = block.lock(INFINITE);
        if (data) {
            // Copies the area while the lock is held and then releases it, so that decoding and
            // printing do not block other users, and AreaDigest can take the lock again.
            std::vector<std::byte> copy(static_cast<const std::byte*>(data),
                                        static_cast<const std::byte*>(data) +
                                            std::min<size_t>(block.size(), pd::kBatchDataSize));
            block.unlock();
            std::uint32_t total = 0;
            // Copied rather than read through a cast pointer, since a byte vector is not a
            // std::uint32_t object. The value is printed as stored, apart from the entries that
            // DecodeBatch yields.
            std::memcpy(&total, copy.data(), 4);
            std::printf("batch T %u\n", total);
            std::printf("batch digest-after %016llx\n", AreaDigest(block));
            for (const pd::BatchEntry& entry : pd::DecodeBatch(copy))
                std::printf("entry %s|%lld|%s\n", Utf8(Wide(entry.link)).c_str(),
                            static_cast<long long>(entry.size), Utf8(Wide(entry.name)).c_str());
        }
    }
    std::fflush(stdout);
    return result;
}

int WindowInfo() {
    HWND window = RunningWindow();
    if (!window) {
        std::puts("no window");
        return 1;
    }
    RECT rect{}, client{};
    ::GetWindowRect(window, &rect);
    ::GetClientRect(window, &client);
    // The window rectangle is in screen coordinates. The client rectangle starts at 0, 0, so its
    // right and bottom are already the width and height.
    std::printf("window %p visible %d rect %ld %ld %ld %ld client %ld %ld\n", static_cast<void*>(window),
                ::IsWindowVisible(window) ? 1 : 0, rect.left, rect.top, rect.right, rect.bottom, client.right,
                client.bottom);
    return 0;
}

int MutexInfo() {
    // Opens and never creates, so that the probe does not bring the mutex into being itself.
    // "Held" means that the named object exists, that is, some process has a handle to it; whether
    // a thread owns it is not asked.
    tk::UniqueHandle mutex(::OpenMutexW(SYNCHRONIZE, FALSE, L"KVMutex"));
    std::puts(mutex ? "mutex held" : "mutex free");
    std::fflush(stdout);
    return 0;
}

// Shared by both commands: sending waits until the window has processed the message and prints its
// result, posting returns at once and prints nothing.
int SendOrPost(int argc, wchar_t** argv, bool send) {
    if (argc < 2)
        return Usage(), 2;
    HWND window = RunningWindow();
    if (!window) {
        std::puts("no window");
        return 1;
    }
    // Numbers are read as decimal: WM_CLOSE is given as 16, while "0x10" would be read as 0.
    // Parameters left out are 0.
    const UINT message = static_cast<UINT>(_wtoi(argv[1]));
    const WPARAM wp = argc > 2 ? static_cast<WPARAM>(_wtoi64(argv[2])) : 0;
    const LPARAM lp = argc > 3 ? static_cast<LPARAM>(_wtoi64(argv[3])) : 0;
    if (send)
        std::printf("result %lld\n", static_cast<long long>(::SendMessageW(window, message, wp, lp)));
    else
        ::PostMessageW(window, message, wp, lp);
    std::fflush(stdout);
    return 0;
}

// The screen point inside the check box of a batch list's row: rows of 24 pixels under the
// header, the box at (6, 3)-(21, 18) of its row, the point off the tick.
bool RowCheckPoint(HWND dialog, int row, POINT& pt) {
    HWND list = ::FindWindowExW(dialog, nullptr, L"SysListView32", nullptr);
    if (!list)
        return false;
    // Stays zero when the list has no header; the rows then start at the top of the client area.
    RECT header{};
    HWND headerWindow = reinterpret_cast<HWND>(::SendMessageW(list, 0x101F /* LVM_GETHEADER */, 0, 0));
    if (headerWindow)
        ::GetWindowRect(headerWindow, &header);
    // For row 2 under a header 20 pixels high this gives x = 15 and y = 20 + 48 + 13 = 81, in the
    // list's client area, which ClientToScreen then converts. Row 0 is the place right below the
    // header, whatever the scroll position.
    pt = {6 + 9, (header.bottom - header.top) + row * 24 + 3 + 10};
    return ::ClientToScreen(list, &pt) != FALSE;
}

// Without a move flag the event happens where the pointer is, so the caller has to place the
// pointer first.
void Button(DWORD flags) {
    INPUT input{};
    input.type = INPUT_MOUSE;
    input.mi.dwFlags = flags;
    ::SendInput(1, &input, sizeof(input));
}

// The --row-* options: real pointer input at a row's check box. False for any other option.
bool RowAction(HWND dialog, const wchar_t* option, int row) {
    // The order matters: the code below tests the index, 0 click, 1 hover, 2 press, 3 release, 4
    // pixel. A new option goes at the end, and the loop bound of 5 grows with it.
    static const wchar_t* const kOptions[] = {L"--row-click", L"--row-hover", L"--row-press",
                                              L"--row-release", L"--row-pixel"};
    int which = -1;
    for (int k = 0; k < 5; ++k) {
        if (std::wcscmp(option, kOptions[k]) == 0)
            which = k;
    }
    if (which < 0)
        return false;
    POINT pt{};
    // Still returns true: the option was recognised, and false would make DialogProbe try it as
    // one of its own.
    if (!RowCheckPoint(dialog, row, pt)) {
        std::puts("no list");
        return true;
    }
    // Handled before the pointer is moved, so that reading the colour does not itself put the row
    // into a hover state. The screen is read, so a window lying over the list would supply the
    // colour.
    if (which == 4) {
        HDC screen = ::GetDC(nullptr);
        const COLORREF colour = ::GetPixel(screen, pt.x, pt.y);
        ::ReleaseDC(nullptr, screen);
        std::printf("pixel %d %d %d %d\n", row, GetRValue(colour), GetGValue(colour), GetBValue(colour));
        return true;
    }
    // A release leaves the pointer where it is, so a press on one row, a hover over another and
    // then a release make up a drag.
    if (which != 3) {
        // Two steps, so that the list sees the pointer move onto the box.
        ::SetCursorPos(pt.x + 1, pt.y + 1);
        ::Sleep(100);
        ::SetCursorPos(pt.x, pt.y);
        ::Sleep(200);
    }
    // A click is down, 100 ms, up. A press sends only the down half, and the button stays down for
    // the whole system until a later --row-release.
    if (which == 0 || which == 2)
        Button(MOUSEEVENTF_LEFTDOWN);
    if (which == 0)
        ::Sleep(100);
    if (which == 0 || which == 3)
        Button(MOUSEEVENTF_LEFTUP);
    ::Sleep(300);
    return true;
}

// Texts of a dialog found by its title (message boxes of the program, for tests), and an
// optional click on one of its buttons.
int DialogProbe(int argc, wchar_t** argv) {
    if (argc < 2)
        return Usage(), 2;
    // Found only once shown: during its initialisation the box is not complete.
    HWND dialog = nullptr;
    // Tries 150 times, 100 ms apart, so it gives up after about 15 seconds. A dialog that exists
    // but is still hidden is set back to null, which keeps the loop going. #32770 is the system's
    // window class for dialogs.
    for (int attempt = 0; attempt < 150 && !dialog; ++attempt) {
        dialog = ::FindWindowW(L"#32770", argv[1]);
        if (!dialog || !::IsWindowVisible(dialog)) {
            dialog = nullptr;
            ::Sleep(100);
        }
    }
    if (!dialog) {
        std::puts("no dialog");
        return 1;
    }
    ::Sleep(200);
    for (HWND child = ::GetWindow(dialog, GW_CHILD); child; child = ::GetWindow(child, GW_HWNDNEXT)) {
        // Tests the control's own style bit; IsWindowVisible would also depend on the windows
        // above it.
        if (!(::GetWindowLongPtrW(child, GWL_STYLE) & WS_VISIBLE))
            continue;
        wchar_t text[512] = {};
        ::GetWindowTextW(child, text, 512);
        // Narrowed to 16 signed bits, so that the common static control id 0xFFFF prints as -1.
        const int id = static_cast<short>(::GetWindowLongPtrW(child, GWLP_ID));
        std::printf("%d %s\n", id, Utf8(text).c_str());
    }
    // Each step takes an option and its number; an option left without a number at the end is
    // ignored, and so is an unknown pair. The steps run in the order given, so an action can be
    // followed by a query of its effect. --check sets the tick without a click notification to the
    // dialog, unlike --click.
    for (int i = 2; i + 1 < argc; i += 2) {
        // Holds a control id, a row or a number of milliseconds, depending on the option.
        const int id = _wtoi(argv[i + 1]);
        if (RowAction(dialog, argv[i], id))
            continue;
        if (std::wcscmp(argv[i], L"--text") == 0) {
            // Asked of the control itself: an edit box's text is not its window title.
            wchar_t text[1024] = {};
            ::SendMessageW(::GetDlgItem(dialog, id), WM_GETTEXT, 1024, reinterpret_cast<LPARAM>(text));
            std::printf("text %d %s\n", id, Utf8(text).c_str());
        } else if (std::wcscmp(argv[i], L"--enabled") == 0) {
            std::printf("enabled %d %d\n", id, ::IsWindowEnabled(::GetDlgItem(dialog, id)) ? 1 : 0);
        } else if (std::wcscmp(argv[i], L"--rows") == 0) {
            std::printf("rows %d %d\n", id,
                        static_cast<int>(::SendMessageW(::GetDlgItem(dialog, id), 0x1004, 0, 0)));
        } else if (std::wcscmp(argv[i], L"--sleep") == 0) {
            ::Sleep(static_cast<DWORD>(id));
        } else if (std::wcscmp(argv[i], L"--set-text") == 0 && i + 2 < argc) {
            ::SendMessageW(::GetDlgItem(dialog, id), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(argv[i + 2]));
            // This option has two values, so one more argument is skipped: with --set-text at
            // index 2, the id is at 3, the text at 4, and the next option is read at 5.
            ++i;
        } else if (std::wcscmp(argv[i], L"--check") == 0) {
            ::SendMessageW(::GetDlgItem(dialog, id), BM_SETCHECK, BST_CHECKED, 0);
        } else if (std::wcscmp(argv[i], L"--click") == 0) {
            // Posted: the dialog's owner may be waiting in a modal loop of its own.
            ::PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
                           reinterpret_cast<LPARAM>(::GetDlgItem(dialog, id)));
            // Printed once the message is posted; the dialog may not have handled it yet. A
            // --sleep after it gives the dialog time.
            std::printf("click %d\n", id);
        }
    }
    std::fflush(stdout);
    return 0;
}

} // namespace

// argv[0] must be the command name, as main passes the arguments without the program's own; the
// handlers therefore find their first argument at argv[1].
int RunPelidropCommand(int argc, wchar_t** argv) {
    const std::wstring command = argv[0];
    if (command == L"pelidrop-run")
        return RunPelidrop(argc, argv);
    if (command == L"pelidrop-window")
        return WindowInfo();
    if (command == L"pelidrop-mutex")
        return MutexInfo();
    if (command == L"pelidrop-send")
        return SendOrPost(argc, argv, true);
    if (command == L"pelidrop-post")
        return SendOrPost(argc, argv, false);
    if (command == L"pelidrop-dialog")
        return DialogProbe(argc, argv);
    if (command == L"pelidrop-help")
        return Usage(), 0;
    // Reserved for a name that is not in this set; the handlers return 0 to 3, so main cannot
    // mistake a failed command for an unknown one.
    return -1;
}
