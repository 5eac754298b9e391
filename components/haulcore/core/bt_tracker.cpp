/*
 * Builds tracker announces for HTTP and UDP and turns the answers into one AnnounceAnswer form.
 * HTTP bodies are bencoded, while UDP packets have fixed big-endian offsets, read and written by
 * the small helpers at the top. Over UDP, the connection id from a connect answer goes into the
 * announce that follows, and the transaction id ties an answer to its request. Peers from both
 * pass through Keep, which drops port 0 and caps the list.
 */
#include "components/haulcore/core/bt_tracker.h"

#include <algorithm>

#include "components/haulcore/core/bencode.h"

namespace haul {
namespace {

// High byte first, as in network order: 6881 is 0x1AE1 and goes out as 1A E1.
void PutU16(std::string& out, uint16_t v) {
    out += static_cast<char>(v >> 8);
    out += static_cast<char>(v & 0xFF);
}
void PutU32(std::string& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out += static_cast<char>((v >> shift) & 0xFF);
}
void PutU64(std::string& out, uint64_t v) {
    for (int shift = 56; shift >= 0; shift -= 8)
        out += static_cast<char>((v >> shift) & 0xFF);
}
// Does no bounds check: the caller must know that 4 bytes exist from `at`. The cast to uint8_t
// keeps bytes of 0x80 and above from being sign-extended into the higher bits.
uint32_t GetU32(std::string_view s, size_t at) {
    uint32_t v = 0;
    for (size_t i = 0; i < 4; ++i)
        v = (v << 8) | static_cast<uint8_t>(s[at + i]);
    return v;
}
uint64_t GetU64(std::string_view s, size_t at) {
    return (static_cast<uint64_t>(GetU32(s, at)) << 32) | GetU32(s, at + 4);
}

// Escapes raw bytes, not text, since hashes and peer ids may hold any value: 0x1F becomes %1F,
// while 0x41 stays A.
void PercentEncode(std::string& out, std::string_view bytes) {
    static const char kHex[] = "0123456789ABCDEF";
    for (unsigned char c : bytes) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
            c == '.' || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
}

// Clamping happens in 64 bits before the cast, so a huge or negative interval from a tracker
// cannot wrap.
int32_t ClampInterval(int64_t seconds) {
    return static_cast<int32_t>(std::clamp<int64_t>(seconds, kMinAnnounceInterval, kMaxAnnounceInterval));
}

// "a.b.c.d" only: host names in a peer list would need a lookup we do not make.
std::optional<uint32_t> ParseDottedIpv4(std::string_view s) {
    uint32_t address = 0;
    int parts = 0;
    size_t i = 0;
    while (parts < 4) {
        size_t digits = 0;
        uint32_t part = 0;
        // At most three digits are read, so `part` stays below 1000. A fourth digit then fails the
        // dot check, or the end check after the last part.
        while (i < s.size() && s[i] >= '0' && s[i] <= '9' && digits < 3) {
            part = part * 10 + static_cast<uint32_t>(s[i] - '0');
            ++i;
            ++digits;
        }
        if (digits == 0 || part > 255)
            return std::nullopt;
        address = (address << 8) | part;
        if (++parts < 4) {
            if (i >= s.size() || s[i] != '.')
                return std::nullopt;
            ++i;
        }
    }
    return i == s.size() ? std::optional<uint32_t>(address) : std::nullopt;
}

void Keep(std::vector<BtPeer>& peers, const BtPeer& peer) {
    if (peer.port != 0 && peers.size() < kMaxPeersPerAnswer)
        peers.push_back(peer);
}

} // namespace

// The first octet is the high byte of `a` and lands in address[0], the same layout that
// ParseCompactPeers fills; Ipv4Of reverses it.
BtPeer MakeIpv4Peer(uint32_t a, uint16_t port) {
    BtPeer p;
    p.address[0] = static_cast<uint8_t>(a >> 24);
    p.address[1] = static_cast<uint8_t>(a >> 16);
    p.address[2] = static_cast<uint8_t>(a >> 8);
    p.address[3] = static_cast<uint8_t>(a);
    p.port = port;
    return p;
}

uint32_t Ipv4Of(const BtPeer& p) {
    return (uint32_t{p.address[0]} << 24) | (uint32_t{p.address[1]} << 16) | (uint32_t{p.address[2]} << 8) |
           p.address[3];
}

std::optional<std::vector<BtPeer>> ParseCompactPeers(std::string_view bytes, bool v6) {
    const size_t each = v6 ? 18 : 6;
    // A length that is no multiple of the entry size refuses the whole string; an empty one gives
    // an empty list.
    if (bytes.size() % each != 0)
        return std::nullopt;
    std::vector<BtPeer> peers;
    for (size_t at = 0; at < bytes.size(); at += each) {
        BtPeer p;
        p.v6 = v6;
        const size_t addressSize = each - 2;
        for (size_t i = 0; i < addressSize; ++i)
            p.address[i] = static_cast<uint8_t>(bytes[at + i]);
        p.port = static_cast<uint16_t>((static_cast<uint8_t>(bytes[at + addressSize]) << 8) |
                                       static_cast<uint8_t>(bytes[at + addressSize + 1]));
        Keep(peers, p);
    }
    return peers;
}

std::string CompactPeers(const std::vector<BtPeer>& peers) {
    std::string out;
    for (const BtPeer& p : peers) {
        // The 6-byte form has no room for an IPv6 address, so such peers are left out.
        if (p.v6)
            continue;
        out.append(reinterpret_cast<const char*>(p.address.data()), 4);
        PutU16(out, p.port);
    }
    return out;
}

std::string BuildHttpAnnounceUrl(std::string_view announceUrl, const AnnounceRequest& r) {
    std::string url(announceUrl);
    // An announce URL may already carry a query, such as a passkey, which has to be kept.
    url += url.find('?') == std::string::npos ? '?' : '&';
    url += "info_hash=";
    PercentEncode(url, r.infoHash);
    url += "&peer_id=";
    PercentEncode(url, r.peerId);
    url += "&port=" + std::to_string(r.port);
    url += "&uploaded=" + std::to_string(r.uploaded);
    url += "&downloaded=" + std::to_string(r.downloaded);
    url += "&left=" + std::to_string(r.left);
    url += "&compact=1&numwant=" + std::to_string(std::max(r.numWant, 0));
    url += "&key=" + std::to_string(r.key);
    // Indexed by the value of AnnounceEvent, which BuildUdpAnnounce also sends as a number, so the
    // order here must follow the enum.
    static const char* const kEvents[] = {"", "completed", "started", "stopped"};
    if (r.event != AnnounceEvent::None)
        url += std::string("&event=") + kEvents[static_cast<int>(r.event)];
    return url;
}

std::optional<AnnounceAnswer> ParseHttpAnnounce(std::string_view body) {
    auto root = parse_bencode(body);
    if (!root || root->type != BValue::Type::Dict)
        return std::nullopt;
    AnnounceAnswer a;
    // Checked before the interval, because a refusal need not carry one. An empty reason still
    // gets a text, so that `failure` is not left blank.
    if (const std::string* failure = root->Str("failure reason")) {
        a.failure = failure->empty() ? "refused" : *failure;
        return a;
    }
    if (const std::string* warning = root->Str("warning message"))
        a.warning = *warning;
    auto interval = root->Int("interval");
    // Without an interval the answer is refused, even if it lists peers.
    if (!interval)
        return std::nullopt;
    a.interval = ClampInterval(*interval);
    if (auto minInterval = root->Int("min interval"))
        a.minInterval = ClampInterval(*minInterval);
    if (auto complete = root->Int("complete"); complete && *complete >= 0)
        a.seeders = *complete;
    if (auto incomplete = root->Int("incomplete"); incomplete && *incomplete >= 0)
        a.leechers = *incomplete;
    if (const BValue* peers = root->Find("peers")) {
        // Trackers may send peers as one compact string or as a list of dictionaries, even when
        // compact=1 was asked for.
        if (peers->type == BValue::Type::Str) {
            auto compact = ParseCompactPeers(peers->s, false);
            if (!compact)
                return std::nullopt;
            a.peers = std::move(*compact);
        } else if (peers->type == BValue::Type::List) {
            for (const BValue& p : peers->list) {
                if (p.type != BValue::Type::Dict)
                    return std::nullopt;
                const std::string* ip = p.Str("ip");
                auto port = p.Int("port");
                // The range is checked on the wide integer before the cast to 16 bits, where 65537
                // would turn into port 1. Such an entry is skipped and the rest of the list is
                // still read.
                if (!ip || !port || *port <= 0 || *port > 65535)
                    continue;
                if (auto v4 = ParseDottedIpv4(*ip))
                    Keep(a.peers, MakeIpv4Peer(*v4, static_cast<uint16_t>(*port)));
            }
        } else {
            return std::nullopt;
        }
    }
    // A malformed peers6 is ignored, unlike a malformed peers string, so the IPv4 peers survive.
    // Keep counts both kinds against one cap.
    if (const std::string* peers6 = root->Str("peers6"))
        if (auto compact = ParseCompactPeers(*peers6, true))
            for (const BtPeer& p : *compact)
                Keep(a.peers, p);
    return a;
}

// Sixteen bytes: the protocol id, action 0 for connect, and the transaction id that the answer
// must repeat.
std::string BuildUdpConnect(uint32_t transactionId) {
    std::string out;
    PutU64(out, kUdpTrackerProtocolId);
    PutU32(out, 0);
    PutU32(out, transactionId);
    return out;
}

std::string BuildUdpAnnounce(uint64_t connectionId, uint32_t transactionId, const AnnounceRequest& r) {
    std::string out;
    PutU64(out, connectionId);
    PutU32(out, 1);
    PutU32(out, transactionId);
    // Cutting to 20 bytes and padding with zeros keeps every later field at its offset: the hash
    // fills bytes 16 to 35 and the peer id 36 to 55, for a packet of 98 bytes.
    out += r.infoHash.substr(0, 20);
    out.resize(36, '\0');
    out += r.peerId.substr(0, 20);
    out.resize(56, '\0');
    // The order here is downloaded, left, uploaded, which differs from that of the HTTP query.
    PutU64(out, static_cast<uint64_t>(r.downloaded));
    PutU64(out, static_cast<uint64_t>(r.left));
    PutU64(out, static_cast<uint64_t>(r.uploaded));
    PutU32(out, static_cast<uint32_t>(r.event));
    PutU32(out, 0); // our address: the one the packet comes from
    PutU32(out, r.key);
    // A negative count keeps its bit pattern, so -1 is sent as 0xFFFFFFFF, the protocol's default;
    // the HTTP form sends 0 instead.
    PutU32(out, static_cast<uint32_t>(r.numWant));
    PutU16(out, r.port);
    return out;
}

std::optional<UdpAnswer> ParseUdpAnswer(std::string_view d, uint32_t transactionId) {
    // Eight bytes cover the action and transaction id that each kind of answer starts with. An
    // answer to another request is dropped here.
    if (d.size() < 8 || GetU32(d, 4) != transactionId)
        return std::nullopt;
    UdpAnswer a;
    switch (GetU32(d, 0)) {
    case 0:
        if (d.size() < 16)
            return std::nullopt;
        a.kind = UdpAnswer::Kind::Connect;
        a.connectionId = GetU64(d, 8);
        return a;
    case 1: {
        if (d.size() < 20)
            return std::nullopt;
        a.kind = UdpAnswer::Kind::Announce;
        a.announce.interval = ClampInterval(GetU32(d, 8));
        a.announce.leechers = GetU32(d, 12);
        a.announce.seeders = GetU32(d, 16);
        // A trailing partial entry is cut off rather than refusing the whole answer.
        std::string_view peers = d.substr(20);
        // Cutting to a multiple of 6 means the parse cannot fail, so it is dereferenced unchecked.
        // Of 15 trailing bytes, 12 are used and give two entries.
        auto compact = ParseCompactPeers(peers.substr(0, peers.size() - peers.size() % 6), false);
        a.announce.peers = std::move(*compact);
        return a;
    }
    case 3:
        a.kind = UdpAnswer::Kind::Error;
        // The message runs from byte 8 to the end of the packet and may be empty.
        a.error = std::string(d.substr(8));
        if (a.error.empty())
            a.error = "refused";
        return a;
    default:
        return std::nullopt;
    }
}

} // namespace haul
