// Web addresses the fetcher may contact. Everything here is outside input (the addresses come from
// a browser process that may be sandboxed and compromised), so the only addresses that parse are
// http and https ones with a plain host name or IP literal; every other scheme, UNC and drive
// paths, user names in the authority and control characters are rejected.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tessary {

struct WebUrl {
    bool secure = false; // https
    std::string host;    // lower-case ASCII; IPv6 literals keep their brackets
    uint16_t port = 80;
    std::string path; // path and query, starts with '/', ASCII (non-ASCII percent-encoded)

    std::string Href() const;          // "http://host[:port]/path?query" (no fragment)
    std::string Origin() const;        // "http://host[:port]"
    std::string_view PathOnly() const; // path without the query
    bool IsIpLiteral() const;
};

// Longest address accepted, in UTF-16 units, both as given and as written out by Href().
inline constexpr size_t kMaxUrlLength = 8192;

// Parses an absolute http or https address. The fragment is dropped, dot segments are removed,
// and characters that may not appear in a request line are percent-encoded.
std::optional<WebUrl> ParseWebUrl(std::u16string_view text);

// Resolves a Location header (bytes as received, UTF-8) against the address that answered with it.
// Fails when the target is no http or https address.
std::optional<WebUrl> ResolveLocation(const WebUrl& base, std::string_view location);

// The Referer to send for a request to target when the image appeared on page: the page's address
// without fragment, or nothing when page is no web address or the request would leave https for
// http.
std::optional<std::string> RefererFor(std::u16string_view page, const WebUrl& target);

} // namespace tessary
