// A peer session fed arbitrary bytes after a valid handshake, in pieces of the sizes the input
// gives: it never reads outside its input, never takes a block it did not ask for, and its
// requests stay inside the torrent.
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "components/haulcore/core/bt_peer.h"

namespace {

class Host : public haul::PeerSessionHost {
  public:
    void OnBlock(const haul::BtBlock& b, std::string_view data) override {
        if (data.size() != b.length || b.piece < 0 || b.piece >= 7)
            __builtin_trap();
    }
    std::string ReadBlock(const haul::BtBlock& b) override { return std::string(b.length, 'x'); }
    void OnPeers(const std::vector<haul::BtPeer>&) override {}
    bool MayUpload() override { return true; }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Seven pieces of two blocks, the last one short; we hold the first three.
    const int64_t pieceLength = 2 * haul::kBlockSize, total = 6 * pieceLength + 1000;
    haul::Bitfield have(7);
    for (int i = 0; i < 3; ++i)
        have.Set(i);
    haul::PiecePicker picker(7, pieceLength, total, std::vector<bool>(7, true), have);
    Host host;
    haul::PeerSessionOptions o;
    o.infoHash = std::string(20, 'H');
    o.peerId = std::string(20, 'U');
    haul::PeerSession session(o, 7, pieceLength, total, picker, host);
    const bool fast = size > 0 && (data[0] & 1);
    session.Feed(haul::BuildHandshake(o.infoHash, std::string(20, 'T'), true, fast));
    // Our handshake goes first; what follows is messages.
    std::string greeting = session.TakeOutput();
    if (!haul::ParseHandshake(greeting))
        __builtin_trap();
    std::string pending = greeting.substr(haul::kHandshakeSize);
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    if (!rest.empty())
        rest.remove_prefix(1);
    while (!rest.empty() && session.GetState() != haul::PeerSession::State::Closed) {
        const size_t chunk = std::min<size_t>(rest.size(), 1 + static_cast<uint8_t>(rest[0]));
        session.Feed(rest.substr(0, chunk));
        rest.remove_prefix(chunk);
        // What we send must itself parse as messages of the protocol.
        std::string out = std::exchange(pending, {}) + session.TakeOutput();
        std::string_view o2(out);
        while (!o2.empty()) {
            auto r = haul::ParseWireMessage(o2, haul::MaxWireMessage(7));
            if (r.status != haul::WireParse::Status::Ok)
                __builtin_trap();
            if (r.message.id == haul::MsgId::Request &&
                (r.message.index >= 7 || r.message.length > haul::kBlockSize || r.message.length == 0))
                __builtin_trap();
            o2.remove_prefix(r.consumed);
        }
    }
    return 0;
}
