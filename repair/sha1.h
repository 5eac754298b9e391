// SHA-1 digest (FIPS 180-1), used for the content identifier of fetched images. Portable: the same
// code runs in the program and in the native tests, so both compute identical identifiers.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace pixmend {

class Sha1 {
  public:
    static constexpr std::size_t kDigestSize = 20;
    using Digest = std::array<std::uint8_t, kDigestSize>;

    Sha1();
    void Update(std::span<const std::uint8_t> data);
    // Pads and returns the digest; the object must not be updated afterwards.
    Digest Finish();

    static Digest Of(std::span<const std::uint8_t> data);

  private:
    void Block(const std::uint8_t* block);

    std::uint32_t state_[5];
    std::uint64_t length_ = 0; // bytes fed so far
    std::uint8_t buffer_[64];
    std::size_t buffered_ = 0;
};

} // namespace pixmend
