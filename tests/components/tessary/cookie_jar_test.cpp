// Cookie files in the "Netscape cookies.txt" format and the Cookie header built from them.
#include <gtest/gtest.h>

#include <string>

#include "components/tessary/cookie_jar.h"

namespace tessary {
namespace {

std::vector<Cookie> Parse(const std::string& text) {
    std::vector<Cookie> jar;
    ParseCookieFile({reinterpret_cast<const uint8_t*>(text.data()), text.size()}, jar);
    return jar;
}

std::string HeaderFor(const std::vector<Cookie>& jar, const char16_t* url, int64_t now = 1700000000) {
    auto parsed = ParseWebUrl(url);
    EXPECT_TRUE(parsed);
    return CookieHeaderFor(jar, *parsed, now);
}

const char kFile[] = "# Netscape HTTP Cookie File\r\n"
                     "\r\n"
                     ".example.com\tTRUE\t/\tFALSE\t0\tsession\ts1\r\n"
                     "example.com\tFALSE\t/img\tFALSE\t2000000000\tdeep\td1\n"
                     "#HttpOnly_.example.com\tTRUE\t/\tFALSE\t2000000000\thttponly\th1\n"
                     "example.com\tFALSE\t/\tTRUE\t0\tsecure\tsec\n"
                     "example.com\tFALSE\t/\tFALSE\t1000\texpired\told\n"
                     "exact.example.com\tFALSE\t/\tFALSE\t0\texact\te1\n"
                     "example.com\tFALSE\t/\tFALSE\t0\tempty\n"
                     "# a comment\tTRUE\t/\tFALSE\t0\tcomment\tno\n"
                     "example.com\tFALSE\t/\tFALSE\tsoon\tbadtime\tno\n"
                     "example.com\tFALSE\t/\tFALSE\t0\tsemi\ta;b\n"
                     "example.com\tFALSE\t/\tFALSE\t0\tbad=name\tno\n"
                     "example.com\tFALSE\t/\tFALSE\t0\tctl\ta\x01z\n"
                     "too\tfew\tfields\n"
                     "example.com\tFALSE\t/\tFALSE\t0\tname\tvalue\textra\n"
                     "127.0.0.1\tTRUE\t/\tFALSE\t0\tip\ti1\n";

TEST(CookieJar, SkipsCommentsAndLinesThatCouldBreakTheHeader) {
    auto jar = Parse(kFile);
    std::vector<std::string> names;
    for (const auto& c : jar)
        names.push_back(c.name);
    EXPECT_EQ(names, (std::vector<std::string>{"session", "deep", "httponly", "secure", "expired", "exact",
                                               "empty", "ip"}));
}

TEST(CookieJar, SendsTheMatchingCookiesLongestPathFirst) {
    auto jar = Parse(kFile);
    struct Case {
        const char16_t* url;
        const char* header;
    } cases[] = {
        {u"http://example.com/img/a.png", "deep=d1; session=s1; httponly=h1; empty="},
        {u"https://example.com/img/a.png", "deep=d1; session=s1; httponly=h1; secure=sec; empty="},
        {u"http://example.com/imgs/a.png", "session=s1; httponly=h1; empty="},
        {u"http://example.com/img", "deep=d1; session=s1; httponly=h1; empty="},
        {u"http://cdn.example.com/img/a.png", "session=s1; httponly=h1"},
        {u"http://exact.example.com/", "session=s1; httponly=h1; exact=e1"},
        {u"http://a.exact.example.com/", "session=s1; httponly=h1"},
        {u"http://badexample.com/", ""},
        {u"http://example.org/", ""},
        {u"http://127.0.0.1/", "ip=i1"},
        {u"http://1127.0.0.1/", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(HeaderFor(jar, c.url), c.header) << c.header;
}

TEST(CookieJar, ExpiryAndReplacement) {
    auto jar = Parse("example.com\tFALSE\t/\tFALSE\t1700000001\tlive\tyes\n"
                     "example.com\tFALSE\t/\tFALSE\t1700000000\tgone\tno\n"
                     "example.com\tFALSE\t/\tFALSE\t-5\tneg\tno\n"
                     "example.com\tFALSE\t/\tFALSE\t99999999999999999999999\tfar\tyes\n"
                     "example.com\tFALSE\t/\tFALSE\t\tsessionless\tyes\n"
                     "example.com\tFALSE\t/\tFALSE\t0\tdup\tfirst\n"
                     "example.com\tFALSE\t/\tFALSE\t0\tdup\tsecond\n");
    EXPECT_EQ(HeaderFor(jar, u"http://example.com/"), "live=yes; far=yes; sessionless=yes; dup=second");
}

TEST(CookieJar, BoundsAHostileFile) {
    std::string huge;
    for (int i = 0; i < 30000; ++i)
        huge += "example.com\tFALSE\t/\tFALSE\t0\tn" + std::to_string(i) + "\t" + std::string(20, 'v') + "\n";
    auto jar = Parse(huge);
    EXPECT_EQ(jar.size(), kMaxCookies);
    std::string header = HeaderFor(jar, u"http://example.com/");
    EXPECT_LE(header.size(), kMaxCookieHeader);
    EXPECT_GT(header.size(), kMaxCookieHeader - 64);
    EXPECT_TRUE(Parse(std::string("\0\0\0\t\t\t\t\t\t", 10)).empty());
}

} // namespace
} // namespace tessary
