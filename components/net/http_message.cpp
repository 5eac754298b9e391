/*
 * Writes HTTP/1.x requests and parses the answers from input that may be cut at any byte.
 * ResponseParser is a state machine: Next takes some input, reports one event and says how much it
 * used, first collecting the head, then choosing how the body is delimited, then passing the body
 * on piece by piece. m_buffer holds whatever incomplete line or block the current state is
 * collecting, so a state leaves it empty for the next. AnswerReader sits on top, keeps the unused
 * input between calls and turns the end of the connection into either a proper end or a truncation
 * error.
 */
#include "components/net/include/http_message.h"

#include <algorithm>

namespace net {
namespace {

// Handles ASCII only, unlike tolower, so the result does not depend on the process locale.
char Lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string LowerText(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        c = Lower(c);
    return out;
}

bool IsTokenChar(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool IsToken(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), IsTokenChar);
}

// Field values may hold tabs and bytes above 0x7f, never other controls.
bool IsFieldValue(std::string_view text) {
    for (char ch : text) {
        auto c = static_cast<unsigned char>(ch);
        if ((c < 0x20 && c != '\t') || c == 0x7f)
            return false;
    }
    return true;
}

// Strips spaces and tabs only, the blanks that HTTP allows around a field value.
std::string_view Trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

// Calls f for each non-empty item of a comma-separated list: "a, ,b" gives "a" and "b". A list of
// commas alone gives no call, which callers have to check for if they need a value.
template <typename F> void ForEachListItem(std::string_view list, F&& f) {
    size_t start = 0;
    while (start <= list.size()) {
        size_t comma = list.find(',', start);
        std::string_view item = Trim(
            list.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
        if (!item.empty())
            f(item);
        if (comma == std::string_view::npos)
            break;
        start = comma + 1;
    }
}

// The name asked for must be in lower case, since only the header's side is converted.
bool HasHeader(const std::vector<Header>& headers, std::string_view lowerName) {
    return std::any_of(headers.begin(), headers.end(),
                       [&](const Header& h) { return LowerText(h.name) == lowerName; });
}

} // namespace

// Returns the request text, or nothing if a part of it could break the line structure. A target
// holding a line break, for example, would otherwise add header lines of its own.
std::optional<std::string> WriteRequest(const Request& request) {
    if (!IsToken(request.method))
        return std::nullopt;
    for (char c : request.url.target) {
        // The cast matters: where char is signed, bytes above 0x7f are negative and would fail the
        // comparison although they are allowed.
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f)
            return std::nullopt;
    }
    std::string out = request.method + " ";
    out += request.viaProxy ? request.url.Text() : request.url.target;
    out += " HTTP/1.1\r\n";
    // A header given by the caller replaces the default of the same name, so Host, Accept-Encoding
    // and Connection aren't sent twice on account of the defaults.
    if (!HasHeader(request.headers, "host"))
        out += "Host: " + request.url.Authority() + "\r\n";
    for (const Header& h : request.headers) {
        // Stricter than the parsing side: a tab is accepted in an answer's value but not in a
        // request's.
        if (!IsToken(h.name) || !IsFieldValue(h.value) || h.value.find('\t') != std::string::npos)
            return std::nullopt;
        out += h.name + ": " + h.value + "\r\n";
    }
    // Bodies arrive as stored: a range of a compressed answer would be no range of the file.
    if (!HasHeader(request.headers, "accept-encoding"))
        out += "Accept-Encoding: identity\r\n";
    if (!HasHeader(request.headers, "connection"))
        out += "Connection: keep-alive\r\n";
    out += "\r\n";
    return out;
}

std::string WriteConnect(std::string_view authority) {
    std::string out = "CONNECT ";
    out += authority;
    out += " HTTP/1.1\r\nHost: ";
    out += authority;
    out += "\r\n\r\n";
    return out;
}

