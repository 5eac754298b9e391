// HTTP/1.1 messages as the network core writes and reads them: the request writer and the
// incremental response parser (status line, header block, Content-Length, chunked and
// until-close bodies). Strict: every answer that could yield a wrong file is a clear failure.
// Portable; a parser object belongs to one exchange and is used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "components/net/include/url.h"

namespace net {

inline constexpr size_t kMaxHeaderBlock = 64 * 1024; // status line, fields and the empty line
inline constexpr size_t kMaxChunkLine = 4096;        // chunk size with its extensions
inline constexpr uint64_t kMaxChunkSize = 1ull << 48;
inline constexpr int kMaxInterimAnswers = 16; // 100 Continue and its kind before the real answer

struct Header {
    std::string name; // lower case in parsed answers; as given in requests
    std::string value;
};

struct Request {
    std::string method = "GET";
    Url url;
    std::vector<Header> headers; // Host, Accept-Encoding and Connection are added when absent
    bool viaProxy = false;       // plain http through a proxy: the target is the whole address
};

// The request bytes; nullopt when a name is no token or a value holds CR, LF or NUL (never sent).
std::optional<std::string> WriteRequest(const Request& request);
// The CONNECT request that opens a tunnel to authority ("host:port", IPv6 in brackets).
std::string WriteConnect(std::string_view authority);

enum class BodyFraming { kNone, kLength, kChunked, kUntilClose };

struct ResponseHead {
    int status = 0;
    int minorVersion = 1;
    std::string reason;
    std::vector<Header> headers;
    BodyFraming framing = BodyFraming::kNone;
    uint64_t contentLength = 0; // with kLength
    bool keepAlive = false;     // the connection may carry the next request after this body

    const std::string* Find(std::string_view lowerName) const; // the first such field
};

enum class ParseError {
    kNone,
    kStatusLine,
    kHeaderField,
    kHeaderTooLarge,
    kConflictingLength, // several different Content-Length values, or one with Transfer-Encoding
    kBadLength,
    kUnsupportedCoding, // a transfer coding other than chunked
    kBadChunk,          // malformed or overflowing chunk size, missing CRLF after the data
    kBodyTooLong,       // bytes after the announced end of the body
    kTruncated,         // the connection ended before the answer did
    kUnexpectedUpgrade, // 101 to a request that asked for none
};
const char* Describe(ParseError error);

class ResponseParser {
  public:
    enum class Event { kNeedMore, kHead, kBody, kDone, kError };
    struct Step {
        Event event = Event::kNeedMore;
        size_t consumed = 0;           // bytes of the input this step used
        std::span<const uint8_t> body; // with kBody: a part of the input
    };

    // noBody: the answer to HEAD or CONNECT, whose body is empty whatever the fields say.
    explicit ResponseParser(bool noBody = false) : m_noBody(noBody) {}

    // Parses from the front of input up to the next event. Feed the rest of the input again
    // (after `consumed`) until kNeedMore; kHead comes once, then kBody pieces, then kDone.
    // Input after kDone is an error (body longer than announced).
    Step Next(std::span<const uint8_t> input);
    // The connection ended. Only a clean end (no reset, no time-out) completes an until-close
    // body; any other unfinished answer was cut short.
    Step Close(bool clean = true);

    const ResponseHead& Head() const { return m_head; }
    ParseError Error() const { return m_error; }
    bool Started() const { return m_started; } // any byte of an answer arrived
    bool Done() const { return m_state == State::kDone; }
    uint64_t BodyBytes() const { return m_bodyBytes; }

  private:
    enum class State {
        kHead,
        kLength,
        kChunkSize,
        kChunkData,
        kChunkDataEnd,
        kTrailers,
        kUntilClose,
        kDone,
        kError
    };

    Step Fail(ParseError error);
    Step TakeHeadBytes(std::span<const uint8_t> input);
    bool ParseHead(std::string_view block);
    bool DecideFraming();
    bool ParseChunkLine(std::string_view line);

    bool m_noBody;
    State m_state = State::kHead;
    ParseError m_error = ParseError::kNone;
    ResponseHead m_head;
    std::string m_buffer; // the head, a chunk-size line or the trailers being collected
    uint64_t m_remaining = 0;
    uint64_t m_bodyBytes = 0;
    int m_interim = 0;
    bool m_started = false;
};

// The client's one way into the parser: receive buffers go in as they arrive, events come out
// one at a time. Holds the unparsed rest of the last buffer, which must stay valid until Pull
// answers kNeedMore. The rule on ends lives here: an answer that runs until the connection closes
// is complete only on a clean close, never on a reset or a time-out.
class AnswerReader {
  public:
    explicit AnswerReader(bool noBody = false) : m_parser(noBody) {}

    void Received(std::span<const uint8_t> data) { m_pending = data; }
    void Ended(bool clean) {
        m_ended = true;
        m_clean = clean;
    }
    // kHead, kBody (a part of a received buffer), kDone, kError, or kNeedMore when the pending
    // bytes are used up and the connection has not ended. Bytes after the end of the answer in
    // the same receive are an error; later ones are the connection's business (a connection
    // that speaks while idle is never reused).
    ResponseParser::Step Pull();

    const ResponseParser& Parser() const { return m_parser; }
    bool HasPending() const { return !m_pending.empty(); }

  private:
    ResponseParser m_parser;
    std::span<const uint8_t> m_pending;
    bool m_ended = false;
    bool m_clean = false;
};

} // namespace net
