/*
 * Turns text into a checked WebUrl and writes it back out in one normal form. Absolute addresses,
 * redirect targets and referring pages all end up in ParseUtf8, so the same rules hold for each of
 * them. It trims the text, splits off scheme, authority, path and query, and leaves host and port
 * to ParseHost. A failure at any step gives nullopt rather than a partly filled address. There is
 * no shared state.
 */
#include "components/tessary/web_url.h"

#include <vector>

namespace tessary {
namespace {

bool IsAlpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}
char Lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// UTF-16 to UTF-8; nothing on an unpaired surrogate.
std::optional<std::string> ToUtf8(std::u16string_view text) {
    std::string out;
    // One byte per unit is exact for ASCII; other text makes the string grow.
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        uint32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (i + 1 >= text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF)
                return std::nullopt;
            // Each half carries ten bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
            // 0x1F600. The extra increment of i skips the second half.
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            return std::nullopt;
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::string_view Trim(std::string_view s) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed, and UTF-8 text
    // at the ends would be trimmed away as blanks.
    while (!s.empty() && static_cast<unsigned char>(s.front()) <= 0x20)
        s.remove_prefix(1);
    while (!s.empty() && static_cast<unsigned char>(s.back()) <= 0x20)
        s.remove_suffix(1);
    return s;
}

// Keeps line breaks, among others, out of addresses that later go into request headers. Bytes from
// 0x80 up pass, since they belong to UTF-8 sequences.
bool HasControl(std::string_view s) {
    for (char c : s) {
        auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F)
            return true;
    }
    return false;
}

// Length of a leading "scheme:" name, or 0 when the text does not start with one.
size_t SchemeLength(std::string_view s) {
    if (s.empty() || !IsAlpha(s[0]))
        return 0;
    for (size_t i = 1; i < s.size(); ++i) {
        char c = s[i];
        if (c == ':')
            return i;
        // A slash ends the search, so "a/b:c" has no scheme and stays a relative reference, while
        // "host:80" yields 4 and is read as a scheme.
        if (!IsAlpha(c) && !IsDigit(c) && c != '+' && c != '-' && c != '.')
            return 0;
    }
    return 0;
}

// Backslashes count as slashes before the query, as in browsers.
std::string SlashesBeforeQuery(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c == '?' || c == '#')
            break;
        if (c == '\\')
            c = '/';
    }
    return out;
}

// Keeps a stack of segments: "/a/b/../c" pushes a and b, pops b, pushes c and gives "/a/c". A ".."
// at the root is dropped. The path must not be empty, and the stacked views point into it.
std::string RemoveDotSegments(std::string_view path) {
    std::vector<std::string_view> out;
    std::string_view rest = path.substr(1); // path starts with '/'
    for (;;) {
        size_t slash = rest.find('/');
        std::string_view seg = rest.substr(0, slash);
        bool last = slash == std::string_view::npos;
        if (seg == "." || seg == "..") {
            if (seg == ".." && !out.empty())
                out.pop_back();
            // A closing dot segment leaves an empty one behind, so "/a/b/.." becomes "/a/" and
            // keeps its final slash.
            if (last)
                out.emplace_back();
        } else {
            out.push_back(seg);
        }
        if (last)
            break;
        rest.remove_prefix(slash + 1);
    }
    std::string result;
    for (auto seg : out) {
        result += '/';
        result += seg;
    }
    return result.empty() ? std::string("/") : result;
}

void AppendEncoded(std::string& out, std::string_view s) {
    static const char kHex[] = "0123456789ABCDEF";
    for (char c : s) {
        auto u = static_cast<unsigned char>(c);
        // '%' is not in this list, so existing escapes stay as they are and encoding a finished
        // path again changes nothing. A two-byte character such as C3 A9 becomes "%C3%A9".
        if (u >= 0x80 || c == ' ' || c == '"' || c == '<' || c == '>' || c == '`') {
            out += '%';
            out += kHex[u >> 4];
            out += kHex[u & 15];
        } else {
            out += c;
        }
    }
}

// Fills host and port. url.secure must be set beforehand, because it picks the default port. On
// failure url.host may already hold part of the name, so the caller has to discard url.
bool ParseHost(std::string_view authority, WebUrl& url) {
    std::string_view portText;
    bool hasPort = false;
    if (!authority.empty() && authority[0] == '[') {
        size_t close = authority.find(']');
        // A position of 1 means empty brackets, "[]".
        if (close == std::string_view::npos || close == 1)
            return false;
        for (char c : authority.substr(1, close - 1)) {
            bool hex = IsDigit(c) || (Lower(c) >= 'a' && Lower(c) <= 'f');
            if (!hex && c != ':' && c != '.')
                return false;
        }
        for (char c : authority.substr(0, close + 1))
            url.host += Lower(c);
        std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after[0] != ':')
                return false;
            hasPort = true;
            portText = after.substr(1);
        }
    } else {
        size_t colon = authority.find(':');
        std::string_view host = authority.substr(0, colon);
        if (colon != std::string_view::npos) {
            hasPort = true;
            portText = authority.substr(colon + 1);
        }
        // 253 characters is the longest DNS name in text form.
        if (host.empty() || host.size() > 253)
            return false;
        bool anyLabelChar = false;
        // Non-ASCII letters and '%' fail here, so an international name has to arrive in its
        // "xn--" form. A host made of dots alone is caught by anyLabelChar.
        for (char c : host) {
            if (IsAlpha(c) || IsDigit(c) || c == '-' || c == '_') {
                anyLabelChar = true;
            } else if (c != '.') {
                return false;
            }
            url.host += Lower(c);
        }
        if (!anyLabelChar)
            return false;
    }
    url.port = url.secure ? 443 : 80;
    // "host:" with nothing after the colon keeps the default port.
    if (hasPort && !portText.empty()) {
        // Five digits reach 99999 at most, so the sum below cannot overflow before the range
        // check.
        if (portText.size() > 5)
            return false;
        uint32_t port = 0;
        for (char c : portText) {
            if (!IsDigit(c))
                return false;
            port = port * 10 + static_cast<uint32_t>(c - '0');
        }
        if (port == 0 || port > 65535)
            return false;
        url.port = static_cast<uint16_t>(port);
    }
    return true;
}

