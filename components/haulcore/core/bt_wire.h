// The peer wire protocol: the handshake, length-prefixed messages (with the fast set and extension
// messages), the extension handshake and peer exchange. Parsers take hostile input: message
// lengths are bounded before anything is buffered and every field is checked against its kind.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "components/haulcore/core/bt_tracker.h"

namespace haul {

constexpr size_t kHandshakeSize = 68;
constexpr uint32_t kBlockSize = 16 * 1024;
// Largest extension message we take (extension handshake, peer exchange).
constexpr uint32_t kMaxExtendedMessage = 256 * 1024;

struct Handshake {
    std::string reserved; // 8 bytes
    std::string infoHash; // 20 bytes
    std::string peerId;   // 20 bytes
    bool Extended() const { return (static_cast<uint8_t>(reserved[5]) & 0x10) != 0; }
    bool Fast() const { return (static_cast<uint8_t>(reserved[7]) & 0x04) != 0; }
};

std::string BuildHandshake(std::string_view infoHash, std::string_view peerId, bool extended, bool fast);
// The first kHandshakeSize bytes; null when they are not a handshake of this protocol.
std::optional<Handshake> ParseHandshake(std::string_view bytes);

enum class MsgId : uint8_t {
    Choke = 0,
    Unchoke = 1,
    Interested = 2,
    NotInterested = 3,
    Have = 4,
    Bitfield = 5,
    Request = 6,
    Piece = 7,
    Cancel = 8,
    Port = 9,
    Suggest = 13,
    HaveAll = 14,
    HaveNone = 15,
    Reject = 16,
    AllowedFast = 17,
    Extended = 20,
};

struct WireMessage {
    bool keepAlive = false;
    bool known = true; // false: an id we do not use (skipped)
    MsgId id = MsgId::Choke;
    uint32_t index = 0, begin = 0, length = 0; // have, request, piece, cancel, reject, fast
    uint16_t port = 0;
    uint8_t extendedId = 0;
    std::string_view payload; // bitfield, piece data, extension body: points into the input
};

struct WireParse {
    enum class Status { NeedMore, Ok, Bad } status = Status::NeedMore;
    size_t consumed = 0;
    WireMessage message;
};

// Largest message length we accept for a torrent of this many pieces (its bitfield, a block).
uint32_t MaxWireMessage(int64_t pieceCount);

// The first message in `buffer`. Bad: its length is over `maxLength` or does not fit its kind.
WireParse ParseWireMessage(std::string_view buffer, uint32_t maxLength);

std::string WireKeepAlive();
std::string WireSimple(MsgId id); // choke .. not interested, have all, have none
std::string WireHave(uint32_t piece);
std::string WireBitfield(std::string_view bits);
std::string WireRequest(MsgId id, uint32_t piece, uint32_t begin, uint32_t length); // request, cancel, reject
std::string WirePieceHeader(uint32_t piece, uint32_t begin, uint32_t dataLength);   // the data follows
std::string WireExtended(uint8_t extendedId, std::string_view body);

// The extension handshake (extended id 0).
struct ExtensionHandshake {
    uint8_t pexId = 0; // the id the sender wants for peer exchange; 0: none
    uint16_t listenPort = 0;
    int64_t requestQueue = 0; // how many requests the sender keeps; 0: not said
    std::string client;
};
constexpr uint8_t kOurPexId = 1;
// Without peerExchange the "m" dictionary offers nothing.
std::string BuildExtensionHandshake(uint16_t listenPort, int64_t requestQueue, std::string_view client,
                                    bool peerExchange = true);
std::optional<ExtensionHandshake> ParseExtensionHandshake(std::string_view body);

// Peer exchange: peers the sender connected to and dropped since its last message.
struct PexMessage {
    std::vector<BtPeer> added;
    std::vector<BtPeer> dropped;
};
constexpr size_t kMaxPexPeers = 50;
std::string BuildPex(const PexMessage& pex);
std::optional<PexMessage> ParsePex(std::string_view body);

} // namespace haul
