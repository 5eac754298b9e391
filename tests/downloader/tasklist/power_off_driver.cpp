// Runs inside a throw-away wine prefix only (power_off_prefix_test.sh): starts Pelidrop, asks its
// list for the power-off countdown, presses "立即执行" and waits. A real power-off ends every
// process of the prefix, this one included, before it gets to write "survived".
//   power_off_driver MARKER_FOLDER
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

// Writes the text as raw UTF-16 units with no byte order mark or terminator. With the default
// empty text the file has zero length, so its existence alone is the signal.
void Mark(const std::wstring& folder, const wchar_t* name, const std::wstring& text = L"") {
    const std::wstring path = folder + L"\\" + name;
    if (FILE* f = _wfopen(path.c_str(), L"wb")) {
        std::fwrite(text.data(), sizeof(wchar_t), text.size(), f);
        std::fclose(f);
    }
}

// Carried through the EnumWindows parameter: pid goes in, and found comes back when a window
// matches.
struct Query {
    DWORD pid;
    HWND found;
};

// Returning FALSE ends the enumeration at the first match and makes EnumWindows itself return
// zero, which wmain relies on.
BOOL CALLBACK FindCountdown(HWND window, LPARAM lp) {
    auto* q = reinterpret_cast<Query*>(lp);
    DWORD pid = 0;
    ::GetWindowThreadProcessId(window, &pid);
    wchar_t cls[16] = {}, text[32] = {};
    ::GetClassNameW(window, cls, 16);
    ::GetWindowTextW(::GetDlgItem(window, IDOK), text, 32);
    // Process, visibility and dialog class would also fit another dialog of the same program; the
    // caption of its OK button singles out the countdown. Both buffers start zeroed, so a window
    // without such a button compares as empty text.
    if (pid == q->pid && ::IsWindowVisible(window) && std::wstring(cls) == L"#32770" &&
        std::wstring(text) == L"立即执行") {
        q->found = window;
        return FALSE;
    }
    return TRUE;
}

// The last check comes after the last sleep: with ms = 250 it tests at about 0, 100 and 200, then
// once more at 300.
template <class F> bool WaitFor(F done, int ms) {
    for (int waited = 0; waited < ms; waited += 100) {
        if (done())
            return true;
        ::Sleep(100);
    }
    return done();
}

} // namespace

// The exit code names the stage that failed: 64 arguments, 65 start, 66 main window, 67 countdown.
// A 2 means the machine outlived the power-off.
int wmain(int argc, wchar_t** argv) {
    if (argc < 2)
        return 64;
    const std::wstring markers = argv[1];
    wchar_t self[MAX_PATH] = {};
    ::GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring bin = self;
    bin = bin.substr(0, bin.find_last_of(L'\\') + 1);
    const std::wstring exe = bin + L"Pelidrop.exe";
    // The child inherits this environment, so the variable must be set before CreateProcessW.
    const std::wstring store = markers + L"\\store";
    ::CreateDirectoryW(store.c_str(), nullptr);
    ::SetEnvironmentVariableW(L"HAULCORE_DATA_DIR", store.c_str());

    // CreateProcessW may write into its command line, so it needs a mutable buffer.
    std::wstring commandLine = L"\"" + exe + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!::CreateProcessW(exe.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, bin.c_str(),
                          &startup, &process))
        return 65;
    ::CloseHandle(process.hThread);
    HWND main = nullptr;
    if (!WaitFor([&] { return (main = ::FindWindowW(nullptr, L"翎速")) && ::IsWindowVisible(main); }, 30000))
        return 66;
    ::Sleep(500);
    ::PostMessageW(::GetDlgItem(main, 1000), WM_USER + 114, 0, 0); // WM_PD_POWER_OFF_DIALOG
    Query q{process.dwProcessId, nullptr};
    // EnumWindows also returns zero when it fails, so q.found is tested as well.
    if (!WaitFor([&] { return !::EnumWindows(FindCountdown, reinterpret_cast<LPARAM>(&q)) && q.found; },
                 10000))
        return 67;
    // Must be written before the button is pressed, since this process may end right after.
    // "countdown" without "survived" then tells a real power-off from a dialog that never came.
    Mark(markers, L"countdown");
    ::PostMessageW(q.found, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
                   reinterpret_cast<LPARAM>(::GetDlgItem(q.found, IDOK)));
    ::Sleep(20000);
    // Still here: nothing was powered off.
    Mark(markers, L"survived");
    ::TerminateProcess(process.hProcess, 0);
    ::CloseHandle(process.hProcess);
    return 2;
}
