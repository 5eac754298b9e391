/*
 * Turns http and https URL text into a normalised Url and works out where a redirect or relative
 * link leads. ParseUrl reads the scheme, leaves host and port to ParseAuthority, then
 * percent-encodes the rest and removes its dot segments. ResolveReference hands references with
 * their own scheme or host to ParseUrl and merges the others into the base's target. Hosts are
 * kept in lower case without brackets and the port is filled in even when the text has none, so
 * origins compare by plain equality. Malformed input gives nullopt, never a half-filled Url.
 */
#include "components/net/include/url.h"

#include <vector>

namespace net {
namespace {

char Lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Only text is lowered, so prefix must be passed in lower case; a capital letter in it could not
// match.
bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size())
        return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        if (Lower(text[i]) != prefix[i])
            return false;
    }
    return true;
}

bool IsHostChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~';
}

// Path and query bytes as sent: controls refused, spaces and non-ASCII percent-encoded.
std::optional<std::string> EncodeTarget(std::string_view raw) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(raw.size());
    for (char ch : raw) {
        // Plain char may be signed; without the cast a byte such as 0xC3 would be negative, miss
        // the c >= 0x80 test and index kHex wrongly.
        auto c = static_cast<unsigned char>(ch);
        // A carriage return or line feed let through here could end a request line early, so the
        // whole target is refused rather than escaped.
        if (c < 0x20 || c == 0x7f)
            return std::nullopt;
        // '%' is not in this list: text that is already encoded, such as "%20", passes unchanged
        // instead of becoming "%2520". A byte 0xC3 comes out as "%C3".
        if (c == ' ' || c >= 0x80 || c == '"' || c == '<' || c == '>' || c == '\\' || c == '^' || c == '`' ||
            c == '{' || c == '|' || c == '}') {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        } else {
            out += ch;
        }
    }
    return out;
}

// Five digits at most keep v below 100000, so the sum cannot overflow before the range test.
// "00080" gives 80; "", "0", "65536" and "+80" are refused.
std::optional<uint16_t> ParsePort(std::string_view text) {
    if (text.empty() || text.size() > 5)
        return std::nullopt;
    uint32_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        v = v * 10 + static_cast<uint32_t>(c - '0');
    }
    if (v == 0 || v > 65535)
        return std::nullopt;
    return static_cast<uint16_t>(v);
}

// host[:port] after the "//"; fills url.host and url.port.
bool ParseAuthority(std::string_view authority, Url& url) {
    if (authority.find('@') != std::string_view::npos)
        return false;
    std::string_view host = authority;
    std::string_view port;
    bool hasPort = false;
    if (!authority.empty() && authority.front() == '[') {
        size_t close = authority.find(']');
        if (close == std::string_view::npos)
            return false;
        // For "[::1]:8080" close is 4, so host becomes "::1" and rest ":8080". Anything after the
        // bracket other than a colon and port is refused.
        host = authority.substr(1, close - 1);
        std::string_view rest = authority.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':')
                return false;
            port = rest.substr(1);
            hasPort = true;
        }
        if (host.empty() || host.size() > 45)
            return false;
        for (char c : host) {
            if (!((c >= '0' && c <= '9') || (Lower(c) >= 'a' && Lower(c) <= 'f') || c == ':' || c == '.'))
                return false;
        }
        if (host.find(':') == std::string_view::npos)
            return false;
    } else {
        // Splitting at the last colon leaves any earlier one in host, where IsHostChar refuses it,
        // so an IPv6 address without brackets fails. "host:" also fails, because ParsePort takes
        // no empty text.
        size_t colon = authority.rfind(':');
        if (colon != std::string_view::npos) {
            host = authority.substr(0, colon);
            port = authority.substr(colon + 1);
            hasPort = true;
        }
        if (host.empty() || host.size() > 253)
            return false;
        for (char c : host) {
            if (!IsHostChar(Lower(c)))
                return false;
        }
    }
    // The host is written before the port is checked, so after a false result url must be dropped,
    // as ParseUrl does.
    url.host.clear();
    for (char c : host)
        url.host += Lower(c);
    if (hasPort) {
        auto p = ParsePort(port);
        if (!p)
            return false;
        url.port = *p;
    } else {
        url.port = url.DefaultPort();
    }
    return true;
}

std::string_view StripFragment(std::string_view text) {
    size_t hash = text.find('#');
    return hash == std::string_view::npos ? text : text.substr(0, hash);
}