std::optional<WebUrl> ParseUtf8(std::string_view input) {
    std::string_view s = Trim(input);
    // Checked after trimming: a line break at the end of the text is tolerated, one inside is not.
    if (HasControl(s))
        return std::nullopt;
    size_t schemeLength = SchemeLength(s);
    if (schemeLength == 0)
        return std::nullopt;
    std::string scheme;
    for (char c : s.substr(0, schemeLength))
        scheme += Lower(c);
    WebUrl url;
    if (scheme == "https") {
        url.secure = true;
    } else if (scheme != "http") {
        return std::nullopt;
    }
    std::string rest = SlashesBeforeQuery(s.substr(schemeLength + 1));
    if (rest.size() < 2 || rest[0] != '/' || rest[1] != '/')
        return std::nullopt;
    std::string_view r(rest);
    r.remove_prefix(2);
    size_t authorityEnd = r.find_first_of("/?#");
    std::string_view authority = r.substr(0, authorityEnd);
    if (authority.find('@') != std::string_view::npos)
        return std::nullopt;
    if (!ParseHost(authority, url))
        return std::nullopt;
    r = authorityEnd == std::string_view::npos ? std::string_view() : r.substr(authorityEnd);
    // The fragment has to go before the query is looked for; otherwise the '?' in "/a#b?c" would
    // start one.
    r = r.substr(0, r.find('#'));
    size_t queryStart = r.find('?');
    std::string_view path = r.substr(0, queryStart);
    std::string_view query = queryStart == std::string_view::npos ? std::string_view() : r.substr(queryStart);
    // Dot segments are resolved in the path alone, so "../" inside a query survives. Because an
    // empty path is replaced by "/", url.path starts with a slash.
    AppendEncoded(url.path, RemoveDotSegments(path.empty() ? std::string_view("/") : path));
    AppendEncoded(url.path, query);
    // Encoding can grow a path ninefold: the address as written out obeys the same limit as the
    // text it came from, so what parses once parses again.
    if (url.Href().size() > kMaxUrlLength)
        return std::nullopt;
    return url;
}

} // namespace

std::string WebUrl::Origin() const {
    std::string out = secure ? "https://" : "http://";
    out += host;
    if (port != (secure ? 443 : 80))
        out += ":" + std::to_string(port);
    return out;
}

std::string WebUrl::Href() const {
    return Origin() + path;
}

std::string_view WebUrl::PathOnly() const {
    std::string_view p(path);
    return p.substr(0, p.find('?'));
}

bool WebUrl::IsIpLiteral() const {
    if (!host.empty() && host[0] == '[')
        return true;
    for (char c : host) {
        if (!IsDigit(c) && c != '.')
            return false;
    }
    return true;
}

std::optional<WebUrl> ParseWebUrl(std::u16string_view text) {
    // Tested before the conversion, so oversized text is not copied first.
    if (text.size() > kMaxUrlLength)
        return std::nullopt;
    auto utf8 = ToUtf8(text);
    if (!utf8)
        return std::nullopt;
    return ParseUtf8(*utf8);
}

std::optional<WebUrl> ResolveLocation(const WebUrl& base, std::string_view location) {
    std::string_view loc = Trim(location);
    if (loc.size() > kMaxUrlLength || HasControl(loc))
        return std::nullopt;
    if (SchemeLength(loc) != 0)
        return ParseUtf8(loc);
    std::string rel = SlashesBeforeQuery(loc);
    // An empty reference or a lone fragment means the base address itself.
    if (rel.empty() || rel[0] == '#')
        return ParseUtf8(base.Href());
    if (rel.size() >= 2 && rel[0] == '/' && rel[1] == '/') {
        // "//host/x" names a new host and takes over the scheme of the base.
        return ParseUtf8((base.secure ? "https:" : "http:") + rel);
    }
    if (rel[0] == '/')
        return ParseUtf8(base.Origin() + rel);
    std::string_view basePath = base.PathOnly();
    // A lone query replaces the old one and keeps the path.
    if (rel[0] == '?')
        return ParseUtf8(base.Origin() + std::string(basePath) + rel);
    // Everything up to the last slash is kept: base "/a/b.png" with "c.jpg" gives "/a/c.jpg". Any
    // ".." in the reference is resolved by ParseUtf8.
    std::string_view folder = basePath.substr(0, basePath.rfind('/') + 1);
    return ParseUtf8(base.Origin() + std::string(folder) + rel);
}

std::optional<std::string> RefererFor(std::u16string_view page, const WebUrl& target) {
    auto pageUrl = ParseWebUrl(page);
    if (!pageUrl)
        return std::nullopt;
    if (pageUrl->secure && !target.secure)
        return std::nullopt;
    // The page's path and query are included, also when the target is on another host.
    return pageUrl->Href();
}

} // namespace tessary