// Compares exactly, which works because ParseHead stores names in lower case. It returns the first
// match; for a repeated field the caller has to walk the headers itself. The pointer is good only
// while the head is unchanged.
const std::string* ResponseHead::Find(std::string_view lowerName) const {
    for (const Header& h : headers) {
        if (h.name == lowerName)
            return &h.value;
    }
    return nullptr;
}

const char* Describe(ParseError error) {
    switch (error) {
    case ParseError::kNone:
        return "no error";
    case ParseError::kStatusLine:
        return "malformed status line";
    case ParseError::kHeaderField:
        return "malformed header field";
    case ParseError::kHeaderTooLarge:
        return "header block too large";
    case ParseError::kConflictingLength:
        return "conflicting body length";
    case ParseError::kBadLength:
        return "malformed Content-Length";
    case ParseError::kUnsupportedCoding:
        return "unsupported transfer coding";
    case ParseError::kBadChunk:
        return "malformed chunk";
    case ParseError::kBodyTooLong:
        return "body longer than announced";
    case ParseError::kTruncated:
        return "answer cut short";
    case ParseError::kUnexpectedUpgrade:
        return "unexpected protocol switch";
    }
    return "?";
}

// The error state is final: each later Next returns kError again. The step reports nothing
// consumed, whatever was read before the failure.
ResponseParser::Step ResponseParser::Fail(ParseError error) {
    m_state = State::kError;
    m_error = error;
    return {Event::kError, 0, {}};
}

// Expects a block that ends in a newline, as Next collects it, so each search for a line end
// succeeds. Starting from a fresh head drops the fields of an earlier interim answer.
bool ResponseParser::ParseHead(std::string_view block) {
    m_head = ResponseHead{};
    bool first = true;
    size_t pos = 0;
    while (pos < block.size()) {
        size_t nl = block.find('\n', pos);
        std::string_view line = block.substr(pos, nl - pos);
        pos = nl + 1;
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        // One '\r' before the newline belongs to the line end. Another one inside the line is
        // refused, because some readers would take it for a line break.
        if (line.find('\r') != std::string_view::npos) {
            m_error = first ? ParseError::kStatusLine : ParseError::kHeaderField;
            return false;
        }
        if (first) {
            first = false;
            // HTTP/1.x SP 3DIGIT [SP reason]
            if (line.size() < 12 || line.substr(0, 7) != "HTTP/1." || line[7] < '0' || line[7] > '9' ||
                line[8] != ' ' || (line.size() > 12 && line[12] != ' ') || !IsFieldValue(line)) {
                m_error = ParseError::kStatusLine;
                return false;
            }
            int status = 0;
            for (size_t i = 9; i < 12; ++i) {
                if (line[i] < '0' || line[i] > '9') {
                    m_error = ParseError::kStatusLine;
                    return false;
                }
                status = status * 10 + (line[i] - '0');
            }
            if (status < 100) {
                m_error = ParseError::kStatusLine;
                return false;
            }
            m_head.status = status;
            m_head.minorVersion = line[7] - '0';
            m_head.reason = std::string(line.size() > 13 ? line.substr(13) : std::string_view());
            continue;
        }
        if (line.empty())
            break;
        // Folded lines are obsolete and a classic way to smuggle a field past one reader.
        size_t colon = line.find(':');
        // "Name : v" is refused as well: the text before the colon ends in a space and so is no
        // token.
        if (line.front() == ' ' || line.front() == '\t' || colon == std::string_view::npos ||
            !IsToken(line.substr(0, colon))) {
            m_error = ParseError::kHeaderField;
            return false;
        }
        std::string_view value = Trim(line.substr(colon + 1));
        if (!IsFieldValue(value)) {
            m_error = ParseError::kHeaderField;
            return false;
        }
        m_head.headers.push_back({LowerText(line.substr(0, colon)), std::string(value)});
    }
    return true;
}

