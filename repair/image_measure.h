// Width and height of a fetched image as its header states them (image_header.h): PNG, GIF, JPEG,
// BMP, ICO, TIFF and WebP. No pixel is decoded and at most kImageHeaderBytes of the file are read,
// so a hostile image (a decompression bomb, a cut or endless file) costs no more than any other.
#pragma once

#include <cstdint>
#include <string>

namespace pixmend {

struct ImageSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// 0 x 0 when the file cannot be read or its header states no size.
ImageSize MeasureImage(const std::wstring& path);

// An ended fetch item as the answers to its windows need it: taken from the item on the main
// thread, measured on another (measure_later_win.h), answered on the main thread again.
struct MeasuredItem {
    std::uint64_t id = 0;
    bool success = false;
    std::u16string url;
    std::wstring path; // empty for a failed item
    ImageSize size;
};

} // namespace pixmend
