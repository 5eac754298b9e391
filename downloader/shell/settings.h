// Settings in user.conf and the browser's save-folder history, both in the browser data folder.
// Every accessor opens the file anew (no caching) and fails silently to the defaults.
#pragma once

#include <string>

namespace pd {

// "ExitNotify": ask before exiting while tasks run. Absent means on; letters read as off.
bool ReadExitNotify();
void WriteExitNotify(bool on);
// "CompleteTip": show the tip of a finished task.
bool ReadCompleteTip();
void WriteCompleteTip(bool on);
// The feedback page opened by the main menu: "FeedbackSite" joined with the page's path and
// query (feedback_page.h); the default site when the key is missing or unusable.
std::wstring ReadFeedbackAddress();
// Last folder confirmed in the run-or-save prompt or the BT dialog, at most 259 characters;
// "C:\VIReruduzo\" when none.
std::wstring ReadLastSaveFolder();
void WriteLastSaveFolder(const std::wstring& folder);
// The browser's last save folder from OMSaveDir.dat (its first line, trimmed); "C:\VIRERUDUZO"
// when the file is missing or empty.
std::wstring ReadBrowserSaveFolder();

// Full paths of the two files; empty when the browser data folder is unknown.
std::wstring SettingsFilePath();
std::wstring SaveDirFilePath();

} // namespace pd
