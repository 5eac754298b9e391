// MD4 digests: eD2k part and file hashes are MD4 (parts of 9,728,000 bytes, the file hash over
// the part hashes).
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace haul {

using Md4Digest = std::array<uint8_t, 16>;

class Md4 {
  public:
    Md4();
    void Update(const void* data, size_t size);
    void Update(std::string_view bytes) { Update(bytes.data(), bytes.size()); }
    Md4Digest Final(); // the object starts over afterwards

  private:
    void Block(const uint8_t* block);
    uint32_t state_[4];
    uint64_t length_ = 0; // bytes taken so far
    uint8_t buffer_[64];
};

Md4Digest Md4Of(std::string_view bytes);
// 32 upper-case hex digits.
std::string Md4Hex(const Md4Digest& digest);
// From 32 hex digits (either case); false when the text is not that.
bool Md4FromHex(std::string_view hex, Md4Digest& out);

} // namespace haul