// Decides from the headers where the body ends and whether the connection can serve another
// request. Ambiguous answers are refused and not interpreted, since a wrong guess would make body
// bytes look like the next answer.
bool ResponseParser::DecideFraming() {
    bool hasTransferCoding = false;
    std::vector<std::string> codings;
    std::optional<uint64_t> length;
    bool hasLength = false;
    bool close = false;
    bool keepAliveToken = false;
    for (const Header& h : m_head.headers) {
        if (h.name == "transfer-encoding") {
            hasTransferCoding = true;
            ForEachListItem(h.value, [&](std::string_view item) { codings.push_back(LowerText(item)); });
        } else if (h.name == "content-length") {
            hasLength = true;
            bool bad = false;
            bool any = false;
            ForEachListItem(h.value, [&](std::string_view item) {
                any = true;
                // Nineteen digits are at most 9999999999999999999, which still fits in 64 bits, so
                // the sum below can't overflow.
                if (item.size() > 19 ||
                    !std::all_of(item.begin(), item.end(), [](char c) { return c >= '0' && c <= '9'; })) {
                    bad = true;
                    return;
                }
                uint64_t v = 0;
                for (char c : item)
                    v = v * 10 + static_cast<uint64_t>(c - '0');
                // Repeated lengths are accepted if they agree: "5, 5" gives 5, while "5, 6" is a
                // conflict. Because length lives outside the loop, this also holds across separate
                // header lines.
                if (length && *length != v)
                    m_error = ParseError::kConflictingLength;
                length = v;
            });
            if (bad || !any) {
                m_error = ParseError::kBadLength;
                return false;
            }
            if (m_error != ParseError::kNone)
                return false;
        } else if (h.name == "connection") {
            ForEachListItem(h.value, [&](std::string_view item) {
                std::string token = LowerText(item);
                close = close || token == "close";
                keepAliveToken = keepAliveToken || token == "keep-alive";
            });
        }
    }
    // From HTTP/1.1 on a connection persists unless "close" is given; HTTP/1.0 has to ask with
    // "keep-alive". If both tokens appear, "close" wins.
    m_head.keepAlive = m_head.minorVersion >= 1 ? !close : (keepAliveToken && !close);
    // These answers end with the head whatever their length field says. The check comes after the
    // loop, so a malformed Content-Length still fails the answer.
    if (m_noBody || m_head.status == 204 || m_head.status == 304) {
        m_head.framing = BodyFraming::kNone;
        return true;
    }
    if (hasTransferCoding) {
        if (hasLength) {
            m_error = ParseError::kConflictingLength;
            return false;
        }
        // Only plain chunked can be undone here. "gzip, chunked" is refused, because the caller
        // would get compressed bytes without being told.
        if (codings.size() != 1 || codings[0] != "chunked") {
            m_error = ParseError::kUnsupportedCoding;
            return false;
        }
        m_head.framing = BodyFraming::kChunked;
    } else if (hasLength) {
        m_head.framing = BodyFraming::kLength;
        m_head.contentLength = *length;
    } else {
        // With neither field, the close of the connection is what marks the end of the body, so it
        // can't be kept.
        m_head.framing = BodyFraming::kUntilClose;
        m_head.keepAlive = false;
    }
    return true;
}

// Reads the hexadecimal size and ignores an extension after ';'. "1a;x=y" gives 1 * 16 + 10 = 26.
// m_remaining is written only when the whole line is accepted.
bool ResponseParser::ParseChunkLine(std::string_view line) {
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    uint64_t size = 0;
    size_t i = 0;
    for (; i < line.size(); ++i) {
        char c = Lower(line[i]);
        int digit = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : -1;
        if (digit < 0)
            break;
        size = size * 16 + static_cast<uint64_t>(digit);
        if (size > kMaxChunkSize)
            return false;
    }
    // A line without a leading digit has no size; accepting it as 0 would end the body early.
    if (i == 0)
        return false;
    std::string_view rest = line.substr(i);
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t'))
        rest.remove_prefix(1);
    if (!rest.empty() && (rest.front() != ';' || !IsFieldValue(rest)))
        return false;
    m_remaining = size;
    return true;
}

