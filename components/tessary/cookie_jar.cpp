/*
 * Turns cookie file text into Cookie records and picks from them the header value for one request.
 * ParseCookieFile splits the text into lines and ParseLine accepts or drops each one, so the
 * matching code can rely on a lower-case, non-empty domain and a path that starts with a slash.
 * CookieHeaderFor then filters by security, expiry, domain and path, removes duplicates, sorts and
 * joins.
 */
#include "components/tessary/cookie_jar.h"

#include <algorithm>
#include <string_view>
#include <unordered_map>

namespace tessary {
namespace {

std::string LowerAscii(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

bool IsTrue(std::string_view s) {
    return LowerAscii(s) == "true";
}

// Names and values go into the request header as they are: nothing that ends a header line or
// the cookie pair may pass.
bool SafeHeaderPart(std::string_view s) {
    for (char c : s) {
        auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F || c == ';')
            return false;
    }
    return true;
}

// An empty field gives 0, a session cookie. Other text must be digits with an optional minus sign,
// so "-" alone or "12x" rejects the whole line.
bool ParseExpiry(std::string_view s, int64_t& out) {
    out = 0;
    if (s.empty())
        return true; // some writers leave session cookies without a time
    bool negative = s[0] == '-';
    if (negative)
        s.remove_prefix(1);
    if (s.empty())
        return false;
    int64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9')
            return false;
        // The check comes before the multiplication, so a long number stays at INT64_MAX instead
        // of overflowing; further digits keep it there.
        v = v > (INT64_MAX - 9) / 10 ? INT64_MAX : v * 10 + (c - '0');
    }
    out = negative ? -1 : v; // negative: already expired
    return true;
}

bool ParseLine(std::string_view line, Cookie& cookie) {
    constexpr std::string_view kHttpOnly = "#HttpOnly_";
    // The prefix is compared without regard to case and cut off, so the rest parses as a normal
    // line. This test must come before the one for "#", or such lines would count as comments.
    if (line.size() >= kHttpOnly.size() &&
        LowerAscii(line.substr(0, kHttpOnly.size())) == LowerAscii(kHttpOnly)) {
        line.remove_prefix(kHttpOnly.size());
    } else if (line.empty() || line[0] == '#') {
        return false;
    }
    std::string_view fields[7];
    size_t count = 0;
    for (;;) {
        size_t tab = line.find('\t');
        // Seven fields are already stored and text is left after another tab: the line has too
        // many fields, and storing one more would write past the array.
        if (count == 7)
            return false;
        fields[count++] = line.substr(0, tab);
        if (tab == std::string_view::npos)
            break;
        line.remove_prefix(tab + 1);
    }
    if (count == 6) {
        fields[6] = std::string_view(); // a cookie without value
    } else if (count != 7) {
        return false;
    }
    std::string_view domain = fields[0];
    cookie.includeSubdomains = IsTrue(fields[1]);
    // A leading dot turns subdomain matching on, whatever the flag field says: ".Example.com" with
    // FALSE is kept as "example.com" including subdomains.
    if (!domain.empty() && domain[0] == '.') {
        domain.remove_prefix(1);
        cookie.includeSubdomains = true;
    }
    if (domain.empty())
        return false;
    cookie.domain = LowerAscii(domain);
    cookie.path = fields[2].empty() || fields[2][0] != '/' ? std::string("/") : std::string(fields[2]);
    cookie.secure = IsTrue(fields[3]);
    if (!ParseExpiry(fields[4], cookie.expires))
        return false;
    if (fields[5].empty() || fields[5].find('=') != std::string_view::npos)
        return false;
    if (!SafeHeaderPart(fields[5]) || !SafeHeaderPart(fields[6]))
        return false;
    cookie.name = std::string(fields[5]);
    cookie.value = std::string(fields[6]);
    return true;
}

bool DomainMatches(const Cookie& cookie, const WebUrl& url) {
    if (url.host == cookie.domain)
        return true;
    if (!cookie.includeSubdomains || url.IsIpLiteral())
        return false;
    const std::string& h = url.host;
    size_t n = cookie.domain.size();
    return h.size() > n + 1 && h[h.size() - n - 1] == '.' && h.compare(h.size() - n, n, cookie.domain) == 0;
}

bool PathMatches(const std::string& cookiePath, std::string_view requestPath) {
    if (requestPath.compare(0, cookiePath.size(), cookiePath) != 0)
        return false;
    if (requestPath.size() == cookiePath.size())
        return true;
    // The prefix must end at a path segment: "/docs" matches "/docs/a" but not "/docsx". Calling
    // back() needs a non-empty cookie path, which ParseLine ensures.
    return cookiePath.back() == '/' || requestPath[cookiePath.size()] == '/';
}

} // namespace

void ParseCookieFile(std::span<const uint8_t> bytes, std::vector<Cookie>& jar) {
    std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    while (!text.empty() && jar.size() < kMaxCookies) {
        size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        Cookie cookie;
        if (ParseLine(line, cookie))
            jar.push_back(std::move(cookie));
    }
}

std::string CookieHeaderFor(const std::vector<Cookie>& jar, const WebUrl& url, int64_t now) {
    std::vector<const Cookie*> chosen;
    std::unordered_map<std::string, size_t> index; // domain, path, name -> position in chosen
    std::string_view requestPath = url.PathOnly();
    for (const Cookie& c : jar) {
        if (c.secure && !url.secure)
            continue;
        if (c.expires != 0 && c.expires <= now)
            continue;
        if (!DomainMatches(c, url) || !PathMatches(c.path, requestPath))
            continue;
        // Tabs separate the fields in the file, so none can occur inside a parsed field and two
        // different triples cannot give the same key.
        std::string key = c.domain + '\t' + c.path + '\t' + c.name;
        auto [it, added] = index.emplace(std::move(key), chosen.size());
        if (added) {
            chosen.push_back(&c);
        } else {
            // The later cookie takes over the place of the earlier one, so the order of first
            // appearance is kept.
            chosen[it->second] = &c;
        }
    }
    // The sort is stable, so cookies with paths of equal length stay in that order.
    std::stable_sort(chosen.begin(), chosen.end(),
                     [](const Cookie* a, const Cookie* b) { return a->path.size() > b->path.size(); });
    std::string header;
    for (const Cookie* c : chosen) {
        size_t add = c->name.size() + 1 + c->value.size() + (header.empty() ? 0 : 2);
        // The 2 counted above is for the "; " separator. The first cookie that does not fit ends
        // the header, even if a shorter one follows.
        if (header.size() + add > kMaxCookieHeader)
            break;
        if (!header.empty())
            header += "; ";
        header += c->name;
        header += '=';
        header += c->value;
    }
    return header;
}

} // namespace tessary
