// Fuzzes everything the fetcher parses from outside: addresses (as UTF-16 and as Location
// headers), cookie files and body signatures. The first byte picks the parser.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "components/tessary/cookie_jar.h"
#include "components/tessary/image_signature.h"
#include "components/tessary/web_url.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    const uint8_t mode = data[0] % 4;
    ++data;
    --size;
    using namespace tessary;
    switch (mode) {
    case 0: {
        std::u16string text(size / 2, u'\0');
        if (!text.empty())
            std::memcpy(text.data(), data, text.size() * 2);
        if (auto url = ParseWebUrl(text)) {
            // A parsed address must parse again to itself and carry nothing that breaks a request.
            std::string href = url->Href();
            for (char c : href) {
                if (static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) >= 0x7F)
                    __builtin_trap();
            }
            auto again = ParseWebUrl(std::u16string(href.begin(), href.end()));
            if (!again || again->Href() != href)
                __builtin_trap();
            (void)RefererFor(text, *url);
        }
        break;
    }
    case 1: {
        auto base = ParseWebUrl(u"https://base.example:8443/a/b/c.png?q");
        std::string location(reinterpret_cast<const char*>(data), size);
        if (auto url = ResolveLocation(*base, location)) {
            if (url->path.empty() || url->path[0] != '/' || url->host.empty())
                __builtin_trap();
        }
        break;
    }
    case 2: {
        std::vector<Cookie> jar;
        ParseCookieFile({data, size}, jar);
        auto url = ParseWebUrl(u"https://www.example.com/img/x.png");
        std::string header = CookieHeaderFor(jar, *url, 1700000000);
        for (char c : header) {
            if (c == '\r' || c == '\n' || c == '\0')
                __builtin_trap();
        }
        break;
    }
    default:
        (void)ExtensionFor(SniffImage({data, size}));
        (void)ContentTypeAllowsImage(std::string_view(reinterpret_cast<const char*>(data), size));
        break;
    }
    return 0;
}
