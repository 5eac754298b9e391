#include "downloader/dialogs/save_folder.h"

#include <windows.h>

#include "common/folders.h"

namespace pd {

bool EnsureSaveFolder(const std::wstring& folder) {
    if (folder.empty())
        return false;
    // A file of that name would take the folder's place: the download could never be written.
    const DWORD attributes = ::GetFileAttributesW(folder.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY))
        return false;
    if (om::parent_folder_exists(folder.c_str()))
        return true;
    return ::CreateDirectoryW(folder.c_str(), nullptr) != FALSE;
}

} // namespace pd
