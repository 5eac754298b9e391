// Stands in for a web browser: writes the argument it was started with (UTF-8) into the file
// named by PD_URL_RECORD, so that tests can see what a real browser would have been given.
#include <windows.h>

#include <cstdio>
#include <string>

#include "common/text.h"

int wmain(int argc, wchar_t** argv) {
    wchar_t target[MAX_PATH];
    if (!::GetEnvironmentVariableW(L"PD_URL_RECORD", target, MAX_PATH))
        return 2;
    std::wstring record = std::to_wstring(argc - 1) + L"\n";
    for (int i = 1; i < argc; ++i)
        record += std::wstring(argv[i]) + L"\n";
    const std::string utf8 = om::utf16_to_utf8(om::to_u16(record));
    // Written under another name first: the test must never read half a record.
    const std::wstring temp = std::wstring(target) + L".part";
    FILE* f = _wfopen(temp.c_str(), L"wb");
    if (!f)
        return 3;
    std::fwrite(utf8.data(), 1, utf8.size(), f);
    std::fclose(f);
    return ::MoveFileExW(temp.c_str(), target, MOVEFILE_REPLACE_EXISTING) ? 0 : 4;
}
