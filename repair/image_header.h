// Width and height of an image as its header states them, without decoding a pixel: PNG, GIF,
// JPEG, BMP, ICO, TIFF and WebP. Fetched images are outside input: only the first
// kImageHeaderBytes of a file are ever looked at, so no image costs more than that to measure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace pixmend {

inline constexpr std::size_t kImageHeaderBytes = 256 * 1024;

struct HeaderSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// 0 x 0 when the bytes start no known format, or its header is cut short or states no size.
HeaderSize ImageSizeFromHeader(std::span<const std::uint8_t> bytes);

} // namespace pixmend