// RFC 3986 remove_dot_segments over a path (the query is handled by the caller).
std::string RemoveDots(std::string_view path) {
    std::vector<std::string_view> segments;
    size_t i = 0;
    bool trailingSlash = false;
    // After a final '/' i equals path.size() and substr yields one last empty segment; the loop
    // itself ends through the break on last.
    while (i <= path.size()) {
        size_t slash = path.find('/', i);
        std::string_view seg =
            path.substr(i, slash == std::string_view::npos ? std::string_view::npos : slash - i);
        bool last = slash == std::string_view::npos;
        if (seg == ".") {
            trailingSlash = last;
        } else if (seg == "..") {
            // A ".." above the root is dropped: "/../a" gives "/a".
            if (!segments.empty())
                segments.pop_back();
            // A closing "." or ".." names a directory, so "/a/b/.." becomes "/a/" and not "/a".
            trailingSlash = last;
        } else if (!(seg.empty() && i == 0)) {
            // Just the empty piece before the leading '/' is skipped. Later empty ones are kept,
            // so "/a//b" stays as it is and "/a/" keeps its slash through its empty last segment.
            segments.push_back(seg);
            trailingSlash = false;
        }
        if (last)
            break;
        i = slash + 1;
    }
    std::string out;
    for (auto seg : segments) {
        out += '/';
        out += seg;
    }
    if (trailingSlash || out.empty())
        out += '/';
    return out;
}

// The query is cut off first, because dots and slashes in it are data: "/a/../b?x=/../y" gives
// "/b?x=/../y".
std::string WithDotsRemoved(std::string_view target) {
    size_t q = target.find('?');
    std::string_view path = target.substr(0, q);
    std::string out = RemoveDots(path);
    if (q != std::string_view::npos)
        out.append(target.substr(q));
    return out;
}

} // namespace

std::string Url::Authority() const {
    std::string out = IsIpv6Literal() ? "[" + host + "]" : host;
    if (port != DefaultPort())
        out += ":" + std::to_string(port);
    return out;
}

std::string Url::Text() const {
    return (secure ? "https://" : "http://") + Authority() + target;
}

// Relies on ParseUrl having lowered the host and filled in the default port; a Url built by hand
// must do the same.
bool Url::SameOrigin(const Url& other) const {
    return secure == other.secure && host == other.host && port == other.port;
}

std::optional<Url> ParseUrl(std::string_view text) {
    Url url;
    if (StartsWithNoCase(text, "http://")) {
        text.remove_prefix(7);
    } else if (StartsWithNoCase(text, "https://")) {
        url.secure = true;
        text.remove_prefix(8);
    } else {
        return std::nullopt;
    }
    text = StripFragment(text);
    size_t end = text.find_first_of("/?");
    if (!ParseAuthority(text.substr(0, end), url))
        return std::nullopt;
    std::string rest = end == std::string_view::npos ? std::string("/") : std::string(text.substr(end));
    if (rest.front() == '?')
        rest.insert(rest.begin(), '/');
    auto target = EncodeTarget(rest);
    if (!target)
        return std::nullopt;
    url.target = WithDotsRemoved(*target);
    return url;
}

// Resolves reference against base, testing the forms from the most complete to the least: own
// scheme, "//host", absolute path, query alone, relative path. An empty reference, or one that is
// just a fragment, gives base back.
std::optional<Url> ResolveReference(const Url& base, std::string_view reference) {
    reference = StripFragment(reference);
    // Leading and trailing white space is dropped, as every browser does with a Location value.
    while (!reference.empty() && (reference.front() == ' ' || reference.front() == '\t'))
        reference.remove_prefix(1);
    while (!reference.empty() && (reference.back() == ' ' || reference.back() == '\t'))
        reference.remove_suffix(1);
    size_t colon = reference.find(':');
    // A colon marks a scheme only when it comes before any '/' or '?', so "/a:b" and "?t=1:2" stay
    // relative. "mailto:x" goes to ParseUrl, which refuses it.
    size_t firstSep = reference.find_first_of("/?");
    if (colon != std::string_view::npos && (firstSep == std::string_view::npos || colon < firstSep))
        return ParseUrl(reference); // has a scheme of its own
    if (reference.substr(0, 2) == "//")
        return ParseUrl(std::string(base.secure ? "https:" : "http:") + std::string(reference));
    auto encoded = EncodeTarget(reference);
    if (!encoded)
        return std::nullopt;
    Url out = base;
    if (encoded->empty())
        return out;
    if (encoded->front() == '/') {
        out.target = WithDotsRemoved(*encoded);
    } else if (encoded->front() == '?') {
        out.target = base.target.substr(0, base.target.find('?')) + *encoded;
    } else {
        std::string basePath = base.target.substr(0, base.target.find('?'));
        // With base target "/a/b?q" and reference "../c", basePath is "/a/b", its directory "/a/",
        // and the joined "/a/../c" ends as "/c".
        out.target = WithDotsRemoved(basePath.substr(0, basePath.rfind('/') + 1) + *encoded);
    }
    return out;
}

bool IsRedirectStatus(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The host must match exactly, so a subdomain gets nothing; the port does not count. Going from
// http to https keeps the cookies, going from https to http drops them.
bool CarriesCookies(const Url& from, const Url& to) {
    return from.host == to.host && !(from.secure && !to.secure);
}

// Both ends are inclusive: 0 and 499 give "bytes=0-499", which is 500 bytes. Without last the
// range is open, "bytes=500-".
std::string RangeValue(uint64_t first, std::optional<uint64_t> last) {
    std::string out = "bytes=" + std::to_string(first) + "-";
    if (last)
        out += std::to_string(*last);
    return out;
}

} // namespace net
