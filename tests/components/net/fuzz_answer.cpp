// The answer parser as the client drives it: the input is cut into receive buffers (sizes taken
// from the first bytes), then ends cleanly or not.
#include <cstddef>
#include <cstdint>

#include "components/net/include/http_message.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2)
        return 0;
    size_t piece = 1 + data[0] % 64;
    bool clean = (data[1] & 1) != 0;
    net::AnswerReader reader((data[1] & 2) != 0);
    data += 2;
    size -= 2;
    uint64_t body = 0;
    size_t at = 0;
    for (;;) {
        if (at < size) {
            size_t n = size - at < piece ? size - at : piece;
            reader.Received({data + at, n});
            at += n;
        } else {
            reader.Ended(clean);
        }
        for (;;) {
            auto step = reader.Pull();
            if (step.event == net::ResponseParser::Event::kBody)
                body += step.body.size();
            if (step.event == net::ResponseParser::Event::kDone ||
                step.event == net::ResponseParser::Event::kError) {
                const auto& head = reader.Parser().Head();
                if (step.event == net::ResponseParser::Event::kDone &&
                    head.framing == net::BodyFraming::kLength && body != head.contentLength)
                    __builtin_trap(); // a finished answer has exactly the announced length
                return 0;
            }
            if (step.event == net::ResponseParser::Event::kNeedMore)
                break;
        }
    }
}
