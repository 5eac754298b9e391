// Content identifier of a fetched file: SHA-1 of the whole file when it is small, of three fixed
// samples when it is large, so no file costs more than 61,440 bytes of reading.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pixmend {

inline constexpr std::uint64_t kCidSmallFileLimit = 0xF000; // 61,440: smaller files are digested whole
inline constexpr std::size_t kCidSampleSize = 0x5000;       // 20,480: each of the three samples
inline constexpr std::size_t kCidSize = 20;

// compute_cid status values.
inline constexpr std::int32_t kCidOk = 0;
inline constexpr std::int32_t kCidBadArgument = -1;
inline constexpr std::int32_t kCidCannotOpen = -2;
inline constexpr std::int32_t kCidShortRead = -3; // also: the file is empty
inline constexpr std::int32_t kCidSeekFailed = -5;

// What compute_cid needs of a file; lets the sampling be checked without touching a disk.
class CidFile {
  public:
    virtual ~CidFile() = default;
    // Size from the file's directory entry; nullopt when that entry cannot be read.
    virtual std::optional<std::uint64_t> Size() = 0;
    virtual std::size_t Read(void* buffer, std::size_t bytes) = 0;
    virtual bool Seek(std::uint64_t offset) = 0;
};

// The sampling and digest over an open file. out must hold kCidSize bytes.
std::int32_t compute_cid(CidFile& file, std::uint8_t* out);

// The file is opened for reading in binary mode and closed on every path. On status 0 the buffer
// holds the identifier and *length is 20; on failure the buffer is unspecified.
std::int32_t compute_cid(std::u16string_view path, std::uint8_t* out, std::uint32_t* length);

// 40 upper-case hexadecimal digits; the empty text when the identifier cannot be computed.
std::u16string cid_text(std::u16string_view path);

std::u16string HexUpper(const std::uint8_t* bytes, std::size_t count);

} // namespace pixmend
