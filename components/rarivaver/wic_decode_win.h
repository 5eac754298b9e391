// Reading an image file and decoding it with WIC into straight (not yet premultiplied) BGRA.
#pragma once
#include <wincodec.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace rarivaver {

// The whole file, at most 64 MiB; false when it cannot be read or is larger.
bool ReadWholeFile(const wchar_t* path, std::vector<uint8_t>& bytes);

struct Decoded {
    std::shared_ptr<std::vector<uint8_t>> pixels; // null on failure; rows packed, top row first
    int width = 0;
    int height = 0;
};
// The first frame of any format WIC knows, within the library's size limits.
Decoded DecodeImage(IWICImagingFactory* factory, const std::vector<uint8_t>& file);

} // namespace rarivaver
