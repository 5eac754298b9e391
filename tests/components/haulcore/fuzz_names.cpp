// Content-Disposition and URL name logic on arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/text.h"
#include "components/haulcore/core/links.h"
#include "components/haulcore/core/names.h"

// Feeds the same bytes to the header parser, the link parser and the name cleaner, and traps if a
// resulting name could leave its folder or, for the header, is too long. An empty header name is
// accepted here.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string bytes(reinterpret_cast<const char*>(data), size);
    std::u16string name = haul::content_disposition_file_name(bytes);
    if (name.size() > haul::kMaxNameLength || name.find_first_of(u"/\\:") != std::u16string::npos ||
        name == u"." || name == u"..")
        __builtin_trap();
    std::u16string text = om::utf8_to_utf16(bytes);
    if (auto link = haul::parse_web_link(text)) {
        std::u16string n = haul::file_name_from_link(*link);
        if (n.find_first_of(u"/\\:") != std::u16string::npos)
            __builtin_trap();
        // The canonical form is parsed again just to exercise the parser; the result is not
        // compared.
        haul::parse_web_link(link->Canonical());
    }
    std::u16string safe = haul::make_safe_file_name(text);
    if (haul::make_safe_file_name(safe) != safe)
        __builtin_trap(); // safe names stay as they are
    return 0;
}
