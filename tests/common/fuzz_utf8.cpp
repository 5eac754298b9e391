// UTF-8 from outside (templates, files, peers) must convert without reading out of bounds, and
// valid text must survive the round trip.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "common/text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view in(reinterpret_cast<const char*>(data), size);
    const std::u16string wide = om::utf8_to_utf16(in);
    const std::string back = om::utf16_to_utf8(wide);
    // Converting the result again must be stable: it is valid UTF-8 by now.
    if (om::utf8_to_utf16(back) != wide)
        std::abort();
    return 0;
}
