// eD2k link parsing on arbitrary text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/text.h"
#include "components/haulcore/core/ed2k_hash.h"
#include "components/haulcore/core/links.h"

// Converts the input to UTF-16, parses it as a link and traps if an accepted link could not be
// used as it stands: no size, no name, a path separator or colon in the name, or a source without
// host or port.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::u16string text = om::utf8_to_utf16(std::string(reinterpret_cast<const char*>(data), size));
    if (auto link = haul::parse_ed2k_link(text)) {
        if (link->size <= 0 || link->hash.size() != 32 || link->name.empty())
            __builtin_trap();
        if (link->name.find_first_of(u"/\\:") != std::u16string::npos)
            __builtin_trap();
        // Part hashes may be absent, but a partial list is not accepted.
        if (!link->partHashes.empty() && link->partHashes.size() != haul::Ed2kHashCount(link->size))
            __builtin_trap();
        for (const auto& source : link->sources)
            if (source.port == 0 || source.host.empty())
                __builtin_trap();
    }
    return 0;
}
