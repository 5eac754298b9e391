// Any bytes as the batch data area: no crash, no read outside the span, and what was read encodes
// and reads back unchanged.
#include "downloader/shell/handoff.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    std::vector<std::byte> area(reinterpret_cast<const std::byte*>(data),
                                reinterpret_cast<const std::byte*>(data) + size);
    std::vector<pd::BatchEntry> entries = pd::DecodeBatch(area);
    if (entries.empty())
        return 0;
    std::vector<std::byte> image = pd::EncodeBatch(entries);
    if (image.empty())
        std::abort(); // everything the reader accepts must be writable back
    if (pd::DecodeBatch(image) != entries)
        std::abort();
    return 0;
}
