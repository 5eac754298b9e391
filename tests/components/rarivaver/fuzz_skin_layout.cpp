// The layout chunk is read from skin files on disk: any bytes must parse safely.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "components/rarivaver/skin_layout.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    rarivaver::ReadSkinLayout({data, size});
    rarivaver::ParseSkinLayout(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
