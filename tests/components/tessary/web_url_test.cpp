// Address checks of the fetcher: which addresses may be fetched, how redirects resolve, and what
// goes into the Referer.
#include <gtest/gtest.h>

#include "components/tessary/web_url.h"

namespace tessary {
namespace {

// Table-driven tests pin down one contract across three functions. ParseWebUrl turns UTF-16 text
// into an address or nothing, ResolveLocation applies a redirect's bytes to an address already
// parsed, and RefererFor takes the page's text plus a parsed target. Accepted addresses are
// compared through Href(), the normalized written form, so a row checks both acceptance and
// rewriting. Tests share no state, and a null expected string means refusal.
struct ParseCase {
    const char16_t* input;
    const char* href; // nullptr: rejected
};

// Accepted rows also fix the normal form: scheme and host become lower case, a default port and
// the fragment vanish, and dot segments collapse, so /a/../b/./c.gif becomes /b/c.gif. Backslashes
// turn into slashes in the path but stay as they are after the question mark. Ports 0 and 65536
// sit just outside the accepted range.
TEST(WebUrl, ParsesOnlyHttpAndHttps) {
    const ParseCase cases[] = {
        {u"http://example.com/a.png", "http://example.com/a.png"},
        {u"HTTPS://Example.COM:443/x?q=1#frag", "https://example.com/x?q=1"},
        {u"http://example.com", "http://example.com/"},
        {u"http://127.0.0.1:8080/a/../b/./c.gif", "http://127.0.0.1:8080/b/c.gif"},
        {u"http://[::1]:81/p", "http://[::1]:81/p"},
        {u"http://h/\u56fe \"x\".png", "http://h/%E5%9B%BE%20%22x%22.png"},
        {u"http:\\\\host\\a\\b?c\\d", "http://host/a/b?c\\d"},
        {u"  http://h/p  ", "http://h/p"},
        {u"http://h:80/", "http://h/"},
        // Everything that is not a web address, or could reach something else, is refused.
        {u"file:///C:/Windows/win.ini", nullptr},
        {u"file://host/share/x.png", nullptr},
        {u"\\\\host\\share\\x.png", nullptr},
        {u"C:\\images\\x.png", nullptr},
        {u"ftp://127.0.0.1/x.png", nullptr},
        {u"res://shell32.dll/1", nullptr},
        {u"about:blank", nullptr},
        {u"javascript:alert(1)", nullptr},
        {u"data:image/png;base64,AAAA", nullptr},
        {u"//example.com/x.png", nullptr},
        {u"/x.png", nullptr},
        {u"http:/x.png", nullptr},
        {u"http://user:pw@example.com/", nullptr},
        {u"http://example.com:0/", nullptr},
        {u"http://example.com:65536/", nullptr},
        {u"http://example.com:8a/", nullptr},
        {u"http://exa mple.com/", nullptr},
        {u"http://ex%41mple.com/", nullptr},
        {u"http://\u4f8b\u5b50.com/", nullptr},
        {u"http://h/a\r\nX-Injected: 1", nullptr},
        {u"http://h/a\tb", nullptr},
        {u"http://[::1/", nullptr},
        {u"http://[zz]/", nullptr},
        {u"http://.../", nullptr},
        {u"http:///x", nullptr},
        {u"", nullptr},
    };
    for (const auto& c : cases) {
        auto url = ParseWebUrl(c.input);
        if (c.href) {
            // Must be an ASSERT, because the next line dereferences the optional; a failure here
            // ends the test and skips the remaining rows.
            ASSERT_TRUE(url.has_value()) << c.href;
            EXPECT_EQ(url->Href(), c.href);
        } else {
            EXPECT_FALSE(url.has_value()) << (url ? url->Href() : "");
        }
    }
}

TEST(WebUrl, RejectsUnpairedSurrogatesAndOverlongText) {
    std::u16string bad = u"http://h/";
    bad += char16_t(0xD800);
    EXPECT_FALSE(ParseWebUrl(bad));
    std::u16string longUrl = u"http://h/" + std::u16string(kMaxUrlLength, u'a');
    EXPECT_FALSE(ParseWebUrl(longUrl));
}

TEST(WebUrl, OneLengthRuleForTextAndHref) {
    // Percent-encoding grows the text; an address whose written form is over the limit is refused,
    // so every accepted Href() parses again.
    const std::u16string prefix = u"http://h/";
    // Characters left for the path once the prefix is counted. The ideograph is three UTF-8 bytes,
    // hence nine characters escaped, and a space is three. With a room of 100, 11 ideographs take
    // 99 and fit while 12 take 108; 33 spaces plus the x take exactly 100, and 34 take 103. The
    // closing x keeps the spaces from being trimmed as trailing blanks.
    const size_t room = kMaxUrlLength - prefix.size();
    struct Case {
        std::u16string path;
        bool accepted;
    } cases[] = {
        {std::u16string(room, u'a'), true},
        {std::u16string(room / 9, u'\u56fe'), true},
        {std::u16string(room / 9 + 1, u'\u56fe'), false},
        {std::u16string(3000, u'\u56fe'), false},
        {std::u16string((room - 1) / 3, u' ') + u"x", true},
        {std::u16string((room - 1) / 3 + 1, u' ') + u"x", false},
    };
    for (const auto& c : cases) {
        auto url = ParseWebUrl(prefix + c.path);
        // Prints the path's size, since the text itself can run to thousands of characters.
        EXPECT_EQ(url.has_value(), c.accepted) << c.path.size();
        if (!url)
            continue;
        const std::string href = url->Href();
        EXPECT_LE(href.size(), kMaxUrlLength);
        // Widening char by char is correct only because Href() is plain ASCII after escaping.
        auto again = ParseWebUrl(std::u16string(href.begin(), href.end()));
        ASSERT_TRUE(again.has_value());
        EXPECT_EQ(again->Href(), href);
    }
    auto base = ParseWebUrl(u"http://h/");
    ASSERT_TRUE(base);
    EXPECT_FALSE(ResolveLocation(*base, "/" + std::string(3000, '\xE5')));
}

TEST(WebUrl, ResolvesRedirectTargets) {
    // The non-default port, two directory levels and query each let a row show what a relative
    // target inherits: ?z=2 keeps the path but replaces the query, #frag keeps both, and surplus
    // ../ steps stop at the root.
    auto base = ParseWebUrl(u"https://img.example.com:8443/dir/sub/pic.png?x=1");
    ASSERT_TRUE(base);
    struct Case {
        // Raw header bytes rather than UTF-16, so non-ASCII targets are written as UTF-8 escapes.
        const char* location;
        const char* href;
    } cases[] = {
        {"http://other.example/p.jpg", "http://other.example/p.jpg"},
        {"//cdn.example/p.jpg", "https://cdn.example/p.jpg"},
        {"/root.png", "https://img.example.com:8443/root.png"},
        {"next.png", "https://img.example.com:8443/dir/sub/next.png"},
        {"../up.png?y", "https://img.example.com:8443/dir/up.png?y"},
        {"../../../../top.png", "https://img.example.com:8443/top.png"},
        {"?z=2", "https://img.example.com:8443/dir/sub/pic.png?z=2"},
        {"#frag", "https://img.example.com:8443/dir/sub/pic.png?x=1"},
        {"\\\\evil\\share", "https://evil/share"},
        {"file:///C:/Windows/win.ini", nullptr},
        {"FILE:c:/x", nullptr},
        {"ftp://127.0.0.1/x", nullptr},
        {"c:/windows/win.ini", nullptr},
        {"javascript:x", nullptr},
        {"/a\r\nSet-Cookie: x", nullptr},
        {"http://h/\xE5\x9B\xBE", "http://h/%E5%9B%BE"},
    };
    for (const auto& c : cases) {
        auto url = ResolveLocation(*base, c.location);
        if (c.href) {
            ASSERT_TRUE(url.has_value()) << c.location;
            EXPECT_EQ(url->Href(), c.href) << c.location;
        } else {
            EXPECT_FALSE(url.has_value()) << c.location;
        }
    }
}

TEST(WebUrl, RefererIsThePageWithoutFragmentAndNeverLeavesHttps) {
    auto httpTarget = ParseWebUrl(u"http://img.example/a.png");
    auto httpsTarget = ParseWebUrl(u"https://img.example/a.png");
    ASSERT_TRUE(httpTarget && httpsTarget);
    EXPECT_EQ(RefererFor(u"http://news.example/story?id=3#c", *httpTarget), "http://news.example/story?id=3");
    EXPECT_EQ(RefererFor(u"http://news.example/", *httpsTarget), "http://news.example/");
    EXPECT_EQ(RefererFor(u"https://bank.example/acct", *httpsTarget), "https://bank.example/acct");
    // An https page is not named to an http target, while the http page above may be named to an
    // https one.
    EXPECT_FALSE(RefererFor(u"https://bank.example/acct", *httpTarget));
    EXPECT_FALSE(RefererFor(u"", *httpTarget));
    EXPECT_FALSE(RefererFor(u"ab", *httpTarget));
    EXPECT_FALSE(RefererFor(u"file:///C:/page.html", *httpTarget));
    // A line break inside the page address must yield no value, as it would otherwise end the
    // Referer line and begin another header.
    EXPECT_FALSE(RefererFor(u"http://x/\r\nCookie: stolen=1", *httpTarget));
}

} // namespace
} // namespace tessary
