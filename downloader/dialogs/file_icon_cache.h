// File-type icons by extension (".zip") or by full path (for programs, whose icon is their own),
// asked from the shell without touching the file. Entries live as long as the process; the task
// list, the completion tip and the seed-file and batch dialogs share the one cache.
#pragma once

#include <windows.h>

#include <map>
#include <string>

namespace pd {

struct FileTypeIcon {
    HICON smallIcon = nullptr;
    HICON largeIcon = nullptr;
    std::wstring typeName;
};

class FileIconCache {
  public:
    static FileIconCache& Instance();
    ~FileIconCache();

    // Null when the shell knows no icon for the key; nothing is cached then.
    const FileTypeIcon* Lookup(const std::wstring& key);

  private:
    std::map<std::wstring, FileTypeIcon> entries_;
};

} // namespace pd
