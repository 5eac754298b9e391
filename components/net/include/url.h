// Addresses the network core fetches: http and https only, parsed from bytes, and the rules that
// apply when an answer points somewhere else (redirects) or asks for part of a file (Range).
// Plain values; no state.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace net {

struct Url {
    bool secure = false;
    std::string host; // lower case; an IPv6 literal without its brackets
    uint16_t port = 80;
    std::string target = "/"; // path and query, always starting with '/'; no fragment

    uint16_t DefaultPort() const { return secure ? 443 : 80; }
    bool IsIpv6Literal() const { return host.find(':') != std::string::npos; }
    // host[:port] as the Host header and CONNECT name it (port left out when it is the default).
    std::string Authority() const;
    std::string Text() const; // the whole address
    bool SameOrigin(const Url& other) const;
};

// An absolute http or https address. Refused: other schemes, user information (credentials are
// the caller's business, never part of what is sent on the wire), control characters, bad ports.
// Bytes outside ASCII and spaces in the path are percent-encoded, as browsers send them.
std::optional<Url> ParseUrl(std::string_view text);

// A Location value resolved against the address that answered (absolute, scheme-relative,
// absolute-path, relative and query-only forms; dot segments removed). http and https only.
std::optional<Url> ResolveReference(const Url& base, std::string_view reference);

inline constexpr int kMaxRedirects = 10;
bool IsRedirectStatus(int status);
// Cookies follow a redirect only to the same host, and never from https down to http.
bool CarriesCookies(const Url& from, const Url& to);

// "bytes=first-last" or "bytes=first-" (last absent). Answers are checked by the engine's own
// resume rules, which know what it asked for.
std::string RangeValue(uint64_t first, std::optional<uint64_t> last);

} // namespace net
