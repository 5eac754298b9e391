/*
 * Turns the raw bytes of an FTP control connection into numbered replies, and reads ports and
 * sizes out of their text. Bytes collect in pending_ until a line feed, TakeLine checks the
 * finished line and queues a record once a reply is complete, and Next hands the records out in
 * order. After input breaks a rule, broken_ stays set and Feed refuses whatever follows. The
 * parsers keep no state and return an empty optional for text they cannot accept.
 */
#include "components/net/include/ftp_reply.h"

#include <vector>

namespace net {
namespace {

bool Digit(char c) {
    return c >= '0' && c <= '9';
}

// Zero means no valid code. A line needs three digits, the first from 1 to 5, then a space, a dash
// or nothing, so "2200 x" gives 0.
int CodeOf(std::string_view line) {
    if (line.size() < 3 || !Digit(line[0]) || !Digit(line[1]) || !Digit(line[2]) || line[0] < '1' ||
        line[0] > '5')
        return 0;
    if (line.size() > 3 && line[3] != ' ' && line[3] != '-')
        return 0;
    return (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
}

std::optional<uint64_t> Number(std::string_view text, uint64_t max) {
    if (text.empty() || text.size() > 20)
        return std::nullopt;
    uint64_t v = 0;
    for (char c : text) {
        // Testing before multiplying keeps v from overflowing. With max 255 and v at 25, a digit 5
        // passes because (255 - 5) / 10 is 25, while a 6 gives 24 and fails.
        if (!Digit(c) || v > (max - (c - '0')) / 10)
            return std::nullopt;
        v = v * 10 + static_cast<uint64_t>(c - '0');
    }
    return v;
}

} // namespace

bool FtpReplyReader::Feed(std::span<const uint8_t> bytes) {
    for (uint8_t b : bytes) {
        if (broken_)
            return false;
        if (b == 0) {
            broken_ = true;
            return false;
        }
        if (b != '\n') {
            // Without this cap a peer that sends no line feed could grow pending_ without end. A
            // trailing carriage return counts towards it.
            if (pending_.size() >= kMaxLine) {
                broken_ = true;
                return false;
            }
            pending_.push_back(static_cast<char>(b));
            continue;
        }
        std::string_view line(pending_);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (!TakeLine(line)) {
            broken_ = true;
            return false;
        }
        pending_.clear();
    }
    return !broken_;
}

bool FtpReplyReader::TakeLine(std::string_view line) {
    // The 2 stands for the line ending. The sum runs across the lines of a multi-line reply and
    // restarts when the reply completes.
    replyBytes_ += line.size() + 2;
    if (replyBytes_ > kMaxReply)
        return false;
    int code = CodeOf(line);
    if (openCode_ != 0) {
        // Inside a multi-line reply any text may come; only "code " with its own code ends it.
        if (code == openCode_ && line.size() >= 4 && line[3] == ' ') {
            openCode_ = 0;
        } else if (code == openCode_ && line.size() == 3) {
            openCode_ = 0;
        } else {
            return true;
        }
    } else {
        if (code == 0)
            return false;
        if (line.size() > 3 && line[3] == '-') {
            openCode_ = code;
            return true;
        }
    }
    std::string_view text = line.size() > 4 ? line.substr(4) : std::string_view();
    while (!text.empty() && text.back() == ' ')
        text.remove_suffix(1);
    // Of a multi-line reply just the closing line's text is kept. Next depends on this layout:
    // three digits, a space, the text, a line feed.
    queued_ += std::to_string(code);
    queued_ += ' ';
    queued_.append(text);
    queued_ += '\n';
    replyBytes_ = 0;
    return true;
}

std::optional<FtpReply> FtpReplyReader::Next() {
    size_t end = queued_.find('\n');
    if (end == std::string::npos)
        return std::nullopt;
    FtpReply reply;
    reply.code = CodeOf(std::string_view(queued_).substr(0, 3));
    reply.text = queued_.substr(4, end - 4);
    queued_.erase(0, end + 1);
    return reply;
}

std::optional<uint16_t> ParseExtendedPassive(std::string_view text) {
    size_t open = text.find('(');
    if (open == std::string_view::npos || open + 1 >= text.size())
        return std::nullopt;
    char d = text[open + 1];
    if (d < 33 || d > 126)
        return std::nullopt;
    std::string_view rest = text.substr(open + 1);
    // (<d><d><d>port<d>)
    if (rest.size() < 6 || rest[1] != d || rest[2] != d)
        return std::nullopt;
    // For "(|||6446|)" rest is "|||6446|)", so the closing delimiter is found at 7 and the port is
    // the four characters from 3.
    size_t close = rest.find(d, 3);
    if (close == std::string_view::npos || close + 1 >= rest.size() || rest[close + 1] != ')')
        return std::nullopt;
    auto port = Number(rest.substr(3, close - 3), 65535);
    if (!port || *port == 0)
        return std::nullopt;
    return static_cast<uint16_t>(*port);
}

std::optional<uint16_t> ParsePassivePort(std::string_view text) {
    // The six numbers are the first run of digits and commas after the code's text begins.
    size_t start = 0;
    while (start < text.size() && !Digit(text[start]))
        ++start;
    std::vector<uint64_t> parts;
    size_t at = start;
    while (parts.size() < 6) {
        size_t from = at;
        while (at < text.size() && Digit(text[at]))
            ++at;
        auto v = Number(text.substr(from, at - from), 255);
        if (!v)
            return std::nullopt;
        parts.push_back(*v);
        if (parts.size() == 6)
            break;
        if (at >= text.size() || text[at] != ',')
            return std::nullopt;
        ++at;
    }
    // The port comes as high byte, then low byte: "192,168,1,2,19,137" gives 19 * 256 + 137 =
    // 5001. The four address numbers are checked for range but not returned.
    uint64_t port = parts[4] * 256 + parts[5];
    if (port == 0)
        return std::nullopt;
    return static_cast<uint16_t>(port);
}

std::optional<uint64_t> ParseFtpSize(std::string_view text) {
    return Number(text, UINT64_MAX / 2);
}

} // namespace net
