// The settings the dialogs read and write. The shell owns user.conf and fills these in once at
// start; until then the prompt shows the default folder and stores nothing.
#pragma once

#include <functional>
#include <string>

namespace pd {

struct DialogSettings {
    // "downloadPath_userPath": the last save folder confirmed in a prompt.
    std::function<std::wstring()> readLastSaveFolder;
    std::function<void(const std::wstring&)> writeLastSaveFolder;
};

DialogSettings& TheDialogSettings();

} // namespace pd
