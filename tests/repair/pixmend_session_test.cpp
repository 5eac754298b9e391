// The real Pixmend.exe driven by the browser simulator: single instance, the hidden window, the
// copy-data protocol, the answers while no fetch component is bound, and the ways it ends.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <sstream>

#include "tests/repair/sim_runner.h"

namespace {

// "exited CODE MS-SINCE-START MS-SINCE-WINDOW"
struct Exit {
    int code = -1;
    long sinceStart = -1, sinceWindow = -1;
};
Exit ParseExit(const SimRun& run) {
    Exit e;
    auto lines = run.With("exited ");
    if (lines.size() == 1) {
        std::istringstream in(lines[0].substr(7));
        in >> e.code >> e.sinceStart >> e.sinceWindow;
    }
    return e;
}

// Header of a payload (source filled in by the simulator), little-endian hex.
std::wstring Hex32(std::uint32_t v) {
    wchar_t buf[9];
    std::swprintf(buf, 9, L"%02x%02x%02x%02x", v & 0xFF, (v >> 8) & 0xFF, (v >> 16) & 0xFF, v >> 24);
    return buf;
}
std::wstring Header(std::uint32_t type, std::uint32_t bodyLength) {
    return Hex32(0) + Hex32(0) + Hex32(type) + Hex32(bodyLength);
}

TEST_F(PixmendSession, SingleInstanceHiddenWindowAndIdleExit) {
    auto run = RunPixmendSession({L"blocks", L"start", L"wait-window=15000", L"window-info",
                                  L"start-wait=15000", L"wait-window=1000", L"exit-wait=20000"});
    SCOPED_TRACE(run.All());
    EXPECT_TRUE(run.Has("window-found 1"));
    EXPECT_TRUE(run.Has("window-visible 0 toolwindow 1 popup 1"));
    // The second copy ends at once with code 0 and leaves the first one running.
    EXPECT_TRUE(run.Has("instance-exited 0"));
    EXPECT_EQ(run.With("window-found 1").size(), 2u);
    // No request ever came: the first idle tick, about five seconds after start-up, ends it.
    Exit e = ParseExit(run);
    EXPECT_EQ(e.code, 0);
    EXPECT_GE(e.sinceStart, 4000);
    EXPECT_FALSE(run.Has("killed"));
}

TEST_F(PixmendSession, UnregisteringTheLastClientEndsItAtOnce) {
    auto run =
        RunPixmendSession({L"blocks", L"start", L"wait-window=15000", L"window=a", L"window=b", L"register=a",
                           L"register=b", L"destroy=b", L"unregister=a", L"exit-wait=4000"});
    SCOPED_TRACE(run.All());
    Exit e = ParseExit(run);
    EXPECT_EQ(e.code, 0);
    // Well before the first idle tick: b is registered but gone, so a was the last living client.
    EXPECT_GE(e.sinceWindow, 0);
    EXPECT_LT(e.sinceWindow, 4000);
}

TEST_F(PixmendSession, CopyDataIsAcceptedAndRequestsAnswered) {
    const std::wstring badRegistration = L"raw=a," + Header(8192, 3) + Hex32(0); // body length 3: invalid
    auto run = RunPixmendSession({L"blocks", L"start", L"wait-window=15000", L"window=a", L"register=a",
                                  L"null-data", L"raw=," + Header(17, 8).substr(0, 30),
                                  L"raw=a," + Header(99, 0), badRegistration,
                                  L"request=a,7,http://127.0.0.1:1/a.png,ref|http://127.0.0.1:1/b.png",
                                  L"results=a,2,15000", L"unregister=a", L"exit-wait=4000"});
    SCOPED_TRACE(run.All());
    // A null data pointer is refused; a short or unknown payload is taken and then ignored.
    auto sent = run.With("sent ");
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(sent[0], "sent 0");
    EXPECT_EQ(sent[1], "sent 1");
    EXPECT_EQ(sent[2], "sent 1");
    EXPECT_EQ(sent[3], "sent 1");
    // The invalid unregistration did not end the process; both images are answered, failed.
    EXPECT_TRUE(run.Has("results a 2"));
    EXPECT_TRUE(run.Has("result a url=http://127.0.0.1:1/a.png path= size=0x0"));
    EXPECT_TRUE(run.Has("result a url=http://127.0.0.1:1/b.png path= size=0x0"));
    EXPECT_TRUE(run.With("unexpected-message").empty());
    EXPECT_EQ(ParseExit(run).code, 0);
}

TEST_F(PixmendSession, ReportReachesTheBlockAndGoodbyeEndsTheSession) {
    // Two windows of one page share a tid and so a node; a report the browser has not taken yet
    // is left alone until it is taken.
    auto run = RunPixmendSession(
        {L"blocks", L"start", L"wait-window=15000", L"window=a", L"window=b", L"register=a", L"register=b",
         L"fill-report=<pending/>", L"request=a,41,http://127.0.0.1:1/a.png,http://127.0.0.1:1/b.png",
         L"request=b,41,http://127.0.0.1:1/c.png", L"results=a,2,20000", L"results=b,1,20000", L"pump=2500",
         L"report", L"take", L"pump=2500", L"take", L"exit-wait=20000"});
    SCOPED_TRACE(run.All());
    EXPECT_TRUE(run.Has("results a 2"));
    EXPECT_TRUE(run.Has("results b 1"));
    auto reports = run.With("report");
    ASSERT_EQ(reports.size(), 3u);
    EXPECT_EQ(reports[0], "report <pending/>");
    EXPECT_EQ(reports[1], "report <pending/>");
    // Taken once: the next pass starts from an empty root and writes the shared node, whose
    // counters are the later record's (b: one image, failed).
    const std::string& xml = reports[2];
    EXPECT_NE(xml.find("<root>"), std::string::npos) << xml;
    EXPECT_NE(xml.find("tid=\"41\""), std::string::npos) << xml;
    EXPECT_NE(xml.find("total=\"1\""), std::string::npos) << xml;
    EXPECT_NE(xml.find("unrepaired=\"1\""), std::string::npos) << xml;
    EXPECT_EQ(xml.find("<img"), std::string::npos) << xml; // failed images have no element
    EXPECT_EQ(xml.find("tid=", xml.find("tid=") + 1), std::string::npos) << xml; // one node
    // Nothing pending any more: two quiet checks later every window with a record hears
    // goodbye and the process ends.
    EXPECT_TRUE(run.Has("helper-exit a"));
    EXPECT_TRUE(run.Has("helper-exit b"));
    EXPECT_EQ(ParseExit(run).code, 0);
}

} // namespace
