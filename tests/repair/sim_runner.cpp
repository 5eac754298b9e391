/*
 * Starts browser-sim.exe from the running executable's own folder with its standard output on a
 * pipe, and turns that output into lines. A reader thread drains the pipe and hands on complete
 * lines while the calling thread waits for the process. Once both have ended, the whole text is
 * split again into the result that the lookups search.
 */
#include "tests/repair/sim_runner.h"

#include <thread>

#include "toolkit/handles.h"

bool SimRun::Has(const std::string& line) const {
    for (const auto& l : lines)
        if (l == line)
            return true;
    return false;
}

std::vector<std::string> SimRun::With(const std::string& prefix) const {
    std::vector<std::string> found;
    // rfind from position 0 can match only at the line's start, so an empty prefix returns the
    // whole list.
    for (const auto& l : lines)
        if (l.rfind(prefix, 0) == 0)
            found.push_back(l);
    return found;
}

std::string SimRun::All() const {
    std::string all;
    for (const auto& l : lines)
        all += l + "\n";
    return all;
}

SimRun RunPixmendSession(const std::vector<std::wstring>& steps, DWORD timeoutMs,
                         const std::function<void(const std::string&)>& onLine) {
    SimRun run;
    wchar_t path[MAX_PATH];
    std::wstring exe(path, ::GetModuleFileNameW(nullptr, path, MAX_PATH));
    exe = exe.substr(0, exe.find_last_of(L'\\') + 1) + L"browser-sim.exe";
    std::wstring cmd = L"\"" + exe + L"\" pixmend";
    for (const auto& s : steps)
        cmd += L" \"" + s + L"\"";

    // Makes both pipe ends inheritable; the read end is taken out again below, so the child
    // inherits just the end it writes to.
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    tk::UniqueHandle readEnd, writeEnd;
    if (!::CreatePipe(readEnd.put(), writeEnd.put(), &sa, 0))
        return run;
    ::SetHandleInformation(readEnd.get(), HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = writeEnd.get();
    si.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
    si.hStdInput = nullptr;
    PROCESS_INFORMATION pi{};
    const BOOL started =
        ::CreateProcessW(exe.c_str(), cmd.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi);
    writeEnd.reset(); // the child holds the only write end: reading ends when it does
    if (!started)
        return run;
    tk::UniqueHandle process(pi.hProcess), thread(pi.hThread);
    std::string output;
    std::thread reader([&] {
        char buf[4096];
        DWORD n;
        std::size_t seen = 0;
        while (::ReadFile(readEnd.get(), buf, sizeof buf, &n, nullptr) && n) {
            output.append(buf, n);
            // seen marks the start of the unfinished line, so a line split over two reads is
            // passed on once its newline arrives: after "ab\ncd" it is 3.
            for (std::size_t end; onLine && (end = output.find('\n', seen)) != std::string::npos;
                 seen = end + 1) {
                std::string line = output.substr(seen, end - seen);
                if (!line.empty() && line.back() == '\r')
                    line.pop_back();
                onLine(line);
            }
        }
    });
    // A session past its time limit is ended with exit code 1, and what it printed until then is
    // kept.
    if (::WaitForSingleObject(process.get(), timeoutMs) != WAIT_OBJECT_0)
        ::TerminateProcess(process.get(), 1);
    ::WaitForSingleObject(process.get(), INFINITE);
    ::GetExitCodeProcess(process.get(), &run.exitCode);
    // The reader appends to output until this join, so splitting must come after it.
    reader.join();

    std::size_t start = 0;
    while (start < output.size()) {
        std::size_t end = output.find('\n', start);
        // Last text without a newline still counts as a line, though onLine never gets it.
        if (end == std::string::npos)
            end = output.size();
        std::string line = output.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        run.lines.push_back(line);
        start = end + 1;
    }
    return run;
}
