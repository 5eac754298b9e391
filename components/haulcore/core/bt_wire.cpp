/*
 * Turns peer messages into bytes and back, keeping no state: the caller holds the connection and
 * its buffer. Builders share one helper that writes the length and id, then append their body.
 * Reading begins with a fixed-size handshake; after it, messages are taken one at a time from the
 * front of the buffer, each telling how many bytes to drop. Bodies of extended messages go on to
 * the bencode readers for the extension handshake and peer exchange.
 */
#include "components/haulcore/core/bt_wire.h"

#include <algorithm>

#include "components/haulcore/core/bencode.h"

namespace haul {
namespace {

constexpr std::string_view kProtocol = "BitTorrent protocol";

// Highest byte first, as the wire wants it: 5 goes out as 00 00 00 05.
void PutU32(std::string& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out += static_cast<char>((v >> shift) & 0xFF);
}
// Reads four bytes without a bounds check, so callers make sure first that they are there.
uint32_t GetU32(std::string_view s, size_t at) {
    uint32_t v = 0;
    for (size_t i = 0; i < 4; ++i)
        v = (v << 8) | static_cast<uint8_t>(s[at + i]);
    return v;
}

// The wire length counts the id byte too, hence the added one: a have with its 4-byte body
// announces 5. The caller must append exactly bodySize bytes or the stream loses its framing.
std::string Message(MsgId id, size_t bodySize) {
    std::string out;
    PutU32(out, static_cast<uint32_t>(bodySize + 1));
    out += static_cast<char>(id);
    return out;
}

std::string BencodeString(std::string_view s) {
    return std::to_string(s.size()) + ":" + std::string(s);
}

} // namespace

// The layout is fixed: 1 length byte, 19 of protocol name, 8 reserved, 20 of info hash, 20 of peer
// id, 68 in all. Longer ids are cut and shorter ones zero-filled.
std::string BuildHandshake(std::string_view infoHash, std::string_view peerId, bool extended, bool fast) {
    std::string out;
    out += static_cast<char>(kProtocol.size());
    out += kProtocol;
    std::string reserved(8, '\0');
    if (extended)
        reserved[5] = 0x10;
    if (fast)
        reserved[7] = 0x04;
    out += reserved;
    out += std::string(infoHash.substr(0, 20));
    out.resize(48, '\0');
    out += std::string(peerId.substr(0, 20));
    out.resize(kHandshakeSize, '\0');
    return out;
}

// Length and name are checked before the fields are cut out, so the fixed offsets cannot run past
// the end. Comparing the info hash with a torrent is left to the caller.
std::optional<Handshake> ParseHandshake(std::string_view b) {
    if (b.size() < kHandshakeSize || static_cast<uint8_t>(b[0]) != kProtocol.size() ||
        b.substr(1, kProtocol.size()) != kProtocol)
        return std::nullopt;
    Handshake h;
    h.reserved = std::string(b.substr(20, 8));
    h.infoHash = std::string(b.substr(28, 20));
    h.peerId = std::string(b.substr(48, 20));
    return h;
}

// A bitfield takes one id byte plus one bit per piece, rounded up: 10 pieces need 1 + 2 = 3. The
// extension limit of 262146 wins until a torrent passes about two million pieces; 3000000 pieces
// raise the result to 375001.
uint32_t MaxWireMessage(int64_t pieceCount) {
    const int64_t bitfield = 1 + (std::max<int64_t>(pieceCount, 0) + 7) / 8;
    return static_cast<uint32_t>(std::max<int64_t>({bitfield, 9 + kBlockSize, 1 + 1 + kMaxExtendedMessage}));
}

WireParse ParseWireMessage(std::string_view buffer, uint32_t maxLength) {
    WireParse r;
    if (buffer.size() < 4)
        return r;
    const uint32_t length = GetU32(buffer, 0);
    if (length > maxLength) {
        r.status = WireParse::Status::Bad;
        return r;
    }
    if (buffer.size() - 4 < length)
        return r;
    r.consumed = 4 + static_cast<size_t>(length);
    r.status = WireParse::Status::Ok;
    WireMessage& m = r.message;
    // A keep-alive has no id, so it must leave here: length - 1 below would wrap.
    if (length == 0) {
        m.keepAlive = true;
        return r;
    }
    const std::string_view body = buffer.substr(5, length - 1);
    m.id = static_cast<MsgId>(static_cast<uint8_t>(buffer[4]));
    // The body size each kind must have; -1: at least what its header needs.
    auto bad = [&] {
        r.status = WireParse::Status::Bad;
        return r;
    };
    switch (m.id) {
    case MsgId::Choke:
    case MsgId::Unchoke:
    case MsgId::Interested:
    case MsgId::NotInterested:
    case MsgId::HaveAll:
    case MsgId::HaveNone:
        if (!body.empty())
            return bad();
        break;
    case MsgId::Have:
    case MsgId::Suggest:
    case MsgId::AllowedFast:
        if (body.size() != 4)
            return bad();
        m.index = GetU32(body, 0);
        break;
    case MsgId::Request:
    case MsgId::Cancel:
    case MsgId::Reject:
        if (body.size() != 12)
            return bad();
        m.index = GetU32(body, 0);
        m.begin = GetU32(body, 4);
        m.length = GetU32(body, 8);
        break;
    case MsgId::Piece:
        if (body.size() < 8)
            return bad();
        m.index = GetU32(body, 0);
        m.begin = GetU32(body, 4);
        m.payload = body.substr(8);
        m.length = static_cast<uint32_t>(m.payload.size());
        break;
    case MsgId::Bitfield:
        m.payload = body;
        break;
    case MsgId::Port:
        if (body.size() != 2)
            return bad();
        // High byte first: 0x1A 0xE1 gives 6881.
        m.port = static_cast<uint16_t>((static_cast<uint8_t>(body[0]) << 8) | static_cast<uint8_t>(body[1]));
        break;
    case MsgId::Extended:
        if (body.empty() || body.size() - 1 > kMaxExtendedMessage)
            return bad();
        m.extendedId = static_cast<uint8_t>(body[0]);
        m.payload = body.substr(1);
        break;
    // An unknown id is no error: consumed is set, so the caller can step over the message.
    default:
        m.known = false;
        m.payload = body;
        break;
    }
    return r;
}

std::string WireKeepAlive() {
    return std::string(4, '\0');
}

std::string WireSimple(MsgId id) {
    return Message(id, 0);
}

std::string WireHave(uint32_t piece) {
    std::string out = Message(MsgId::Have, 4);
    PutU32(out, piece);
    return out;
}

std::string WireBitfield(std::string_view bits) {
    std::string out = Message(MsgId::Bitfield, bits.size());
    out += bits;
    return out;
}

std::string WireRequest(MsgId id, uint32_t piece, uint32_t begin, uint32_t length) {
    std::string out = Message(id, 12);
    PutU32(out, piece);
    PutU32(out, begin);
    PutU32(out, length);
    return out;
}

// The announced length covers data that is not in the result: for a 16384-byte block it reads
// 16393, while only 13 bytes are returned. The caller must send exactly dataLength bytes next.
std::string WirePieceHeader(uint32_t piece, uint32_t begin, uint32_t dataLength) {
    std::string out = Message(MsgId::Piece, 8 + static_cast<size_t>(dataLength));
    PutU32(out, piece);
    PutU32(out, begin);
    return out;
}

std::string WireExtended(uint8_t extendedId, std::string_view body) {
    std::string out = Message(MsgId::Extended, 1 + body.size());
    out += static_cast<char>(extendedId);
    out += body;
    return out;
}

std::string BuildExtensionHandshake(uint16_t listenPort, int64_t requestQueue, std::string_view client,
                                    bool peerExchange) {
    // Keys in sorted order, as bencoding requires.
    std::string out = peerExchange ? "d1:md6:ut_pexi" + std::to_string(kOurPexId) + "ee" : "d1:mde";
    if (listenPort)
        out += "1:pi" + std::to_string(listenPort) + "e";
    if (requestQueue > 0)
        out += "4:reqqi" + std::to_string(requestQueue) + "e";
    out += "1:v" + BencodeString(client) + "e";
    return out;
}

std::optional<ExtensionHandshake> ParseExtensionHandshake(std::string_view body) {
    auto root = parse_bencode(body);
    if (!root || root->type != BValue::Type::Dict)
        return std::nullopt;
    ExtensionHandshake h;
    // An id of 0, or one that does not fit a byte, leaves pexId at 0, which means no peer
    // exchange.
    if (const BValue* m = root->Find("m"); m && m->type == BValue::Type::Dict)
        if (auto pex = m->Int("ut_pex"); pex && *pex > 0 && *pex < 256)
            h.pexId = static_cast<uint8_t>(*pex);
    if (auto port = root->Int("p"); port && *port > 0 && *port < 65536)
        h.listenPort = static_cast<uint16_t>(*port);
    if (auto reqq = root->Int("reqq"); reqq && *reqq > 0)
        h.requestQueue = std::min<int64_t>(*reqq, 100000);
    if (const std::string* v = root->Str("v"))
        h.client = v->substr(0, 64);
    return h;
}

// added.f carries one flag byte per added peer, all zero here: 3 peers make 18 compact bytes and
// so 3 flags. The keys stand in sorted order.
std::string BuildPex(const PexMessage& pex) {
    auto limited = [](const std::vector<BtPeer>& peers) {
        std::vector<BtPeer> v4;
        for (const BtPeer& p : peers)
            if (!p.v6 && v4.size() < kMaxPexPeers)
                v4.push_back(p);
        return CompactPeers(v4);
    };
    const std::string added = limited(pex.added);
    return "d5:added" + BencodeString(added) + "7:added.f" +
           BencodeString(std::string(added.size() / 6, '\0')) + "7:dropped" +
           BencodeString(limited(pex.dropped)) + "e";
}

std::optional<PexMessage> ParsePex(std::string_view body) {
    auto root = parse_bencode(body);
    if (!root || root->type != BValue::Type::Dict)
        return std::nullopt;
    PexMessage pex;
    // An absent list counts as empty, one of a wrong size refuses the whole message, and peers
    // past kMaxPexPeers are dropped quietly.
    auto take = [](const std::string* compact, std::vector<BtPeer>& into) {
        if (!compact)
            return true;
        auto peers = ParseCompactPeers(*compact, false);
        if (!peers)
            return false;
        for (const BtPeer& p : *peers)
            if (into.size() < kMaxPexPeers)
                into.push_back(p);
        return true;
    };
    if (!take(root->Str("added"), pex.added) || !take(root->Str("dropped"), pex.dropped))
        return std::nullopt;
    return pex;
}

} // namespace haul
