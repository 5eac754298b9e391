/*
 * Answers icon lookups from a map and asks the shell only on a miss, storing an entry once both
 * icon sizes have arrived. The cache owns the icon handles and destroys them with itself, so
 * callers only borrow them.
 */
#include "downloader/dialogs/file_icon_cache.h"

#include <shellapi.h>

namespace pd {

FileIconCache& FileIconCache::Instance() {
    static FileIconCache cache;
    return cache;
}

FileIconCache::~FileIconCache() {
    for (auto& [key, entry] : entries_) {
        if (entry.smallIcon)
            ::DestroyIcon(entry.smallIcon);
        if (entry.largeIcon)
            ::DestroyIcon(entry.largeIcon);
    }
}

// The pointer stays valid while later lookups add entries, since std::map does not move its nodes
// and nothing here erases one.
const FileTypeIcon* FileIconCache::Lookup(const std::wstring& key) {
    if (key.empty())
        return nullptr;
    if (auto it = entries_.find(key); it != entries_.end())
        return &it->second;
    // The attributes stand in for the file: the shell answers from the key's type alone.
    SHFILEINFOW small{};
    if (!::SHGetFileInfoW(key.c_str(), FILE_ATTRIBUTE_NORMAL, &small, sizeof small,
                          SHGFI_USEFILEATTRIBUTES | SHGFI_ICON | SHGFI_SMALLICON | SHGFI_TYPENAME))
        return nullptr;
    SHFILEINFOW large{};
    if (!::SHGetFileInfoW(key.c_str(), FILE_ATTRIBUTE_NORMAL, &large, sizeof large,
                          SHGFI_USEFILEATTRIBUTES | SHGFI_ICON | SHGFI_LARGEICON)) {
        // The small icon already belongs to this function, so it must be destroyed before giving
        // up.
        if (small.hIcon)
            ::DestroyIcon(small.hIcon);
        return nullptr;
    }
    FileTypeIcon& entry = entries_[key];
    entry.smallIcon = small.hIcon;
    entry.largeIcon = large.hIcon;
    entry.typeName = small.szTypeName;
    return &entry;
}

} // namespace pd
