// The standard open-file dialog for a BitTorrent seed file.
#pragma once

#include <windows.h>

#include <string>

namespace pd {

// Shows the dialog owned by `owner` (the thread's active window when null); false when the user
// cancels. `path` receives the chosen file.
bool ChooseSeedFile(HWND owner, std::wstring& path);

} // namespace pd