// Returns after one event, so the caller must drop the consumed bytes and call again to see the
// rest. Body pieces are views into input and not copies; they last only as long as it does.
ResponseParser::Step ResponseParser::Next(std::span<const uint8_t> input) {
    size_t used = 0;
    for (;;) {
        std::span<const uint8_t> rest = input.subspan(used);
        switch (m_state) {
        case State::kError:
            return {Event::kError, used, {}};
        case State::kDone:
            if (!rest.empty())
                return Fail(ParseError::kBodyTooLong);
            return {Event::kDone, used, {}};
        case State::kHead: {
            bool complete = false;
            for (uint8_t b : rest) {
                ++used;
                char c = static_cast<char>(b);
                // Skipped bytes leave m_started false. After an interim answer empty lines are no
                // longer skipped and end up as a bad status line.
                if (m_buffer.empty() && (c == '\r' || c == '\n') && m_interim == 0 && !m_started)
                    continue; // stray empty lines before the status line
                m_started = true;
                m_buffer += c;
                if (m_buffer.size() > kMaxHeaderBlock)
                    return Fail(ParseError::kHeaderTooLarge);
                size_t n = m_buffer.size();
                // The head ends at an empty line, written "\n\n" or "\n\r\n". Looking back in
                // m_buffer finds it even when the bytes came in separate receives.
                if (c == '\n' && n >= 2 &&
                    (m_buffer[n - 2] == '\n' ||
                     (n >= 3 && m_buffer[n - 2] == '\r' && m_buffer[n - 3] == '\n'))) {
                    complete = true;
                    break;
                }
            }
            if (!complete)
                return {Event::kNeedMore, used, {}};
            std::string block = std::move(m_buffer);
            m_buffer.clear();
            if (!ParseHead(block))
                return Fail(m_error);
            // Has to come before the interim check, which would otherwise treat 101 like any other
            // status below 200 and wait for another head.
            if (m_head.status == 101)
                return Fail(ParseError::kUnexpectedUpgrade);
            if (m_head.status < 200) {
                if (++m_interim > kMaxInterimAnswers)
                    return Fail(ParseError::kStatusLine);
                continue; // an interim answer; the real one follows
            }
            if (!DecideFraming())
                return Fail(m_error);
            switch (m_head.framing) {
            case BodyFraming::kNone:
                m_state = State::kDone;
                break;
            case BodyFraming::kLength:
                m_remaining = m_head.contentLength;
                // An empty body goes straight to kDone. In kLength with nothing remaining, n would
                // be 0 each time and the parser would ask for more input forever.
                m_state = m_remaining == 0 ? State::kDone : State::kLength;
                break;
            case BodyFraming::kChunked:
                m_state = State::kChunkSize;
                break;
            case BodyFraming::kUntilClose:
                m_state = State::kUntilClose;
                break;
            }
            return {Event::kHead, used, {}};
        }
        case State::kLength:
        case State::kChunkData: {
            // The minimum is taken in 64 bits before the cast, so a large length isn't cut down
            // where size_t is smaller. With 26 bytes remaining and 10 received, 10 are passed on
            // and 16 remain.
            size_t n = static_cast<size_t>(std::min<uint64_t>(m_remaining, rest.size()));
            if (n == 0)
                return {Event::kNeedMore, used, {}};
            m_remaining -= n;
            m_bodyBytes += n;
            // The last byte of a length-delimited body finishes the answer at once, which PumpBody
            // relies on for its end flag. A chunk still has its line end to come.
            if (m_remaining == 0)
                m_state = m_state == State::kLength ? State::kDone : State::kChunkDataEnd;
            return {Event::kBody, used + n, rest.first(n)};
        }
        case State::kUntilClose:
            if (rest.empty())
                return {Event::kNeedMore, used, {}};
            m_bodyBytes += rest.size();
            return {Event::kBody, input.size(), rest};
        case State::kChunkSize:
        case State::kTrailers: {
            bool lineDone = false;
            for (uint8_t b : rest) {
                ++used;
                m_buffer += static_cast<char>(b);
                if (b == '\n') {
                    lineDone = true;
                    break;
                }
                if (m_state == State::kChunkSize && m_buffer.size() > kMaxChunkLine)
                    return Fail(ParseError::kBadChunk);
                if (m_state == State::kTrailers && m_buffer.size() > kMaxHeaderBlock)
                    return Fail(ParseError::kHeaderTooLarge);
            }
            if (!lineDone)
                return {Event::kNeedMore, used, {}};
            if (m_state == State::kChunkSize) {
                // Removes the '\n' here; ParseChunkLine removes a '\r' before it.
                bool ok = ParseChunkLine(std::string_view(m_buffer).substr(0, m_buffer.size() - 1));
                m_buffer.clear();
                if (!ok)
                    return Fail(ParseError::kBadChunk);
                // Size 0 marks the last chunk. The buffer was cleared above, so the trailer checks
                // below start with an empty one.
                m_state = m_remaining == 0 ? State::kTrailers : State::kChunkData;
                continue;
            }
            // Trailers: collected (bounded) and ignored; an empty line ends the answer.
            size_t n = m_buffer.size();
            // The first two tests match when there are no trailers at all, the others when an
            // empty line follows some. The buffer isn't cleared between trailer lines, so
            // kMaxHeaderBlock limits them together.
            if (m_buffer == "\n" || m_buffer == "\r\n" || (n >= 2 && m_buffer[n - 2] == '\n') ||
                (n >= 3 && m_buffer[n - 2] == '\r' && m_buffer[n - 3] == '\n')) {
                m_buffer.clear();
                m_state = State::kDone;
                return {Event::kDone, used, {}};
            }
            continue;
        }
        case State::kChunkDataEnd: {
            if (rest.empty())
                return {Event::kNeedMore, used, {}};
            uint8_t b = rest[0];
            ++used;
            // The '\r' is remembered in m_buffer because the '\n' may come only with the next
            // receive. A second '\r' finds the buffer filled and fails as a bad chunk; a bare '\n'
            // is accepted.
            if (b == '\r' && m_buffer.empty()) {
                m_buffer = "\r";
                continue;
            }
            if (b != '\n')
                return Fail(ParseError::kBadChunk);
            m_buffer.clear();
            m_state = State::kChunkSize;
            continue;
        }
        }
    }
}

