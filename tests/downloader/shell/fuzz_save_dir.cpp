// The browser's save-folder history file on any bytes: the folder read is one trimmed line.
#include <cstddef>
#include <cstdint>
#include <span>

#include "downloader/shell/settings_core.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string folder = pd::SaveDirFromFileBytes(std::span(reinterpret_cast<const std::byte*>(data), size));
    if (folder.size() > size || folder.find_first_of(std::string("\r\n\0", 3)) != std::string::npos)
        __builtin_trap();
    if (!folder.empty() &&
        (folder.front() == ' ' || folder.front() == '\t' || folder.back() == ' ' || folder.back() == '\t'))
        __builtin_trap();
    return 0;
}
