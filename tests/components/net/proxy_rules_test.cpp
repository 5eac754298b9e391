/*
 * Checks how a proxy settings record becomes a route for a URL. Each row is parsed into rules, the
 * rules are asked about one URL, and the answer is flattened to text so that one string comparison
 * covers host, port and the direct case. The rows cover switched-off settings, a server shared by
 * both schemes, servers listed by scheme, and bypass patterns.
 */
#include <gtest/gtest.h>

#include "components/net/include/proxy_rules.h"

namespace {

// The URL is dereferenced unchecked, so it must be one that ParseUrl accepts. Host and port are
// joined without brackets: [::1]:3128 comes back as ::1:3128.
std::string Route(const net::ProxyRules& rules, const char* url) {
    auto p = rules.For(*net::ParseUrl(url));
    return p ? p->host + ":" + std::to_string(p->port) : "direct";
}

TEST(ProxyRules, ServerListsPerSchemeAndBypassPatterns) {
    // The settings braces hold the on/off flag, the server text and the bypass text, in that
    // order.
    struct Case {
        net::ProxySettings settings;
        const char* url;
        const char* route;
    } cases[] = {
        {{false, "proxy:8080", ""}, "http://a.com/", "direct"},
        {{true, "proxy:8080", ""}, "http://a.com/", "proxy:8080"},
        {{true, "proxy:8080", ""}, "https://a.com/", "proxy:8080"},
        {{true, "Proxy", ""}, "http://a.com/", "proxy:80"},
        {{true, "http=hp:3128;https=sp:3129", ""}, "http://a.com/", "hp:3128"},
        {{true, "http=hp:3128;https=sp:3129", ""}, "https://a.com/", "sp:3129"},
        {{true, "http=hp:3128", ""}, "https://a.com/", "direct"},
        {{true, "http=http://hp:3128/; ftp=f:21", ""}, "http://a.com/", "hp:3128"},
        {{true, "[::1]:3128", ""}, "http://a.com/", "::1:3128"},
        {{true, "proxy:8080", "<local>"}, "http://intranet/", "direct"},
        {{true, "proxy:8080", "<local>"}, "http://a.com/", "proxy:8080"},
        {{true, "proxy:8080", "<local>"}, "http://[::1]/", "proxy:8080"},
        {{true, "proxy:8080", "*.Example.com; 10.*"}, "http://www.example.com/", "direct"},
        {{true, "proxy:8080", "*.example.com;10.*"}, "http://example.com/", "proxy:8080"},
        {{true, "proxy:8080", "*.example.com;10.*"}, "https://10.1.2.3/", "direct"},
        {{true, "proxy:8080", "a.com:8080"}, "http://a.com:8080/", "direct"},
        {{true, "proxy:8080", "a.com:8080"}, "http://a.com/", "proxy:8080"},
        {{true, "proxy:8080", "http://b.com"}, "http://b.com/", "direct"},
        {{true, "proxy:notaport", ""}, "http://a.com/", "direct"},
    };
    for (const auto& c : cases) {
        auto rules = net::ProxyRules::Parse(c.settings);
        // The route is a std::string, so this compares characters, not pointers.
        EXPECT_EQ(Route(rules, c.url), c.route)
            << c.settings.server << " | " << c.settings.bypass << " | " << c.url;
    }
}

} // namespace