// Tells the parser that no more input will come. Only a body delimited by the close ends properly
// this way; if 3 of 10 announced bytes are still due, the result is kTruncated.
ResponseParser::Step ResponseParser::Close(bool clean) {
    if ((clean && m_state == State::kUntilClose) || m_state == State::kDone) {
        m_state = State::kDone;
        return {Event::kDone, 0, {}};
    }
    if (m_state == State::kError)
        return {Event::kError, 0, {}};
    return Fail(ParseError::kTruncated);
}

// Parses what is pending before it considers the end of the connection, so bytes received ahead of
// a close are still delivered.
ResponseParser::Step AnswerReader::Pull() {
    auto step = m_parser.Next(m_pending);
    m_pending = m_pending.subspan(step.consumed);
    // For "0", an empty line and then a further byte, the first Next stops at the empty line with
    // kDone. The second call sees the extra byte and fails with kBodyTooLong.
    if (step.event == ResponseParser::Event::kDone && !m_pending.empty())
        return m_parser.Next(m_pending); // more than the answer announced, in the same receive
    if (step.event != ResponseParser::Event::kNeedMore || !m_ended)
        return step;
    // A reset or a time-out ends nothing: the body may go on past what arrived.
    return m_parser.Close(m_clean);
}

} // namespace net
