/*
 * Turns the system's proxy strings into two optional endpoints, one for http and one for https,
 * plus a list of bypass patterns. Parse splits and normalises the text once, so For merely picks
 * the slot by scheme and then asks Bypassed whether the host is exempt. An entry that does not
 * parse leaves its slot empty, and an empty slot means a direct connection.
 */
#include "components/net/include/proxy_rules.h"

namespace net {
namespace {

std::string Lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

std::string_view Trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

// Calls f with each trimmed, non-empty item, so "a;; b;" yields "a" and "b". The items are views
// into list and must not outlive it.
template <typename F> void Split(std::string_view list, std::string_view separators, F&& f) {
    size_t start = 0;
    // start may equal list.size() after a trailing separator; substr is still valid there and
    // gives an empty item, which is skipped.
    while (start <= list.size()) {
        size_t end = list.find_first_of(separators, start);
        std::string_view item = Trim(list.substr(start, end == std::string_view::npos ? end : end - start));
        if (!item.empty())
            f(item);
        if (end == std::string_view::npos)
            break;
        start = end + 1;
    }
}

// "host:port", "http://host:port" or "[v6]:port"; port 80 when absent.
std::optional<ProxyEndpoint> ParseEndpoint(std::string_view text) {
    size_t scheme = text.find("://");
    if (scheme != std::string_view::npos)
        text.remove_prefix(scheme + 3);
    while (!text.empty() && text.back() == '/')
        text.remove_suffix(1);
    // ParseUrl does the host, port and IPv6 checks, so the scheme is replaced by http, whose
    // default port is 80. Anything after the port shows up as a target other than "/" and is
    // refused.
    auto url = ParseUrl("http://" + std::string(text));
    if (!url || url->target != "/")
        return std::nullopt;
    return ProxyEndpoint{url->host, url->port};
}

// '*' matches any run of characters; the rest matches case-insensitively (both are lower case).
bool WildcardMatch(std::string_view pattern, std::string_view text) {
    // star is the position of the last '*' seen and mark the text position its run currently ends
    // at. On a mismatch the run grows by one character and matching resumes after the star: for
    // "*ab" on "aab", 'b' fails against the second 'a', mark becomes 1, and "ab" then matches.
    size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
    while (t < text.size()) {
        if (p < pattern.size() && (pattern[p] == text[t])) {
            ++p;
            ++t;
        } else if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            mark = t;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            t = ++mark;
        } else {
            return false;
        }
    }
    // Stars left over match the empty run, so "10.*" accepts "10.".
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

} // namespace

ProxyRules ProxyRules::Parse(const ProxySettings& settings) {
    ProxyRules rules;
    if (!settings.enabled)
        return rules;
    // An entry without a scheme only fills gaps after the whole list is read, so order does not
    // matter: "b:2;http=a:1" gives a:1 for http and b:2 for https.
    std::optional<ProxyEndpoint> all;
    Split(settings.server, ";", [&](std::string_view item) {
        size_t eq = item.find('=');
        if (eq == std::string_view::npos) {
            if (!all)
                all = ParseEndpoint(item);
            return;
        }
        std::string scheme = Lower(Trim(item.substr(0, eq)));
        auto endpoint = ParseEndpoint(Trim(item.substr(eq + 1)));
        // The first usable entry for a scheme wins; a malformed one leaves the slot empty for a
        // later entry or for the general proxy.
        if (scheme == "http" && !rules.m_http)
            rules.m_http = endpoint;
        else if (scheme == "https" && !rules.m_https)
            rules.m_https = endpoint;
    });
    if (all) {
        if (!rules.m_http)
            rules.m_http = all;
        if (!rules.m_https)
            rules.m_https = all;
    }
    Split(settings.bypass, "; \t", [&](std::string_view item) {
        std::string pattern = Lower(item);
        size_t scheme = pattern.find("://");
        if (scheme != std::string::npos)
            pattern.erase(0, scheme + 3);
        rules.m_bypass.push_back(pattern);
    });
    return rules;
}

bool ProxyRules::Bypassed(const Url& url) const {
    for (const std::string& pattern : m_bypass) {
        if (pattern == "<local>") {
            // A local name is one without a dot. An IPv6 literal has no dot either in its usual
            // form, hence the separate test.
            if (url.host.find('.') == std::string::npos && !url.IsIpv6Literal())
                return true;
            continue;
        }
        // The second try lets a pattern name a port: "intra:8080" matches that port alone, "intra"
        // matches every port.
        if (WildcardMatch(pattern, url.host) ||
            WildcardMatch(pattern, url.host + ":" + std::to_string(url.port)))
            return true;
    }
    return false;
}

std::optional<ProxyEndpoint> ProxyRules::For(const Url& url) const {
    const auto& proxy = url.secure ? m_https : m_http;
    if (!proxy || Bypassed(url))
        return std::nullopt;
    return proxy;
}

} // namespace net
