#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "components/net/include/ftp_reply.h"

namespace {

std::span<const uint8_t> Bytes(const std::string& s) {
    return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// Fed in pieces of every size, the same replies come out (or the same refusal).
TEST(FtpReply, ReadsSingleAndMultiLineRepliesInAnyPieces) {
    struct Case {
        std::string input;
        std::vector<std::pair<int, std::string>> replies;
        bool broken;
    } cases[] = {
        {"220 test ftp\r\n", {{220, "test ftp"}}, false},
        {"331 Username ok\r\n230 Login successful.\r\n",
         {{331, "Username ok"}, {230, "Login successful."}},
         false},
        {"213 4096  \n", {{213, "4096"}}, false},
        {"200\r\n", {{200, ""}}, false},
        {"211-Features:\r\n MDTM\r\n SIZE\r\n211 End\r\n", {{211, "End"}}, false},
        // Inside a multi-line reply, lines with other codes or "code-" are text.
        {"230-Welcome\r\n230-still\r\n150 not the end\r\n230 done\r\n", {{230, "done"}}, false},
        {"150 Opening\r\n226 Transfer complete\r\n", {{150, "Opening"}, {226, "Transfer complete"}}, false},
        {"220 partial", {}, false}, // no end of line yet
        {"hello\r\n", {}, true},
        {"22 short\r\n", {}, true},
        {"2200 long\r\n", {}, true},
        {"600 bad class\r\n", {}, true},
        {"220 a\0b\r\n", {}, true},
        {"220x\r\n", {}, true},
        {"220 " + std::string(9000, 'a') + "\r\n", {}, true},
    };
    // The NUL case needs its length given.
    cases[12].input = std::string("220 a\0b\r\n", 9);
    for (const auto& c : cases) {
        for (size_t piece : {size_t{1}, size_t{3}, size_t{1} << 20}) {
            net::FtpReplyReader reader;
            bool ok = true;
            for (size_t at = 0; at < c.input.size(); at += piece)
                ok = reader.Feed(Bytes(c.input.substr(at, piece))) && ok;
            EXPECT_EQ(!ok, c.broken) << c.input.substr(0, 40) << " piece " << piece;
            EXPECT_EQ(reader.Broken(), c.broken);
            std::vector<std::pair<int, std::string>> got;
            while (auto r = reader.Next())
                got.emplace_back(r->code, r->text);
            if (!c.broken)
                EXPECT_EQ(got, c.replies) << c.input.substr(0, 40) << " piece " << piece;
        }
    }
}

TEST(FtpReply, AMultiLineReplyHasABound) {
    net::FtpReplyReader reader;
    EXPECT_TRUE(reader.Feed(Bytes("211-open\r\n")));
    std::string line(1000, 'x');
    line += "\r\n";
    bool ok = true;
    for (int i = 0; i < 70 && ok; ++i)
        ok = reader.Feed(Bytes(line));
    EXPECT_FALSE(ok); // a server that never ends its reply cannot grow our memory
}

TEST(FtpReply, DataPortsAndSizes) {
    struct Case {
        const char* text;
        std::optional<uint16_t> passive, extended;
    } cases[] = {
        {"Entering Passive Mode (127,0,0,1,195,80).", 50000, std::nullopt},
        {"Entering Passive Mode (10,1,2,3,0,21)", 21, std::nullopt},
        {"=127,0,0,1,4,1", 1025, std::nullopt},
        {"Entering Passive Mode (127,0,0,1,256,1)", std::nullopt, std::nullopt},
        {"Entering Passive Mode (127,0,0,1,0,0)", std::nullopt, std::nullopt},
        {"Entering Passive Mode (127,0,0,1,4)", std::nullopt, std::nullopt},
        {"Entering Passive Mode", std::nullopt, std::nullopt},
        {"Entering Extended Passive Mode (|||50001|)", std::nullopt, 50001},
        {"Entering Extended Passive Mode (!!!21!)", std::nullopt, 21},
        {"Entering Extended Passive Mode (|||65536|)", std::nullopt, std::nullopt},
        {"Entering Extended Passive Mode (|||0|)", std::nullopt, std::nullopt},
        {"Entering Extended Passive Mode (||1|2|)", std::nullopt, std::nullopt},
        {"Entering Extended Passive Mode (|||12a|)", std::nullopt, std::nullopt},
        {"Entering Extended Passive Mode (|||50001|", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(net::ParsePassivePort(c.text), c.passive) << c.text;
        EXPECT_EQ(net::ParseExtendedPassive(c.text), c.extended) << c.text;
    }
    EXPECT_EQ(net::ParseFtpSize("0"), 0u);
    EXPECT_EQ(net::ParseFtpSize("1099511627776"), 1099511627776u);
    EXPECT_EQ(net::ParseFtpSize("99999999999999999999"), std::nullopt);
    EXPECT_EQ(net::ParseFtpSize("12 bytes"), std::nullopt);
    EXPECT_EQ(net::ParseFtpSize(""), std::nullopt);
    EXPECT_EQ(net::ParseFtpSize("-1"), std::nullopt);
}

} // namespace
