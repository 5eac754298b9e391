// FTP replies as the session reads them: cut into receive pieces (sizes from the first byte); every
// reply taken is parsed for the data port and a size, as the session would.
#include <cstddef>
#include <cstdint>

#include "components/net/include/ftp_reply.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    size_t piece = 1 + data[0] % 32;
    net::FtpReplyReader reader;
    for (size_t at = 1; at < size; at += piece) {
        size_t n = size - at < piece ? size - at : piece;
        if (!reader.Feed({data + at, n}))
            break;
        while (auto reply = reader.Next()) {
            if (reply->code < 100 || reply->code > 599)
                __builtin_trap();
            net::ParsePassivePort(reply->text);
            net::ParseExtendedPassive(reply->text);
            net::ParseFtpSize(reply->text);
        }
    }
    return 0;
}
