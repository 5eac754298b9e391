#include "components/haulcore/dll/bt_disk_win.h"

#include <bcrypt.h>

#include "common/text.h"

namespace haul {
namespace {

// Paths past MAX_PATH need the long form (torrents nest deeply).
std::wstring LongForm(const std::wstring& path) {
    if (path.size() < MAX_PATH - 12 || path.rfind(L"\\\\", 0) == 0)
        return path;
    return L"\\\\?\\" + path;
}

// Creates every folder of `path` below `root` (root exists or is made first).
bool MakeFolders(const std::wstring& root, const std::wstring& path) {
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

} // namespace

BtFiles::BtFiles(const Torrent& torrent, std::wstring folder)
    : torrent_(torrent), folder_(std::move(folder)) {}

std::wstring BtFiles::PathOf(const PieceSpan& span) const {
    std::wstring title = om::to_wide(torrent_.title);
    if (span.target == PieceSpan::Target::PartFile)
        return folder_ + title + L".hcbtpart";
    std::wstring path = folder_;
    for (const std::u16string& element : torrent_.files[span.file].path) {
        if (path.back() != L'\\')
            path += L'\\';
        path += om::to_wide(element);
    }
    if (torrent_.multiFile) // the file's elements go below the title's folder
        path.insert(folder_.size(), title + L"\\");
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
    return ReadFile(h, into.data(), static_cast<DWORD>(into.size()), &got, &at) && got == into.size();
}

bool BtFiles::Flush() {
    bool ok = true;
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
    open_.erase(path);
    open_.erase(L"?" + path);
    DeleteFileW(LongForm(path).c_str());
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
