// The task store reader on arbitrary bytes; what it accepts must write back the same. Inputs that
// fail their checksum are tried once more with a correct one, so the record parser behind it is
// reached too.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "components/haulcore/core/task_store.h"

namespace {

void RoundTrip(std::string_view bytes) {
    if (auto store = haul::parse_store(bytes)) {
        std::string again = haul::serialize_store(*store);
        auto reread = haul::parse_store(again);
        if (!reread || haul::serialize_store(*reread) != again)
            __builtin_trap();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    RoundTrip(bytes);
    // The input as the body of a store: its own checksum line, if any, is replaced.
    std::string body(bytes.substr(0, bytes.rfind("\ncrc ") + 1));
    if (body.empty())
        body = std::string(bytes);
    if (body.empty() || body.back() != '\n')
        body += '\n';
    char crc[24];
    std::snprintf(crc, sizeof crc, "crc %08x\n", haul::crc32(body));
    RoundTrip(body + crc);
    return 0;
}
