// The component's cache on disk: a folder in the user's local application data with one folder
// per manager, the names of the fetched files, and the removal of old ones.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace tessary {

// The cache's root folder (created when missing), ending with '\'; empty when there is none.
std::wstring CacheRoot();

// The folder of the manager whose identifiers have the random half idHigh, created in root and
// ending with '\'; empty when it cannot be made.
std::wstring ManagerFolder(const std::wstring& root, uint32_t idHigh);

// The name of an item's files without extension: its identifier in 16 hexadecimal digits.
std::wstring CacheFileBase(uint64_t id);

// Removes old files from root and from the folders of other managers one level down, and those
// folders once empty and old; own (a manager's folder) is left alone. Ends early once stopping
// says so.
void PruneCache(const std::wstring& root, const std::wstring& own, const std::function<bool()>& stopping);

} // namespace tessary
