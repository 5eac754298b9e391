/*
 * Checks URL parsing, the resolving of redirect targets, and the small rules a download applies
 * when it follows a redirect or asks for a byte range. The parsing and resolving tests walk tables
 * in which a null expected text means that the input must be refused. Accepted input is compared
 * through the text rebuilt from the parsed parts, so the comparison also covers normalising.
 */
#include <gtest/gtest.h>

#include "components/net/include/url.h"

namespace {

// The expected text shows the normal form: lower-case scheme and host, default port dropped, dot
// segments resolved, fragment removed, and a space or non-ASCII byte percent-encoded. Ports
// outside 1 to 65535 are refused, as are user names and line breaks.
TEST(Url, ParsesHttpAndHttpsAndRefusesTheRest) {
    struct Case {
        const char* text;
        const char* whole; // nullptr: refused
        uint16_t port;
    } cases[] = {
        {"http://Example.COM/a/b?c=d#frag", "http://example.com/a/b?c=d", 80},
        {"https://example.com", "https://example.com/", 443},
        {"HTTPS://example.com:8443?q", "https://example.com:8443/?q", 8443},
        {"http://[::1]:8080/x", "http://[::1]:8080/x", 8080},
        {"http://example.com/a b/\xe4\xb8\xad", "http://example.com/a%20b/%E4%B8%AD", 80},
        {"http://example.com/a/./b/../c", "http://example.com/a/c", 80},
        {"http://example.com:80/", "http://example.com/", 80},
        {"ftp://example.com/", nullptr, 0},
        {"file:///c:/x", nullptr, 0},
        {"http://user:pw@example.com/", nullptr, 0},
        {"http://example.com:0/", nullptr, 0},
        {"http://example.com:65536/", nullptr, 0},
        {"http://example.com:8x/", nullptr, 0},
        {"http://exa mple.com/", nullptr, 0},
        {"http://example.com/a\r\nHost: evil", nullptr, 0},
        {"http:///path", nullptr, 0},
        {"http://[::1/", nullptr, 0},
        {"http://[zz::1]/", nullptr, 0},
    };
    for (const auto& c : cases) {
        auto url = net::ParseUrl(c.text);
        if (!c.whole) {
            EXPECT_FALSE(url) << c.text;
            continue;
        }
        // An assertion, because the next lines dereference the result.
        ASSERT_TRUE(url) << c.text;
        EXPECT_EQ(url->Text(), c.whole) << c.text;
        EXPECT_EQ(url->port, c.port) << c.text;
    }
    auto v6 = net::ParseUrl("http://[::1]/");
    ASSERT_TRUE(v6);
    // The host is kept without brackets; Authority puts them back, since the colons of an IPv6
    // address would otherwise run into a port.
    EXPECT_EQ(v6->host, "::1");
    EXPECT_EQ(v6->Authority(), "[::1]");
}

// A relative name replaces what follows the last slash of the base path, so next.bin lands in
// /dir/. Extra .. steps stop at the root, a lone query keeps the path, and an empty location gives
// the base itself.
TEST(Url, LocationsResolveAgainstTheAnsweringAddress) {
    auto base = *net::ParseUrl("https://example.com/dir/page.html?x=1");
    struct Case {
        const char* location;
        const char* whole;
    } cases[] = {
        {"http://other.org/new", "http://other.org/new"},
        {"//cdn.example.com/i.png", "https://cdn.example.com/i.png"},
        {"/root/file.bin", "https://example.com/root/file.bin"},
        {"next.bin", "https://example.com/dir/next.bin"},
        {"../up.bin", "https://example.com/up.bin"},
        {"../../../../up.bin", "https://example.com/up.bin"},
        {"?y=2", "https://example.com/dir/page.html?y=2"},
        {"  spaced.bin ", "https://example.com/dir/spaced.bin"},
        {"", "https://example.com/dir/page.html?x=1"},
        {"ftp://example.com/file", nullptr},
        {"javascript:alert(1)", nullptr},
        {"/a\nb", nullptr},
    };
    for (const auto& c : cases) {
        // The result is held to the same limits as a parsed URL: a scheme other than http or
        // https, or a line break, gives no value.
        auto url = net::ResolveReference(base, c.location);
        if (!c.whole) {
            EXPECT_FALSE(url) << c.location;
            continue;
        }
        ASSERT_TRUE(url) << c.location;
        EXPECT_EQ(url->Text(), c.whole) << c.location;
    }
}

TEST(Url, RedirectAndRangeRules) {
    for (int s : {301, 302, 303, 307, 308})
        EXPECT_TRUE(net::IsRedirectStatus(s)) << s;
    for (int s : {200, 300, 304, 305, 306, 309})
        EXPECT_FALSE(net::IsRedirectStatus(s)) << s;

    auto https = *net::ParseUrl("https://example.com/a");
    auto http = *net::ParseUrl("http://example.com/b");
    // Differs from the previous URL in host alone, which is enough to stop cookies below.
    auto httpOther = *net::ParseUrl("http://other.com/b");
    auto httpsPort = *net::ParseUrl("https://example.com:8443/c");
    EXPECT_FALSE(net::CarriesCookies(https, http)); // down to clear text on the same host
    EXPECT_TRUE(net::CarriesCookies(http, https));
    EXPECT_TRUE(net::CarriesCookies(https, httpsPort));
    EXPECT_FALSE(net::CarriesCookies(http, httpOther));

    // Both ends are inclusive, so 100-199 asks for 100 bytes; without an end the range runs to the
    // end of the file.
    EXPECT_EQ(net::RangeValue(100, 199), "bytes=100-199");
    EXPECT_EQ(net::RangeValue(5, std::nullopt), "bytes=5-");
}

} // namespace
