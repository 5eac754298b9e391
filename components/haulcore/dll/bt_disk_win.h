// The files of one BitTorrent task on disk: the selected files below the task's folder (a
// multi-file torrent in a folder of the task's root name, a single file under that name), and the
// part file that holds boundary pieces of unselected files, so an unselected file is never
// created. Handles are opened on first use and kept for the run. Used by the task's worker thread
// only.
#pragma once

#include <windows.h>

#include <map>
#include <string>
#include <string_view>

#include "components/haulcore/core/bt_layout.h"
#include "components/haulcore/core/torrent.h"
#include "toolkit/handles.h"

namespace haul {

class BtFiles {
  public:
    // folder ends with '\'; root: the name the task's files live under (see ClaimBtRoot).
    BtFiles(const Torrent& torrent, std::wstring folder, std::wstring root);

    bool Write(const PieceSpan& span, std::string_view bytes);
    bool Read(const PieceSpan& span, std::string& into);
    // Everything written so far reaches the disk.
    bool Flush();
    void Close();
    void DeletePartFile();
    // The torrent's files and the part file go, then the root folder and the folders below it
    // that are left empty; anything else in them stays.
    void DeleteAll();
    std::wstring PathOf(const PieceSpan& span) const;

  private:
    HANDLE Open(const PieceSpan& span, bool create);

    const Torrent& torrent_;
    std::wstring folder_, root_;
    std::map<std::wstring, tk::UniqueFile> open_;
};

// A free root name in `folder` (the title, else "title (1)", ...) for a task that has written
// nothing yet, so a file or folder of that name that is already there is never written into.
// Taken exclusively (the folder, or the single file when `createFile`); empty on failure.
std::wstring ClaimBtRoot(const Torrent& torrent, const std::wstring& folder, bool createFile);

// SHA-1 through the platform (BCrypt); empty when it is unavailable.
class Sha1Hasher {
  public:
    Sha1Hasher();
    ~Sha1Hasher();
    Sha1Hasher(const Sha1Hasher&) = delete;
    Sha1Hasher& operator=(const Sha1Hasher&) = delete;
    std::string Digest(std::string_view bytes);

  private:
    void* algorithm_ = nullptr; // BCRYPT_ALG_HANDLE
};

} // namespace haul
