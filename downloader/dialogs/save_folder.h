// The save folder a user confirms in the run-or-save prompt and the BT dialog.
#pragma once

#include <windows.h>

#include <optional>
#include <string>

namespace pd {

// True when a download can go into `folder`: its parent is an existing directory (the engine
// creates the last level itself when it writes), or the folder could be created here, one level.
// Empty fails, and so does a path that names an existing file.
bool EnsureSaveFolder(const std::wstring& folder);

// The shell's folder browser; the chosen file-system folder, or nothing when cancelled.
std::optional<std::wstring> BrowseForFolder(HWND owner, const wchar_t* title, UINT flags);

} // namespace pd
