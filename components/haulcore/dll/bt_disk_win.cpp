/*
 * Maps the spans of a torrent's pieces to files on disk and reads, writes, flushes and deletes
 * them, and computes SHA-1 digests. ClaimBtRoot picks the root name first; a BtFiles object then
 * builds every path from the folder, that name and the torrent's file list. Its handles live in
 * one map: those open for writing are keyed by their path, those open only for reading by the path
 * with a '?' in front, a character no Windows file name can hold. DeleteBtTaskFiles does the
 * cleanup for a task from its stored seed file.
 */
#include "components/haulcore/dll/bt_disk_win.h"

#include <bcrypt.h>

#include <algorithm>
#include <optional>
#include <set>

#include "common/text.h"
#include "components/haulcore/core/names.h"
#include "components/haulcore/dll/engine_core.h"

namespace haul {
namespace {

// Paths past MAX_PATH need the long form (torrents nest deeply).
std::wstring LongForm(const std::wstring& path) {
    // The limit sits 12 below MAX_PATH because CreateDirectoryW wants room for an 8.3 name after
    // the folder. Paths that already start with two backslashes are left as they are.
    if (path.size() < MAX_PATH - 12 || path.rfind(L"\\\\", 0) == 0)
        return path;
    return L"\\\\?\\" + path;
}

// Creates every folder of `path` below `root` (root exists or is made first).
bool MakeFolders(const std::wstring& root, const std::wstring& path) {
    // The search starts at the separator right after root, so root itself is the first folder
    // made. With root C:\dl and path C:\dl\Show\s1\e.mkv it makes C:\dl, C:\dl\Show and
    // C:\dl\Show\s1; the last element has no separator after it and is left to the caller.
    size_t from = root.size();
    for (;;) {
        size_t slash = path.find(L'\\', from);
        if (slash == std::wstring::npos)
            return true;
        std::wstring folder = LongForm(path.substr(0, slash));
        if (!CreateDirectoryW(folder.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
            return false;
        from = slash + 1;
    }
}

bool Exists(const std::wstring& path) {
    return GetFileAttributesW(LongForm(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

constexpr wchar_t kPartSuffix[] = L".hcbtpart";

} // namespace

std::wstring ClaimBtRoot(const Torrent& torrent, const std::wstring& folder, bool createFile) {
    for (int i = 0; i < 20; ++i) {
        // A name is free only if its part file name is free too, otherwise two tasks could end up
        // sharing one part file.
        const std::wstring name = om::to_wide(unique_file_name(torrent.title, [&](const std::u16string& n) {
            const std::wstring path = folder + om::to_wide(n);
            return Exists(path) || Exists(path + kPartSuffix);
        }));
        if (name.empty())
            return {};
        const std::wstring path = LongForm(folder + name);
        // Stays true for a single file without createFile: the name is then returned with nothing
        // on disk to hold it.
        bool made = true;
        if (torrent.multiFile)
            made = CreateDirectoryW(path.c_str(), nullptr) != 0;
        else if (createFile)
            made = static_cast<bool>(tk::UniqueFile(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr,
                                                                CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr)));
        if (made)
            return name;
        // Another task took it between the look and the creation.
        if (GetLastError() != ERROR_ALREADY_EXISTS && GetLastError() != ERROR_FILE_EXISTS)
            return {};
    }
    return {};
}

// The file list is not stored with the task, so it is read again from the seed file. That file
// must still be there when this is called; if it can't be read or parsed, nothing is deleted.
void DeleteBtTaskFiles(const std::wstring& torrentPath, std::wstring folder, const std::wstring& root) {
    if (root.empty() || folder.empty())
        return; // the task never chose its place, so it wrote nothing
    if (folder.back() != L'\\')
        folder += L'\\';
    std::string bytes;
    if (!ReadWholeFile(torrentPath, bytes, kMaxTorrentBytes))
        return;
    std::optional<Torrent> torrent = parse_torrent(bytes);
    if (!torrent)
        return;
    BtFiles(*torrent, folder, root).DeleteAll();
}

// Only a reference to the torrent is kept, so the Torrent must outlive this object.
BtFiles::BtFiles(const Torrent& torrent, std::wstring folder, std::wstring root)
    : torrent_(torrent), folder_(std::move(folder)), root_(std::move(root)) {}

std::wstring BtFiles::PathOf(const PieceSpan& span) const {
    if (span.target == PieceSpan::Target::PartFile)
        return folder_ + root_ + kPartSuffix;
    if (!torrent_.multiFile)
        return folder_ + root_;
    std::wstring path = folder_ + root_;
    for (const std::u16string& element : torrent_.files[span.file].path)
        path += L'\\' + om::to_wide(element);
    return path;
}

HANDLE BtFiles::Open(const PieceSpan& span, bool create) {
    const std::wstring path = PathOf(span);
    auto it = open_.find(path);
    if (it != open_.end())
        return it->second.get();
    if (create && !MakeFolders(folder_.substr(0, folder_.size() - 1), path))
        return INVALID_HANDLE_VALUE;
    // A handle opened for reading only shares no writing: it goes before the file is written.
    if (create)
        open_.erase(L"?" + path);
    // OPEN_ALWAYS keeps the content of an existing file, so pieces from an earlier run survive.
    // OPEN_EXISTING makes a read of a file that was never written fail instead of creating it.
    tk::UniqueFile file(CreateFileW(LongForm(path).c_str(), GENERIC_READ | (create ? GENERIC_WRITE : 0),
                                    FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                    create ? OPEN_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file)
        return INVALID_HANDLE_VALUE;
    // A handle opened for reading only is replaced once the file is written.
    if (!create)
        return open_.emplace(L"?" + path, std::move(file)).first->second.get();
    return open_.emplace(path, std::move(file)).first->second.get();
}

bool BtFiles::Write(const PieceSpan& span, std::string_view bytes) {
    HANDLE h = Open(span, true);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    // The position travels with the call, so no file pointer has to be set. It is split in two
    // halves: 5 GiB is 0x140000000, giving Offset 0x40000000 and OffsetHigh 1.
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(span.offset);
    at.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(span.offset) >> 32);
    DWORD written = 0;
    return WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, &at) &&
           written == bytes.size();
}

bool BtFiles::Read(const PieceSpan& span, std::string& into) {
    const std::wstring path = PathOf(span);
    HANDLE h = INVALID_HANDLE_VALUE;
    // The writing handle is looked for first: while it is open, a second open that shares no
    // writing would be refused.
    if (auto it = open_.find(path); it != open_.end())
        h = it->second.get();
    else if (auto ro = open_.find(L"?" + path); ro != open_.end())
        h = ro->second.get();
    else
        h = Open(span, false);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    into.resize(static_cast<size_t>(span.length));
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(span.offset);
    at.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(span.offset) >> 32);
    DWORD got = 0;
    // A file that ends inside the span gives fewer bytes and counts as a failure; the buffer's
    // content is then not to be used.
    return ReadFile(h, into.data(), static_cast<DWORD>(into.size()), &got, &at) && got == into.size();
}

bool BtFiles::Flush() {
    bool ok = true;
    // Goes on after a failure so the other files still get flushed. Read-only handles are skipped,
    // as FlushFileBuffers needs write access.
    for (auto& [path, file] : open_)
        if (path[0] != L'?' && !FlushFileBuffers(file.get()))
            ok = false;
    return ok;
}

void BtFiles::Close() {
    open_.clear();
}

void BtFiles::DeletePartFile() {
    PieceSpan part;
    part.target = PieceSpan::Target::PartFile;
    const std::wstring path = PathOf(part);
    // Both possible handles are closed first, since a deleted file can linger until its last
    // handle is gone.
    open_.erase(path);
    open_.erase(L"?" + path);
    DeleteFileW(LongForm(path).c_str());
}

void BtFiles::DeleteAll() {
    open_.clear();
    const std::wstring root = folder_ + root_;
    std::set<std::wstring> folders;
    for (size_t i = 0; i < torrent_.files.size(); ++i) {
        if (torrent_.files[i].padding)
            continue; // never written: a file of that name is not ours
        PieceSpan span;
        span.file = i;
        std::wstring path = PathOf(span);
        DeleteFileW(LongForm(path).c_str());
        if (!torrent_.multiFile)
            continue;
        // Collects each parent folder below the root: for Show\s1\x\e.mkv these are Show\s1\x and
        // Show\s1. The set drops the repeats from files that share a folder.
        for (size_t slash = path.rfind(L'\\'); slash != std::wstring::npos && slash > root.size();
             slash = path.rfind(L'\\', slash - 1))
            folders.insert(path.substr(0, slash));
    }
    DeletePartFile();
    if (!torrent_.multiFile)
        return;
    // Deepest first; a folder that still holds anything stays.
    std::vector<std::wstring> order(folders.begin(), folders.end());
    // A subfolder's path is longer than its parent's, so sorting by length puts children first.
    // The root goes last, and RemoveDirectoryW refuses a folder that isn't empty.
    std::sort(order.begin(), order.end(),
              [](const std::wstring& a, const std::wstring& b) { return a.size() > b.size(); });
    order.push_back(root);
    for (const std::wstring& folder : order)
        RemoveDirectoryW(LongForm(folder).c_str());
}

Sha1Hasher::Sha1Hasher() {
    BCRYPT_ALG_HANDLE h = nullptr;
    if (BCryptOpenAlgorithmProvider(&h, BCRYPT_SHA1_ALGORITHM, nullptr, 0) == 0)
        algorithm_ = h;
}

Sha1Hasher::~Sha1Hasher() {
    if (algorithm_)
        BCryptCloseAlgorithmProvider(static_cast<BCRYPT_ALG_HANDLE>(algorithm_), 0);
}

// Opens a hash object per call on the shared provider. Any failed step gives an empty string,
// which can't equal a 20-byte piece hash, so a piece is not accepted by mistake.
std::string Sha1Hasher::Digest(std::string_view bytes) {
    if (!algorithm_)
        return {};
    BCRYPT_HASH_HANDLE hash = nullptr;
    std::string out(20, '\0');
    bool ok =
        BCryptCreateHash(static_cast<BCRYPT_ALG_HANDLE>(algorithm_), &hash, nullptr, 0, nullptr, 0, 0) == 0;
    // BCryptHashData takes at most a ULONG at a time; pieces are far smaller.
    ok = ok && BCryptHashData(hash, reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data())),
                              static_cast<ULONG>(bytes.size()), 0) == 0;
    ok = ok && BCryptFinishHash(hash, reinterpret_cast<PUCHAR>(out.data()), 20, 0) == 0;
    if (hash)
        BCryptDestroyHash(hash);
    return ok ? out : std::string();
}

} // namespace haul
