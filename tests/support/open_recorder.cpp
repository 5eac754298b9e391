// Stands in for the program a file type opens with: writes its first argument (UTF-8) to
// open_recorder.txt beside itself.
#include <windows.h>

#include <string>

// Without an argument the file is still created, but empty; 1 is returned when it cannot be
// created.
int wmain(int argc, wchar_t** argv) {
    wchar_t self[MAX_PATH] = {};
    ::GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring out = self;
    out = out.substr(0, out.find_last_of(L'\\') + 1) + L"open_recorder.txt";
    const std::wstring arg = argc > 1 ? argv[1] : L"";
    // This first call only measures: the length is passed explicitly, so no terminating NUL is
    // counted, and a single "é" gives 2 bytes.
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, arg.c_str(), static_cast<int>(arg.size()), nullptr, 0,
                                        nullptr, nullptr);
    std::string bytes(static_cast<size_t>(n), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, arg.c_str(), static_cast<int>(arg.size()), bytes.data(), n, nullptr,
                          nullptr);
    // CREATE_ALWAYS replaces an earlier run's file, and share mode 0 keeps others from opening it
    // until the handle is closed.
    HANDLE file =
        ::CreateFileW(out.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return 1;
    DWORD written = 0;
    ::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    ::CloseHandle(file);
    return 0;
}
