/*
 * Runs the answer parser and the request writer on literal texts, with no socket involved. The
 * table test sends each wire text through Feed, which cuts it into receives, hands them to an
 * AnswerReader and pulls steps until the answer is done or has failed; the resulting Outcome is
 * compared with the table row. Two smaller tests look at the parsed head and at answers that carry
 * no body. The last one checks the exact request text and that malformed header fields make the
 * writer refuse.
 */
#include <gtest/gtest.h>

#include <string>

#include "components/net/include/http_message.h"

namespace {

using net::AnswerReader;
using net::ParseError;
using Event = net::ResponseParser::Event;

struct Outcome {
    bool done = false;
    ParseError error = ParseError::kNone;
    int status = 0;
    std::string body;
};

// The span borrows the string's bytes. Passing a literal, as the reuse loop does, makes a
// temporary that lasts until the end of the full expression, which covers the Next call.
std::span<const uint8_t> Bytes(const std::string& s) {
    return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// Feeds the answer in pieces of `piece` bytes, as receives would hand it over, then ends the
// connection (cleanly or not).
Outcome Feed(const std::string& wire, size_t piece, bool clean = true, bool noBody = false) {
    AnswerReader reader(noBody);
    Outcome out;
    size_t at = 0;
    for (;;) {
        // Once all bytes are handed over, which for an empty wire is at once, the end of the
        // connection is reported instead. The outer loop has no other limit: it relies on the
        // reader answering Ended with kDone or kError.
        if (at < wire.size()) {
            size_t n = std::min(piece, wire.size() - at);
            reader.Received(Bytes(wire).subspan(at, n));
            at += n;
        } else {
            reader.Ended(clean);
        }
        // One receive can yield several steps, such as a head, a body part and the end, so steps
        // are pulled until the reader asks for more.
        for (;;) {
            auto step = reader.Pull();
            if (step.event == Event::kHead)
                out.status = reader.Parser().Head().status;
            if (step.event == Event::kBody)
                out.body.append(reinterpret_cast<const char*>(step.body.data()), step.body.size());
            if (step.event == Event::kDone) {
                out.done = true;
                return out;
            }
            if (step.event == Event::kError) {
                out.error = reader.Parser().Error();
                return out;
            }
            if (step.event == Event::kNeedMore)
                break;
        }
    }
}

struct Case {
    const char* name;
    std::string wire;
    ParseError error; // kNone: the answer completes with `body`
    std::string body;
    bool clean = true;
    bool oneReceive = false; // the fault shows only when its bytes arrive with the end of the body
};

TEST(ResponseParser, AnswersCompleteOrFailClearlyWhateverTheReceiveSizes) {
    const std::string big(70 * 1024, 'x');
    // The NUL row gives its length because a string built from the bare literal would stop at the
    // NUL: 17 bytes of status line, 6 of field and 4 of line ends make 27. The overflow rows
    // exceed 64 bits: 20 nines are above 18446744073709551615, and the chunk size has more than 16
    // hex digits.
    const Case cases[] = {
        {"length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", ParseError::kNone, "hello"},
        {"same length twice", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\ncontent-length: 5, 5\r\n\r\nhello",
         ParseError::kNone, "hello"},
        {"empty body", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", ParseError::kNone, ""},
        {"bare LF lines", "HTTP/1.1 200 OK\nContent-Length: 2\n\nab", ParseError::kNone, "ab"},
        {"interim answers skipped",
         "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nz", ParseError::kNone,
         "z"},
        {"chunked",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: "
         "chunked\r\n\r\n5\r\nhello\r\nA;ext=1\r\n0123456789\r\n0\r\n\r\n",
         ParseError::kNone, "hello0123456789"},
        {"chunked with trailers",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: Chunked\r\n\r\n1\r\na\r\n0\r\nX-T: 1\r\nY: 2\r\n\r\n",
         ParseError::kNone, "a"},
        {"until clean close", "HTTP/1.1 200 OK\r\n\r\nstream", ParseError::kNone, "stream"},
        {"no body for 204", "HTTP/1.1 204 No Content\r\nContent-Length: 4\r\n\r\n", ParseError::kNone, ""},
        // Faults: each must fail, never yield a body that could be taken for the file.
        {"until reset", "HTTP/1.1 200 OK\r\n\r\nstream", ParseError::kTruncated, "", false},
        {"length cut short", "HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nhello", ParseError::kTruncated, ""},
        {"body longer than announced", "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nhello",
         ParseError::kBodyTooLong, "", true, true},
        {"conflicting lengths", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\nhello",
         ParseError::kConflictingLength, ""},
        {"conflicting list", "HTTP/1.1 200 OK\r\nContent-Length: 5, 6\r\n\r\nhello",
         ParseError::kConflictingLength, ""},
        {"length with chunked",
         "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
         ParseError::kConflictingLength, ""},
        {"signed length", "HTTP/1.1 200 OK\r\nContent-Length: +5\r\n\r\nhello", ParseError::kBadLength, ""},
        {"length overflow", "HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999\r\n\r\n",
         ParseError::kBadLength, ""},
        {"gzip coding", "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n\r\n",
         ParseError::kUnsupportedCoding, ""},
        {"chunk size overflow",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nFFFFFFFFFFFFFFFFF1\r\nx\r\n",
         ParseError::kBadChunk, ""},
        {"chunk size not hex", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
         ParseError::kBadChunk, ""},
        {"chunk size negative", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n-1\r\n",
         ParseError::kBadChunk, ""},
        {"chunk data without CRLF",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nabcd\r\n0\r\n\r\n", ParseError::kBadChunk,
         ""},
        {"chunked cut before last chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nab\r\n",
         ParseError::kTruncated, ""},
        {"bytes after last chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\nextra",
         ParseError::kBodyTooLong, "", true, true},
        {"header flood", "HTTP/1.1 200 OK\r\nX: " + big + "\r\n\r\n", ParseError::kHeaderTooLarge, ""},
        {"folded field", "HTTP/1.1 200 OK\r\nX: a\r\n b\r\nContent-Length: 0\r\n\r\n",
         ParseError::kHeaderField, ""},
        {"space before colon", "HTTP/1.1 200 OK\r\nContent-Length : 1\r\n\r\nz", ParseError::kHeaderField,
         ""},
        {"NUL in value", std::string("HTTP/1.1 200 OK\r\nX: a\0b\r\n\r\n", 27), ParseError::kHeaderField, ""},
        {"not HTTP", "ICY 200 OK\r\n\r\n", ParseError::kStatusLine, ""},
        {"status letters", "HTTP/1.1 2x0 OK\r\n\r\n", ParseError::kStatusLine, ""},
        {"switch protocols", "HTTP/1.1 101 Switching\r\n\r\n", ParseError::kUnexpectedUpgrade, ""},
        {"closed before an answer", "", ParseError::kTruncated, ""},
    };
    for (const Case& c : cases) {
        // Single bytes put a cut between any two bytes, 3 moves the cuts elsewhere, and 1 << 20 is
        // longer than every wire here, so the whole answer comes in one receive.
        for (size_t piece : {size_t{1}, size_t{3}, size_t{1} << 20}) {
            // Cut into single bytes, the answer with length 3 is finished after "hel" and Feed
            // returns before the surplus is handed over. The fault is certain to show just when
            // the whole wire comes at once.
            if (c.oneReceive && piece < c.wire.size())
                continue;
            Outcome out = Feed(c.wire, piece, c.clean);
            EXPECT_EQ(out.error, c.error) << c.name << " piece " << piece << ": " << net::Describe(out.error);
            EXPECT_EQ(out.done, c.error == ParseError::kNone) << c.name << " piece " << piece;
            // A failing answer may have delivered some body first, as "length cut short" can with
            // 5 of its 9 bytes, so the body is compared for finished answers alone.
            if (c.error == ParseError::kNone)
                EXPECT_EQ(out.body, c.body) << c.name << " piece " << piece;
        }
    }
}

TEST(ResponseParser, HeadFieldsFramingAndConnectionReuse) {
    net::ResponseParser parser;
    std::string wire = "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 2-3/10\r\nContent-Length: 2\r\n"
                       "Connection: Keep-Alive\r\n\r\n";
    auto step = parser.Next(Bytes(wire));
    ASSERT_EQ(step.event, Event::kHead);
    EXPECT_EQ(step.consumed, wire.size());
    const auto& head = parser.Head();
    EXPECT_EQ(head.status, 206);
    EXPECT_EQ(head.reason, "Partial Content");
    // The field was sent as Content-Range, so finding it in lower case shows that the lookup
    // ignores case.
    ASSERT_NE(head.Find("content-range"), nullptr);
    EXPECT_EQ(*head.Find("content-range"), "bytes 2-3/10");
    EXPECT_EQ(head.framing, net::BodyFraming::kLength);
    EXPECT_TRUE(head.keepAlive);

    // HTTP/1.1 keeps the connection unless told to close, HTTP/1.0 closes unless told to keep it,
    // and a body that ends with the close leaves nothing to reuse.
    struct Reuse {
        const char* wire;
        bool keepAlive;
    } reuse[] = {
        {"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", true},
        {"HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 0\r\n\r\n", false},
        {"HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n", false},
        {"HTTP/1.0 200 OK\r\nConnection: keep-alive\r\nContent-Length: 0\r\n\r\n", true},
        {"HTTP/1.1 200 OK\r\n\r\n", false}, // the body runs until the server closes
    };
    for (const auto& r : reuse) {
        net::ResponseParser p;
        ASSERT_EQ(p.Next(Bytes(r.wire)).event, Event::kHead) << r.wire;
        EXPECT_EQ(p.Head().keepAlive, r.keepAlive) << r.wire;
    }
}

TEST(ResponseParser, HeadAndConnectAnswersHaveNoBody) {
    // The last argument says that no body follows. The 40 bytes of head announce 100 more that do
    // not come, which would otherwise be a truncated answer, yet this one must be done.
    Outcome out = Feed("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n", 7, true, true);
    EXPECT_TRUE(out.done);
    EXPECT_EQ(out.body, "");
}

TEST(RequestWriter, WritesOriginAndProxyFormsAndRefusesInjectedLines) {
    net::Request r;
    r.url = *net::ParseUrl("http://Example.com:8080/a%20b?x=1");
    r.headers = {{"Range", "bytes=5-"}, {"Referer", "http://example.com/"}};
    auto text = net::WriteRequest(r);
    ASSERT_TRUE(text);
    EXPECT_EQ(*text,
              "GET /a%20b?x=1 HTTP/1.1\r\nHost: example.com:8080\r\nRange: bytes=5-\r\n"
              "Referer: http://example.com/\r\nAccept-Encoding: identity\r\nConnection: keep-alive\r\n\r\n");
    r.viaProxy = true;
    r.headers.clear();
    // Through a proxy the request line carries the whole URL. It is 46 characters long: 4 for the
    // method and space, 23 for scheme, host and port, 10 for path and query, 9 for the version.
    EXPECT_EQ(net::WriteRequest(r)->substr(0, 46), "GET http://example.com:8080/a%20b?x=1 HTTP/1.1");

    // A line end in a value would start a new field or end the head. CR and LF are tried alone as
    // well as together, since each must be refused by itself.
    for (const char* bad : {"a\r\nEvil: 1", "a\nb", "a\rb"}) {
        net::Request inj = r;
        inj.headers = {{"Cookie", bad}};
        EXPECT_FALSE(net::WriteRequest(inj)) << bad;
    }
    net::Request badName = r;
    badName.headers = {{"Bad Name", "v"}};
    EXPECT_FALSE(net::WriteRequest(badName));
    net::Request nul = r;
    nul.headers = {{"X", std::string("a\0b", 3)}};
    EXPECT_FALSE(net::WriteRequest(nul));

    EXPECT_EQ(net::WriteConnect("[::1]:8443"), "CONNECT [::1]:8443 HTTP/1.1\r\nHost: [::1]:8443\r\n\r\n");
}

} // namespace
