/*
 * Finds the folders the programs work with and builds paths from them. Module paths come from one
 * helper that grows its buffer; the program folder and the roaming profile are cached under one
 * mutex, the Windows version in an atomic. The browser's data folder ties these together: the
 * version picks the base folder, and the shell's path rules join the subfolder to it. Failed
 * lookups leave the caches unset, so a later call tries again.
 */
#include <windows.h>
#include <shlwapi.h>
#include <objbase.h>

#include <atomic>
#include <mutex>

#include "common/folders.h"
#include "common/paths.h"
#include "toolkit/handles.h"

namespace om {
namespace {
// FOLDERID_RoamingAppData
constexpr GUID kRoamingAppData = {
    0x3EB685DB, 0x65F9, 0x4CF6, {0xA0, 0x3A, 0xE3, 0xEF, 0x65, 0x72, 0x9F, 0x3D}};

// Guards the two strings below; an empty string means not yet known.
std::mutex g_cache_lock;
std::wstring g_program_folder;
std::wstring g_roaming_folder;
// -1 unknown, else the answer.
std::atomic<int> g_vista{-1};

std::wstring module_file_name(HMODULE module) {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = ::GetModuleFileNameW(module, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0)
            return {};
        // A result equal to the buffer size means the path was cut, as a complete one leaves room
        // for the terminator. The buffer then doubles from 260 (520, 1040 and so on) until it has
        // reached at least 32768.
        if (n < path.size()) {
            path.resize(n);
            return path;
        }
        if (path.size() >= 32768)
            return {};
        path.resize(path.size() * 2);
    }
}
} // namespace

std::wstring get_exe_path() {
    return module_file_name(nullptr);
}

std::wstring get_exe_folder() {
    return get_parent_folder(get_exe_path().c_str());
}

std::wstring get_module_path() {
    // The module whose image holds this very function: a DLL that links the library gets its
    // own path, not the program's.
    MEMORY_BASIC_INFORMATION info{};
    // For an address inside a loaded image, AllocationBase is the image's base address, which is
    // also its module handle.
    if (::VirtualQuery(reinterpret_cast<const void*>(&get_module_path), &info, sizeof info) == 0 ||
        !info.AllocationBase) {
        return {};
    }
    return module_file_name(static_cast<HMODULE>(info.AllocationBase));
}

std::wstring get_module_folder() {
    return get_parent_folder(get_module_path().c_str());
}

std::wstring get_program_folder() {
    std::lock_guard<std::mutex> guard(g_cache_lock);
    if (g_program_folder.empty())
        g_program_folder = get_module_folder();
    return g_program_folder;
}

std::wstring get_roaming_app_data_folder() {
    {
        // The lock is dropped before the shell is loaded and called, so a slow lookup doesn't hold
        // up other users of the cache.
        std::lock_guard<std::mutex> guard(g_cache_lock);
        if (!g_roaming_folder.empty())
            return g_roaming_folder;
    }
    using GetKnownFolderPath = HRESULT(WINAPI*)(REFGUID, DWORD, HANDLE, PWSTR*);
    // Looked up at run time: the function does not exist before Vista.
    tk::UniqueModule shell(::LoadLibraryW(L"shell32.dll"));
    if (!shell)
        return {};
    std::wstring folder;
    auto fn = reinterpret_cast<GetKnownFolderPath>(
        reinterpret_cast<void*>(::GetProcAddress(shell.get(), "SHGetKnownFolderPath")));
    if (fn) {
        PWSTR path = nullptr;
        // The path is copied before the shell's buffer is freed; CoTaskMemFree accepts null, so it
        // needs no check.
        if (SUCCEEDED(fn(kRoamingAppData, 0, nullptr, &path)) && path)
            folder = path;
        ::CoTaskMemFree(path);
    }
    shell.reset();
    if (folder.empty())
        return {};
    std::lock_guard<std::mutex> guard(g_cache_lock);
    // Another thread may have finished the same lookup meanwhile; the first stored value stays.
    if (g_roaming_folder.empty())
        g_roaming_folder = folder;
    return g_roaming_folder;
}

bool is_vista_or_later() {
    // Takes no lock: threads that race here work out the same answer and store it twice. When both
    // version calls fail, false is returned but not cached.
    const int cached = g_vista.load();
    if (cached >= 0)
        return cached != 0;
    OSVERSIONINFOEXW info{};
    info.dwOSVersionInfoSize = sizeof info;
    bool known = false;
    // RtlGetVersion first: it reports the real version regardless of the manifest.
    using RtlGetVersionFn = LONG(WINAPI*)(OSVERSIONINFOEXW*);
    if (HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll")) {
        auto fn = reinterpret_cast<RtlGetVersionFn>(
            reinterpret_cast<void*>(::GetProcAddress(ntdll, "RtlGetVersion")));
        known = fn && fn(&info) == 0;
    }
    if (!known) {
        info = OSVERSIONINFOEXW{};
        info.dwOSVersionInfoSize = sizeof info;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
        known = ::GetVersionExW(reinterpret_cast<OSVERSIONINFOW*>(&info)) != FALSE;
#pragma GCC diagnostic pop
    }
    if (!known)
        return false;
    const bool answer = info.dwMajorVersion >= 6 && info.dwPlatformId == VER_PLATFORM_WIN32_NT;
    g_vista.store(answer ? 1 : 0);
    return answer;
}

std::wstring combine_path(const wchar_t* folder, const wchar_t* name) {
    wchar_t out[MAX_PATH] = {};
    if (!::PathCombineW(out, folder, name))
        return {};
    return out;
}

bool get_browser_data_folder(std::wstring& folder) {
    const std::wstring base = is_vista_or_later() ? get_roaming_app_data_folder() : get_program_folder();
    if (base.empty())
        return false;
    // The trailing backslash in the name survives the join, so "C:\Data" gives
    // "C:\Data\KorvaneData\". The caller's string is assigned only on success.
    std::wstring joined = combine_path(base.c_str(), L"KorvaneData\\");
    if (joined.empty())
        return false;
    folder = std::move(joined);
    return true;
}

bool get_browser_data_folder(wchar_t* buffer) {
    if (!buffer)
        return false;
    std::wstring folder;
    // At most 259 characters fit, as the terminator takes the last place in the buffer.
    if (!get_browser_data_folder(folder) || folder.size() >= MAX_PATH)
        return false;
    folder.copy(buffer, folder.size());
    buffer[folder.size()] = L'\0';
    return true;
}

// The last component itself need not exist: "C:\x\y.txt" checks "C:\x", and "C:\y.txt" is cut to
// "C:" and then checked as "C:\". A path without a backslash gives false.
bool parent_folder_exists(const wchar_t* path) {
    if (!path)
        return false;
    std::wstring folder(path);
    const size_t sep = folder.rfind(L'\\');
    if (sep == std::wstring::npos)
        return false;
    folder.resize(sep);
    // "C:" alone names the drive's current directory; the root is meant.
    if (folder.empty() || folder.back() == L':')
        folder.push_back(L'\\');
    const DWORD attributes = ::GetFileAttributesW(folder.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

} // namespace om
