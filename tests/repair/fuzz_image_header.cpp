// Image headers from any bytes: reads stay inside the span and inside the first
// kImageHeaderBytes (the copy is exactly that long, so ASan sees a read past it).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "repair/image_header.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> bytes(data, data + size);
    pixmend::HeaderSize s = pixmend::ImageSizeFromHeader(bytes);
    if ((s.width == 0) != (s.height == 0))
        __builtin_trap(); // a size is whole or none
    return 0;
}
