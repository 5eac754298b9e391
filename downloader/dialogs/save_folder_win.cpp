/*
 * Checks a save folder against the disk, creating it when its parent test fails, and wraps the
 * shell's folder browser so that callers get a plain path or nothing.
 */
#include "downloader/dialogs/save_folder.h"

#include <windows.h>
#include <shlobj.h>

#include "common/folders.h"

namespace pd {

bool EnsureSaveFolder(const std::wstring& folder) {
    if (folder.empty())
        return false;
    // A file of that name would take the folder's place: the download could never be written.
    const DWORD attributes = ::GetFileAttributesW(folder.c_str());
    // A path that does not exist yet passes this test and goes on to the parent check.
    if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY))
        return false;
    if (om::parent_folder_exists(folder.c_str()))
        return true;
    return ::CreateDirectoryW(folder.c_str(), nullptr) != FALSE;
}

std::optional<std::wstring> BrowseForFolder(HWND owner, const wchar_t* title, UINT flags) {
    BROWSEINFOW info{};
    info.hwndOwner = owner;
    info.lpszTitle = title;
    info.ulFlags = flags;
    PIDLIST_ABSOLUTE chosen = ::SHBrowseForFolderW(&info);
    if (!chosen)
        return std::nullopt;
    wchar_t path[MAX_PATH] = {};
    // Virtual shell items have no file-system path and fail here. The id list belongs to this
    // function and is freed in both cases.
    const bool ok = ::SHGetPathFromIDListW(chosen, path) != FALSE;
    ::CoTaskMemFree(chosen);
    if (!ok)
        return std::nullopt;
    return std::wstring(path);
}

} // namespace pd
