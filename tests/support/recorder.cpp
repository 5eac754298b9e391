// Stands in for a program that another one starts (the browser, a file type's handler, Explorer):
// records how it was started, then ends. The record goes to the file named by PD_RECORD when that
// is set, else to "<own name>.txt" beside itself, so a copy under another name records under that
// name. The record (UTF-8, one item a line): the whole command line, then each argument.
#include <windows.h>

#include <cstdio>
#include <string>

#include "common/text.h"

int wmain(int argc, wchar_t** argv) {
    wchar_t target[MAX_PATH];
    DWORD n = ::GetEnvironmentVariableW(L"PD_RECORD", target, MAX_PATH);
    std::wstring record;
    if (n > 0 && n < MAX_PATH) {
        record.assign(target, n);
    } else {
        n = ::GetModuleFileNameW(nullptr, target, MAX_PATH);
        if (n == 0 || n >= MAX_PATH)
            return 2;
        record.assign(target, n);
        record = record.substr(0, record.find_last_of(L'.')) + L".txt";
    }
    std::wstring text = std::wstring(::GetCommandLineW()) + L"\n";
    for (int i = 1; i < argc; ++i)
        text += std::wstring(argv[i]) + L"\n";
    const std::string utf8 = om::utf16_to_utf8(om::to_u16(text));
    // Written under another name first: the test must never read half a record.
    const std::wstring temp = record + L".part";
    FILE* f = _wfopen(temp.c_str(), L"wb");
    if (!f)
        return 3;
    std::fwrite(utf8.data(), 1, utf8.size(), f);
    std::fclose(f);
    return ::MoveFileExW(temp.c_str(), record.c_str(), MOVEFILE_REPLACE_EXISTING) ? 0 : 4;
}
