// Peer wire input on arbitrary bytes: a handshake, then messages as a connection reads them, with
// the extension handshake and peer exchange bodies they carry.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "components/haulcore/core/bt_bitfield.h"
#include "components/haulcore/core/bt_wire.h"

// Skips a handshake if the input begins with one, then takes messages off the front until the
// parser reports anything but Ok. Sizes are checked before a message's body is used, and bitfield
// and extension bodies go on to their own parsers. The piece count is fixed, and both the message
// size limit and the bitfield parser depend on it.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    if (haul::ParseHandshake(bytes))
        bytes.remove_prefix(haul::kHandshakeSize);
    const int64_t pieces = 100;
    const uint32_t max = haul::MaxWireMessage(pieces);
    while (!bytes.empty()) {
        auto r = haul::ParseWireMessage(bytes, max);
        if (r.status != haul::WireParse::Status::Ok)
            break;
        // Zero consumed bytes would make the loop spin forever. The extra 4 is the length prefix,
        // which the limit does not count.
        if (r.consumed == 0 || r.consumed > bytes.size() || r.consumed > size_t{4} + max)
            __builtin_trap();
        const auto& m = r.message;
        if (m.payload.size() > r.consumed)
            __builtin_trap();
        if (m.id == haul::MsgId::Bitfield)
            haul::Bitfield::FromWire(m.payload, pieces);
        if (m.id == haul::MsgId::Extended) {
            // Id 0 is the extension handshake; any other id is tried as peer exchange, whatever a
            // handshake before it announced.
            if (m.extendedId == 0)
                haul::ParseExtensionHandshake(m.payload);
            else if (auto pex = haul::ParsePex(m.payload); pex && (pex->added.size() > haul::kMaxPexPeers ||
                                                                   pex->dropped.size() > haul::kMaxPexPeers))
                __builtin_trap();
        }
        bytes.remove_prefix(r.consumed);
    }
    return 0;
}
