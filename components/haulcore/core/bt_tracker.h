// Tracker announces: the query of an HTTP announce and the bencoded answer, and the packets of
// the UDP tracker protocol (connect, announce, error). Answers come from outside: every read is
// bounded and a malformed answer is refused whole.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace haul {

struct BtPeer {
    std::array<uint8_t, 16> address{}; // IPv4 in the first four bytes unless v6
    bool v6 = false;
    uint16_t port = 0;
    bool operator==(const BtPeer&) const = default;
    bool operator<(const BtPeer& o) const {
        return v6 != o.v6 ? v6 < o.v6 : address != o.address ? address < o.address : port < o.port;
    }
};

BtPeer MakeIpv4Peer(uint32_t hostOrderAddress, uint16_t port);
uint32_t Ipv4Of(const BtPeer& peer);

enum class AnnounceEvent { None = 0, Completed = 1, Started = 2, Stopped = 3 };

struct AnnounceRequest {
    std::string infoHash; // 20 bytes
    std::string peerId;   // 20 bytes
    uint16_t port = 0;
    int64_t uploaded = 0, downloaded = 0, left = 0;
    AnnounceEvent event = AnnounceEvent::None;
    uint32_t key = 0;
    int32_t numWant = 50;
};

struct AnnounceAnswer {
    std::string failure; // the tracker's reason when it refused the announce
    std::string warning;
    int32_t interval = 1800; // seconds until the next announce, bounded
    int32_t minInterval = 0;
    int64_t seeders = -1, leechers = -1;
    std::vector<BtPeer> peers;
};

// Tracker intervals are clamped to this range, so a hostile tracker can neither flood nor stall us.
constexpr int32_t kMinAnnounceInterval = 30;
constexpr int32_t kMaxAnnounceInterval = 24 * 3600;
// Peers taken from one answer.
constexpr size_t kMaxPeersPerAnswer = 1000;

// The announce URL with its query (binary values percent-encoded, compact peers asked for).
std::string BuildHttpAnnounceUrl(std::string_view announceUrl, const AnnounceRequest& request);
// A bencoded answer; null when it is not one.
std::optional<AnnounceAnswer> ParseHttpAnnounce(std::string_view body);

// The protocol id every UDP connect request starts with.
constexpr uint64_t kUdpTrackerProtocolId = 0x41727101980ull;

std::string BuildUdpConnect(uint32_t transactionId);
std::string BuildUdpAnnounce(uint64_t connectionId, uint32_t transactionId, const AnnounceRequest& request);

struct UdpAnswer {
    enum class Kind { Connect, Announce, Error } kind = Kind::Error;
    uint64_t connectionId = 0;
    AnnounceAnswer announce;
    std::string error;
};
// A datagram answering the request with this transaction id; null when it does not, or is
// malformed (too short, unknown action).
std::optional<UdpAnswer> ParseUdpAnswer(std::string_view datagram, uint32_t transactionId);

// Compact peers: 6 bytes each (IPv4 and port), or 18 (IPv6); null when the size is no multiple.
std::optional<std::vector<BtPeer>> ParseCompactPeers(std::string_view bytes, bool v6);
std::string CompactPeers(const std::vector<BtPeer>& peers); // IPv4 peers only

} // namespace haul
