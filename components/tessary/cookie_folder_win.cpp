/*
 * Finds the cookies for a request by reading the files of one folder and passing them to the
 * cookie jar's parser and matcher. HeaderFor holds lock_ for the whole call, since the jar that
 * Load returns is a reference into folders_. Load answers from memory when it looked less than
 * kRecheckMs ago or when the names, sizes and times of the files are unchanged; otherwise it
 * parses the files again.
 */
#include "components/tessary/cookie_folder_win.h"

#include <windows.h>

#include <algorithm>
#include <ctime>

#include "toolkit/handles.h"

namespace tessary {
namespace {

// A folder is looked at again at most this often; cookie files change rarely.
constexpr uint64_t kRecheckMs = 1000;

struct FileEntry {
    std::wstring name;
    uint64_t size;
    uint64_t time;
};

// Returns no bytes when the file cannot be opened or read, is empty or exceeds limit. The size is
// taken again from the open handle, because the file may have grown since the folder was listed.
std::vector<uint8_t> ReadSmallFile(const std::wstring& path, uint64_t limit) {
    std::vector<uint8_t> bytes;
    tk::UniqueFile file(::CreateFileW(path.c_str(), GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file)
        return bytes;
    LARGE_INTEGER size{};
    if (::GetFileSizeEx(file.get(), &size) && size.QuadPart > 0 &&
        static_cast<uint64_t>(size.QuadPart) <= limit) {
        bytes.resize(static_cast<size_t>(size.QuadPart));
        DWORD got = 0;
        if (!::ReadFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &got, nullptr))
            got = 0;
        bytes.resize(got);
    }
    return bytes;
}

} // namespace

std::string CookieFolders::HeaderFor(const std::wstring& folder, const WebUrl& url) {
    std::lock_guard hold(lock_);
    return CookieHeaderFor(Load(folder), url, static_cast<int64_t>(std::time(nullptr)));
}

const std::vector<Cookie>& CookieFolders::Load(const std::wstring& folderText) {
    static const std::vector<Cookie> kNone;
    std::wstring folder = folderText;
    while (!folder.empty() && (folder.back() == L'\\' || folder.back() == L'/'))
        folder.pop_back();
    // "\" alone (what an unknown folder becomes) would be the drive's root: no cookies.
    if (folder.empty() || folder.find_first_of(L"*?") != std::wstring::npos)
        return kNone;

    // Bounds the map: with 17 folders kept, asking for a new one drops them all first. A folder
    // already known is never dropped by its own lookup.
    if (folders_.size() > 16 && !folders_.count(folder))
        folders_.clear();
    Loaded& loaded = folders_[folder];
    uint64_t now = ::GetTickCount64();
    // A checkedAt of 0 marks an entry just made by operator[], which must go on to the first
    // listing.
    if (loaded.checkedAt != 0 && now - loaded.checkedAt < kRecheckMs)
        return loaded.jar;
    loaded.checkedAt = now;

    std::vector<FileEntry> files;
    WIN32_FIND_DATAW found;
    HANDLE find = ::FindFirstFileExW((folder + L"\\*").c_str(), FindExInfoBasic, &found,
                                     FindExSearchNameMatch, nullptr, 0);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                continue;
            uint64_t size = (static_cast<uint64_t>(found.nFileSizeHigh) << 32) | found.nFileSizeLow;
            if (size == 0 || size > kMaxFileBytes)
                continue;
            uint64_t time = (static_cast<uint64_t>(found.ftLastWriteTime.dwHighDateTime) << 32) |
                            found.ftLastWriteTime.dwLowDateTime;
            files.push_back({found.cFileName, size, time});
        } while (files.size() < 4 * kMaxFiles && ::FindNextFileW(find, &found));
        ::FindClose(find);
    }
    // The listing order is up to the file system. Sorting by name keeps the signature stable and
    // makes the parse order fixed, which decides which of two equal cookies comes later in the
    // jar.
    std::sort(files.begin(), files.end(),
              [](const FileEntry& a, const FileEntry& b) { return a.name < b.name; });
    if (files.size() > kMaxFiles)
        files.resize(kMaxFiles);

    std::wstring signature;
    for (const FileEntry& f : files) {
        signature += f.name + L'|' + std::to_wstring(f.size) + L'|' + std::to_wstring(f.time) + L'\n';
    }
    // With no files left the signature is empty, and the code goes on to clear the old jar.
    if (signature == loaded.signature && !signature.empty())
        return loaded.jar;
    loaded.signature = signature;
    loaded.jar.clear();
    for (const FileEntry& f : files) {
        std::vector<uint8_t> bytes = ReadSmallFile(folder + L'\\' + f.name, kMaxFileBytes);
        ParseCookieFile(bytes, loaded.jar);
    }
    return loaded.jar;
}

} // namespace tessary
