/*
 * Reads and writes small settings in an INI file through the Windows profile functions, and reads
 * a folder name from a second, plain file. Both paths are rebuilt from the browser data folder at
 * each call. Reads query the INI file directly, while writes all pass through WriteValue, which
 * first tries to create the folder and the file. An empty path stands for an unknown folder:
 * readers then use their defaults and writers do nothing.
 */
#include "downloader/shell/settings.h"

#include <windows.h>

#include <vector>

#include "common/folders.h"
#include "common/text.h"
#include "downloader/shell/feedback_page.h"
#include "downloader/shell/settings_core.h"
#include "toolkit/handles.h"

namespace pd {
namespace {

std::wstring InDataFolder(const char16_t* name) {
    std::wstring folder;
    if (!om::get_browser_data_folder(folder) || folder.empty())
        return {};
    return folder + om::as_wide(name);
}

bool ReadFlag(const char16_t* key) {
    const std::wstring path = SettingsFilePath();
    if (path.empty())
        return true;
    // The 1 is the answer for a missing file or key; any nonzero number, such as 2, also counts as
    // on.
    return ::GetPrivateProfileIntW(om::as_wide(kSectionDownloader), om::as_wide(key), 1, path.c_str()) != 0;
}

// The browser normally made the folder already; without it the write would be lost. A new file
// starts with the UTF-16 byte-order mark, so that the profile functions keep folder names that the
// ANSI code page cannot hold; an existing file keeps its encoding.
void WriteValue(const char16_t* section, const char16_t* key, const wchar_t* value) {
    std::wstring folder;
    if (!om::get_browser_data_folder(folder) || folder.empty())
        return;
    ::CreateDirectoryW(folder.c_str(), nullptr);
    const std::wstring path = SettingsFilePath();
    // CREATE_NEW fails when the file exists, so the mark is written only into a file made here and
    // stored settings are never truncated. Share mode 0 keeps others out while the handle is open.
    tk::UniqueFile file(
        ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file) {
        static constexpr unsigned char kBom[] = {0xFF, 0xFE};
        DWORD written = 0;
        ::WriteFile(file.get(), kBom, sizeof(kBom), &written, nullptr);
        file.reset(); // closed before the profile functions open it
    }
    ::WritePrivateProfileStringW(om::as_wide(section), om::as_wide(key), value, path.c_str());
}

} // namespace

std::wstring SettingsFilePath() {
    return InDataFolder(kSettingsFileName);
}
std::wstring SaveDirFilePath() {
    return InDataFolder(kSaveDirFileName);
}

bool ReadExitNotify() {
    return ReadFlag(kKeyExitNotify);
}
void WriteExitNotify(bool on) {
    WriteValue(kSectionDownloader, kKeyExitNotify, on ? L"1" : L"0");
}
bool ReadCompleteTip() {
    return ReadFlag(kKeyCompleteTip);
}
void WriteCompleteTip(bool on) {
    WriteValue(kSectionDownloader, kKeyCompleteTip, on ? L"1" : L"0");
}

std::wstring ReadFeedbackAddress() {
    wchar_t site[512] = {};
    const std::wstring path = SettingsFilePath();
    if (!path.empty())
        ::GetPrivateProfileStringW(om::as_wide(kSectionDownloader), om::as_wide(kKeyFeedbackSite), L"", site,
                                   512, path.c_str());
    // With no path or no key the buffer stays empty, and FeedbackPageAddress gets an empty string.
    return om::to_wide(FeedbackPageAddress(om::to_u16(site)));
}

std::wstring ReadLastSaveFolder() {
    wchar_t buffer[kLastSaveFolderBuffer] = {};
    const std::wstring path = SettingsFilePath();
    if (!path.empty())
        ::GetPrivateProfileStringW(om::as_wide(kSectionDownload), om::as_wide(kKeyLastSaveFolder), L"",
                                   buffer, static_cast<DWORD>(kLastSaveFolderBuffer), path.c_str());
    // An empty stored value is treated like a missing one. Longer values were already cut to 259
    // characters plus the zero.
    if (buffer[0] == 0)
        return om::as_wide(kDefaultLastSaveFolder);
    return buffer;
}

void WriteLastSaveFolder(const std::wstring& folder) {
    WriteValue(kSectionDownload, kKeyLastSaveFolder, folder.c_str());
}

std::wstring ReadBrowserSaveFolder() {
    const std::wstring fallback = om::as_wide(kFallbackBrowserSaveFolder);
    const std::wstring path = SaveDirFilePath();
    if (path.empty() || ::GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES)
        return fallback;
    // Sharing for write lets this open succeed while another process holds the file open for
    // writing.
    tk::UniqueFile file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file)
        return fallback;
    // The folder is on the first line; more than this is never a folder name.
    std::vector<char> bytes(8192);
    DWORD read = 0;
    const BOOL ok = ::ReadFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr);
    file.reset();
    if (!ok)
        return fallback;
    // Only the bytes really read are passed on; an empty file reads successfully with a count of 0
    // and ends in the fallback below.
    const std::string narrow = SaveDirFromFileBytes(std::as_bytes(std::span<const char>(bytes.data(), read)));
    if (narrow.empty())
        return fallback;
    // The first call only measures. The length is passed explicitly, so the count includes no
    // terminating zero: 11 ASCII bytes give 11 characters, exactly the string's size.
    const int count =
        ::MultiByteToWideChar(CP_ACP, 0, narrow.data(), static_cast<int>(narrow.size()), nullptr, 0);
    if (count <= 0)
        return fallback;
    std::wstring folder(static_cast<size_t>(count), L'\0');
    ::MultiByteToWideChar(CP_ACP, 0, narrow.data(), static_cast<int>(narrow.size()), folder.data(), count);
    // A line can fill the 8192-byte buffer, so 2000 ASCII characters, for example, are cut to
    // 1023.
    if (folder.size() > kSaveDirMaxChars)
        folder.resize(kSaveDirMaxChars);
    return folder;
}

} // namespace pd
