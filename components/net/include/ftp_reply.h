// FTP control-connection replies, read from bytes as they arrive: single-line ("213 4096") and
// multi-line ("211-..." up to "211 End") replies, and the data addresses that PASV and EPSV
// answers carry. Strict: a line without a three-digit code where one is due, a line or a reply
// longer than the limits, or a NUL ends the reader with an error. Plain values; no Windows header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace net {

struct FtpReply {
    int code = 0;     // 100..599
    std::string text; // the last line after the code and its separator, trailing spaces cut
    bool Preliminary() const { return code / 100 == 1; }
    bool Positive() const { return code / 100 == 2 || code / 100 == 3; }
};

class FtpReplyReader {
  public:
    static constexpr size_t kMaxLine = 8 * 1024;
    static constexpr size_t kMaxReply = 64 * 1024;

    // Takes what arrived; false once the input broke the rules (the reader stays broken).
    bool Feed(std::span<const uint8_t> bytes);
    // The next complete reply, if one has arrived.
    std::optional<FtpReply> Next();
    bool Broken() const { return broken_; }

  private:
    bool TakeLine(std::string_view line);

    std::string pending_; // bytes of the line being received
    std::string queued_;  // complete replies not yet taken, one per line "code text"
    int openCode_ = 0;    // the code of a multi-line reply still open
    size_t replyBytes_ = 0;
    bool broken_ = false;
};

// The port of a 229 answer "Entering Extended Passive Mode (|||port|)".
std::optional<uint16_t> ParseExtendedPassive(std::string_view text);
// The port of a 227 answer "Entering Passive Mode (h1,h2,h3,h4,p1,p2)"; the address it names is
// ignored (data goes to the host of the control connection, never to a third one).
std::optional<uint16_t> ParsePassivePort(std::string_view text);
// The number of a "213 size" answer.
std::optional<uint64_t> ParseFtpSize(std::string_view text);

} // namespace net
