// Bencode and seed-file parsing on arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "components/haulcore/core/bencode.h"
#include "components/haulcore/core/torrent.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    haul::parse_bencode(bytes);
    if (auto t = haul::parse_torrent(bytes)) {
        for (const auto& f : t->files) {
            if (f.path.empty() || f.size < 0)
                __builtin_trap();
            for (const auto& e : f.path)
                if (e.empty() || e == u".." || e.find_first_of(u"/\\:") != std::u16string::npos)
                    __builtin_trap();
        }
    }
    return 0;
}
