// The feedback page's address from the configured site: the program's path and query under a
// plain http or https site, the default site for anything else.
#include "downloader/shell/feedback_page.h"

#include <gtest/gtest.h>

#include <iterator>

namespace {

TEST(FeedbackPage, AddressFromTheConfiguredSite) {
    const std::u16string fallback = u"https://bbs.korvane.com/thread.php?fid=44";
    const struct {
        const char16_t* site;
        std::u16string expected;
    } cases[] = {
        {u"", fallback},
        {u"https://forum.example.net/", u"https://forum.example.net/thread.php?fid=44"},
        {u"http://127.0.0.1:8080/bbs", u"http://127.0.0.1:8080/bbs/thread.php?fid=44"},
        {u"HTTPS://Forum.Example.net", u"HTTPS://Forum.Example.net/thread.php?fid=44"},
        {u"file:///C:/Windows/", fallback},
        {u"ftp://forum.example.net/", fallback},
        {u"https://", fallback},
        {u"https:///path", fallback},
        {u"https://x.example/\" --evil", fallback},
        {u"https://x.example/ a", fallback},
        {u"https://x.example/?fid=1", fallback},
        {u"https://x.example/#top", fallback},
        {u"https://x.example/\r\n", fallback},
        {u"C:\\Windows\\notepad.exe", fallback},
    };
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(pd::FeedbackPageAddress(cases[i].site), cases[i].expected) << "case " << i;
}

} // namespace
