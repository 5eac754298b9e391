// Folders of a test's own under the temporary folder, and their removal: what a test writes
// (task stores, downloads, records) does not stay behind in the user's profile.
#pragma once
#include <windows.h>

#include <string>

namespace pdtest {

// A new folder "<temp>\<tag>-<process>-<counter>\" (with the trailing backslash).
inline std::wstring MakeTempFolder(const std::wstring& tag) {
    wchar_t base[MAX_PATH];
    ::GetTempPathW(MAX_PATH, base);
    LARGE_INTEGER stamp{};
    ::QueryPerformanceCounter(&stamp);
    std::wstring dir = std::wstring(base) + L"pd-" + tag + L"-" + std::to_wstring(::GetCurrentProcessId()) +
                       L"-" + std::to_wstring(stamp.QuadPart) + L"\\";
    ::CreateDirectoryW(dir.c_str(), nullptr);
    return dir;
}

// Deletes a folder (given with its trailing backslash) and everything in it.
inline void RemoveTree(const std::wstring& dir) {
    if (dir.size() < 4 || dir.back() != L'\\')
        return;
    WIN32_FIND_DATAW fd;
    HANDLE h = ::FindFirstFileW((dir + L"*").c_str(), &fd);
    if (h != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring name = fd.cFileName;
            if (name == L"." || name == L"..")
                continue;
            if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                RemoveTree(dir + name + L"\\");
            else
                ::DeleteFileW((dir + name).c_str());
        } while (::FindNextFileW(h, &fd));
        ::FindClose(h);
    }
    ::RemoveDirectoryW(dir.c_str());
}

} // namespace pdtest
