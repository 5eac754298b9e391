// A storm of random and mutated payloads against the real Pixmend.exe: it must take every one,
// never crash, and still answer afterwards. PIXMEND_STORM sets the count for quick local runs.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/repair/sim_runner.h"

namespace {

TEST_F(PixmendSession, StormOfHostilePayloads) {
    const char* env = std::getenv("PIXMEND_STORM");
    const std::string count = env ? env : "100000";
    auto run = RunPixmendSession({L"blocks", L"start", L"wait-window=15000", L"window=keep", L"register=keep",
                                  L"window=s", L"storm=s," + std::wstring(count.begin(), count.end()) + L",7",
                                  L"window=t", L"request=t,1,http://127.0.0.1:1/z.png", L"results=t,1,15000",
                                  L"wait-window=1000"},
                                 1800000);
    SCOPED_TRACE(run.All().substr(0, 4000));
    // Every payload was taken; the process never crashed (clean idle ends are started again).
    EXPECT_TRUE(run.Has("storm-sent " + count));
    EXPECT_TRUE(run.With("storm-crash").empty());
    EXPECT_TRUE(run.Has("results t 1"));
    EXPECT_EQ(run.With("window-found 1").size(), 2u);
}

} // namespace
