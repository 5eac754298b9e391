// Any bytes as the single-task data area: no crash, no read outside the span (ASan).
#include "downloader/shell/handoff.h"

#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    // An exact-size heap copy, so a read one past the end is caught.
    std::vector<std::byte> area(reinterpret_cast<const std::byte*>(data),
                                reinterpret_cast<const std::byte*>(data) + size);
    pd::SingleTaskRequest request;
    pd::DecodeSingleTaskRequest(area, request);
    return 0;
}
