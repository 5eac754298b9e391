#include "components/tessary/fetch_cache_win.h"

#include <windows.h>
#include <shlobj.h>

#include <cstdio>

namespace tessary {
namespace {

// Files older than this are removed from the cache when a manager starts; the browser has long
// shown or dropped them by then. Partial files are left alone for a while, another process may
// be writing them.
constexpr uint64_t kKeepFinished = 7ull * 24 * 3600 * 10000000; // in 100 ns units
constexpr uint64_t kKeepPartial = 24ull * 3600 * 10000000;

uint64_t Ticks(const FILETIME& time) {
    return (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

bool IsPartial(const std::wstring& name) {
    return name.size() > 5 && name.compare(name.size() - 5, 5, L".part") == 0;
}

struct PruneJob {
    const std::wstring& own;
    const std::function<bool()>& stopping;
    uint64_t now;
};

// Old files of the folder, and with descend the folders of other managers in it.
void PruneFolder(const PruneJob& job, const std::wstring& folder, bool descend) {
    WIN32_FIND_DATAW found;
    HANDLE find = ::FindFirstFileExW((folder + L"*").c_str(), FindExInfoBasic, &found, FindExSearchNameMatch,
                                     nullptr, 0);
    if (find == INVALID_HANDLE_VALUE)
        return;
    do {
        const std::wstring name = found.cFileName;
        const uint64_t written = Ticks(found.ftLastWriteTime);
        const bool old = job.now > written && job.now - written > kKeepPartial;
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            if (descend && name != L"." && name != L".." && folder + name + L"\\" != job.own) {
                PruneFolder(job, folder + name + L"\\", false);
                // Only an empty folder untouched for a day: a manager just started may own it.
                if (old)
                    ::RemoveDirectoryW((folder + name).c_str());
            }
            continue;
        }
        if (job.now > written && job.now - written > (IsPartial(name) ? kKeepPartial : kKeepFinished))
            ::DeleteFileW((folder + name).c_str());
    } while (!job.stopping() && ::FindNextFileW(find, &found));
    ::FindClose(find);
}

} // namespace

std::wstring CacheRoot() {
    wchar_t base[MAX_PATH] = {};
    std::wstring folder;
    // A portable or test installation may keep the cache elsewhere, as the engine does its store.
    const DWORD own = ::GetEnvironmentVariableW(L"TESSARY_CACHE_DIR", base, MAX_PATH);
    if (own > 0 && own < MAX_PATH) {
        folder.assign(base, own);
        if (folder.back() != L'\\')
            folder += L'\\';
        ::CreateDirectoryW(folder.c_str(), nullptr);
        const DWORD attributes = ::GetFileAttributesW(folder.c_str());
        return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)
                   ? folder
                   : std::wstring();
    }
    if (SUCCEEDED(::SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA | CSIDL_FLAG_CREATE, nullptr,
                                     SHGFP_TYPE_CURRENT, base))) {
        folder = base;
    } else {
        DWORD n = ::GetTempPathW(MAX_PATH, base);
        if (n == 0 || n >= MAX_PATH)
            return {};
        folder = base;
    }
    if (!folder.empty() && folder.back() != L'\\')
        folder += L'\\';
    folder += L"Tessary";
    ::CreateDirectoryW(folder.c_str(), nullptr);
    folder += L"\\Cache";
    ::CreateDirectoryW(folder.c_str(), nullptr);
    DWORD attributes = ::GetFileAttributesW(folder.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY))
        return {};
    return folder + L'\\';
}

// One folder per manager (named by the identifiers' random half) keeps folders small: the system
// looks through a folder's names whenever a new file is made in it.
std::wstring ManagerFolder(const std::wstring& root, uint32_t idHigh) {
    if (root.empty())
        return {};
    wchar_t name[9];
    std::swprintf(name, 9, L"%08X", idHigh);
    std::wstring folder = root + name;
    if (!::CreateDirectoryW(folder.c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS)
        return {};
    return folder + L'\\';
}

std::wstring CacheFileBase(uint64_t id) {
    wchar_t text[17];
    std::swprintf(text, 17, L"%016llX", static_cast<unsigned long long>(id));
    return text;
}

void PruneCache(const std::wstring& root, const std::wstring& own, const std::function<bool()>& stopping) {
    if (root.empty())
        return;
    FILETIME now;
    ::GetSystemTimeAsFileTime(&now);
    PruneFolder(PruneJob{own, stopping, Ticks(now)}, root, true);
}

} // namespace tessary
