// Tracker answers on arbitrary bytes: the bencoded HTTP answer and a UDP datagram.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "components/haulcore/core/bt_tracker.h"

// Runs the same bytes through both answer parsers and traps when an accepted peer list is too
// long, its announce interval is out of range or a peer has port 0. An HTTP answer that carries a
// failure text is not held to these limits.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    auto check = [](const haul::AnnounceAnswer& a) {
        if (a.peers.size() > haul::kMaxPeersPerAnswer || a.interval < haul::kMinAnnounceInterval ||
            a.interval > haul::kMaxAnnounceInterval)
            __builtin_trap();
        for (const auto& p : a.peers)
            if (p.port == 0)
                __builtin_trap();
    };
    if (auto a = haul::ParseHttpAnnounce(bytes); a && a->failure.empty())
        check(*a);
    if (size >= 8) {
        // The expected transaction id comes from bytes 4 to 7 of the datagram itself, big-endian,
        // so an id mismatch does not keep the input from the code behind it.
        const uint32_t tid =
            (uint32_t{data[4]} << 24) | (uint32_t{data[5]} << 16) | (uint32_t{data[6]} << 8) | data[7];
        if (auto u = haul::ParseUdpAnswer(bytes, tid); u && u->kind == haul::UdpAnswer::Kind::Announce)
            check(u->announce);
    }
    return 0;
}
