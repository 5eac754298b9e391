// The task store reader on arbitrary bytes; what it accepts must write back the same.
#include <cstddef>
#include <cstdint>
#include <string>

#include "components/haulcore/core/task_store.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    if (auto store = haul::parse_store(bytes)) {
        std::string again = haul::serialize_store(*store);
        auto reread = haul::parse_store(again);
        if (!reread || haul::serialize_store(*reread) != again)
            __builtin_trap();
    }
    return 0;
}
