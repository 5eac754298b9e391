/*
 * Computes the SHA-1 identifier of a file and renders it as hexadecimal text. The path overload of
 * compute_cid checks its arguments, opens the file and wraps it in a StdioFile for the CidFile
 * overload, which chooses whole or sampled reading by size and feeds one digest. Failures travel
 * back as status values, which cid_text folds into an empty text.
 */
#include "repair/content_id.h"

#include "repair/sha1.h"

#include <cstdio>
#include <exception>
#include <filesystem>
#include <limits>
#include <memory>
#include <system_error>
#include <vector>

namespace pixmend {
namespace {

// The directory entry gives the size without reading; a folder or a vanished entry has none.
std::optional<std::uint64_t> EntrySize(const std::filesystem::path& path) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec) || ec)
        return std::nullopt;
    auto size = std::filesystem::file_size(path, ec);
    if (ec)
        return std::nullopt;
    return static_cast<std::uint64_t>(size);
}

// Owns an open, non-null FILE* and closes it on destruction. The path is kept beside it because
// Size asks the directory entry, not the stream.
class StdioFile final : public CidFile {
  public:
    explicit StdioFile(std::FILE* f, std::filesystem::path path) : file_(f), path_(std::move(path)) {}
    ~StdioFile() override { std::fclose(file_); }

    std::optional<std::uint64_t> Size() override { return EntrySize(path_); }
    std::size_t Read(void* buffer, std::size_t bytes) override { return std::fread(buffer, 1, bytes, file_); }
    bool Seek(std::uint64_t offset) override {
        if (offset > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return false;
#ifdef _WIN32
        return _fseeki64(file_, static_cast<long long>(offset), SEEK_SET) == 0;
#else
        return fseeko(file_, static_cast<off_t>(offset), SEEK_SET) == 0;
#endif
    }

  private:
    std::FILE* file_;
    std::filesystem::path path_;
};

// A Windows wchar_t is one UTF-16 unit, so the units are copied one to one; elsewhere the path
// constructor converts them to the native encoding.
std::filesystem::path ToPath(std::u16string_view path) {
#ifdef _WIN32
    return std::filesystem::path(std::wstring(path.begin(), path.end()));
#else
    return std::filesystem::path(std::u16string(path));
#endif
}

std::FILE* OpenForReading(const std::filesystem::path& path) {
#ifdef _WIN32
    return _wfopen(path.c_str(), L"rb");
#else
    return std::fopen(path.c_str(), "rb");
#endif
}

} // namespace

std::int32_t compute_cid(CidFile& file, std::uint8_t* out) {
    // An unreadable entry counts as the largest size: the sampled path then fails on its own.
    const std::uint64_t size = file.Size().value_or(std::numeric_limits<std::uint64_t>::max());
    Sha1 digest;
    if (size < kCidSmallFileLimit) {
        if (size == 0)
            return kCidShortRead;
        std::vector<std::uint8_t> whole(static_cast<std::size_t>(size));
        if (file.Read(whole.data(), whole.size()) != whole.size())
            return kCidShortRead;
        digest.Update(whole);
    } else {
        std::vector<std::uint8_t> sample(kCidSampleSize);
        // From the small-file limit upwards the samples never overlap and the subtraction cannot
        // wrap: 61,440 bytes give 0, 20,480 and 40,960, which cover the file exactly; 100,000 give
        // 0, 33,333 and 79,520.
        const std::uint64_t offsets[] = {0, size / 3, size - kCidSampleSize};
        for (int i = 0; i < 3; ++i) {
            // The first sample is read without a seek, so the caller must pass a file that stands
            // at its start.
            if (i > 0 && !file.Seek(offsets[i]))
                return kCidSeekFailed;
            if (file.Read(sample.data(), sample.size()) != sample.size())
                return kCidShortRead;
            digest.Update(sample);
        }
    }
    const auto d = digest.Finish();
    std::copy(d.begin(), d.end(), out);
    return kCidOk;
}

std::int32_t compute_cid(std::u16string_view path, std::uint8_t* out, std::uint32_t* length) {
    // On entry *length is the capacity of out; it is written only on success.
    if (path.empty() || !out || !length || *length < kCidSize)
        return kCidBadArgument;
    // A NUL inside the text would open a different file than the one named.
    if (path.find(u'\0') != std::u16string_view::npos)
        return kCidCannotOpen;
    std::filesystem::path fsPath;
    try {
        fsPath = ToPath(path); // throws on text that is no valid UTF-16
    } catch (const std::exception&) {
        return kCidCannotOpen;
    }
    std::FILE* f = OpenForReading(fsPath);
    if (!f)
        return kCidCannotOpen;
    // From here the wrapper owns f, so every way out of the function closes it.
    StdioFile file(f, fsPath);
    const std::int32_t status = compute_cid(file, out);
    if (status == kCidOk)
        *length = kCidSize;
    return status;
}

std::u16string HexUpper(const std::uint8_t* bytes, std::size_t count) {
    static constexpr char16_t kDigits[] = u"0123456789ABCDEF";
    std::u16string text;
    text.reserve(count * 2);
    // High nibble first: the byte 0x4F becomes "4F".
    for (std::size_t i = 0; i < count; ++i) {
        text.push_back(kDigits[bytes[i] >> 4]);
        text.push_back(kDigits[bytes[i] & 0xF]);
    }
    return text;
}

std::u16string cid_text(std::u16string_view path) {
    std::uint8_t id[kCidSize];
    std::uint32_t length = kCidSize;
    if (compute_cid(path, id, &length) != kCidOk)
        return {};
    return HexUpper(id, kCidSize);
}

} // namespace pixmend
