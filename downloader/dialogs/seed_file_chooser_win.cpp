/*
 * Shows the system's open-file dialog with a torrent filter; `path` is written only when the user
 * confirms a file.
 */
#include "downloader/dialogs/seed_file_chooser.h"

#include <commdlg.h>

namespace pd {

bool ChooseSeedFile(HWND owner, std::wstring& path) {
    wchar_t file[MAX_PATH] = {};
    wchar_t title[256] = {};
    OPENFILENAMEW ofn{};
    ofn.lStructSize = sizeof(ofn);
    ofn.hwndOwner = owner ? owner : ::GetActiveWindow();
    // Label and pattern form a pair. The literal's own terminator adds the second null that ends
    // the list.
    ofn.lpstrFilter = L".torrent\0*.torrent\0";
    ofn.lpstrFile = file;
    ofn.nMaxFile = MAX_PATH;
    ofn.lpstrFileTitle = title;
    ofn.nMaxFileTitle = 256;
    ofn.lpstrDefExt = L"torrent";
    ofn.Flags = OFN_HIDEREADONLY | OFN_EXPLORER;
    if (!::GetOpenFileNameW(&ofn))
        return false;
    path = file;
    return true;
}

} // namespace pd
