// The parts of the settings and history formats that need no Windows: defaults, key names and the
// reading of the browser's save-folder history file.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace pd {

inline constexpr char16_t kSettingsFileName[] = u"user.conf";
inline constexpr char16_t kSaveDirFileName[] = u"OMSaveDir.dat";

inline constexpr char16_t kSectionDownloader[] = u"Downloader";
inline constexpr char16_t kKeyExitNotify[] = u"ExitNotify";
inline constexpr char16_t kKeyCompleteTip[] = u"CompleteTip";
inline constexpr char16_t kSectionDownload[] = u"download";
inline constexpr char16_t kKeyLastSaveFolder[] = u"downloadPath_userPath";

// Folder of the run-or-save prompt when none was confirmed yet.
inline constexpr char16_t kDefaultLastSaveFolder[] = u"C:\\VIReruduzo\\";
// Folder when the browser left no usable history file.
inline constexpr char16_t kFallbackBrowserSaveFolder[] = u"C:\\VIRERUDUZO";

inline constexpr size_t kLastSaveFolderBuffer = 260; // characters, with the terminating zero
inline constexpr size_t kSaveDirMaxChars = 1023;

// The folder named by the history file's bytes (system ANSI code page, still narrow): its first
// line that is not blank, with surrounding white space trimmed; a folder may contain blanks.
// Empty when the file holds no such line. Stops at a zero byte as a text read would.
std::string SaveDirFromFileBytes(std::span<const std::byte> bytes);

} // namespace pd
