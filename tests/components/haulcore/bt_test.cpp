// Tables for the portable BitTorrent parts of the engine: seed files (sizes, hostile paths,
// hybrid and v2-only), tracker answers (HTTP and UDP), the peer wire messages, the piece picker
// and where a piece's bytes go on disk.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/text.h"
#include "components/haulcore/core/bt_bitfield.h"
#include "components/haulcore/core/bt_download.h"
#include "components/haulcore/core/bt_layout.h"
#include "components/haulcore/core/bt_peer.h"
#include "components/haulcore/core/bt_peer_list.h"
#include "components/haulcore/core/bt_picker.h"
#include "components/haulcore/core/bt_tracker.h"
#include "components/haulcore/core/bt_wire.h"
#include "components/haulcore/core/names.h"
#include "components/haulcore/core/torrent.h"

namespace {

using haul::TorrentError;

// Path elements are UTF-16 in the parsed torrent. Converting them lets the tables hold plain UTF-8
// strings.
std::string U8(const std::u16string& s) {
    return om::utf16_to_utf8(s);
}

// A small bencoder for fixtures: dictionaries come out with sorted keys.
std::string S(const std::string& s) {
    // The prefix counts bytes, so S("top") gives "3:top" and binary data with zero bytes needs no
    // escaping.
    return std::to_string(s.size()) + ":" + s;
}
// I(900) gives "i900e". Negative values pass through unchanged, which the tables use for bad
// sizes.
std::string I(int64_t v) {
    return "i" + std::to_string(v) + "e";
}
// Items must be encoded already, as they are joined without a change. The same holds for the
// values given to D.
std::string L(const std::vector<std::string>& items) {
    std::string out = "l";
    for (const auto& i : items)
        out += i;
    return out + "e";
}
// The map's order gives the sorted keys that bencoding asks for. Keys are plain text here and are
// encoded on the way out.
std::string D(const std::map<std::string, std::string>& members) {
    std::string out = "d";
    for (const auto& [k, v] : members)
        out += S(k) + v;
    return out + "e";
}
// Twenty bytes for each piece, the size of a SHA-1. The parser can check just their number, so the
// filler need not match any content.
std::string Hashes(int64_t pieces) {
    return S(std::string(static_cast<size_t>(pieces) * 20, 'h'));
}
// The path elements are given as plain strings and each becomes a bencoded string. An attribute of
// "p" marks a pad file and "l" a link; an empty one leaves the key out.
std::string FileEntry(int64_t length, const std::vector<std::string>& path, const std::string& attr = "") {
    std::map<std::string, std::string> m{{"length", I(length)}, {"path", L([&] {
                                                                     std::vector<std::string> v;
                                                                     for (const auto& p : path)
                                                                         v.push_back(S(p));
                                                                     return v;
                                                                 }())}};
    if (!attr.empty())
        m["attr"] = S(attr);
    return D(m);
}
// The number of hashes is given apart from the sizes, so a test can make them disagree. The four
// standard info keys replace any the caller put in extraInfo, whereas an announce given in
// extraRoot is kept.
std::string MultiTorrent(const std::vector<std::string>& files, int64_t pieceLength, int64_t pieces,
                         std::map<std::string, std::string> extraInfo = {},
                         std::map<std::string, std::string> extraRoot = {}) {
    extraInfo["files"] = L(files);
    extraInfo["name"] = S("top");
    extraInfo["piece length"] = I(pieceLength);
    extraInfo["pieces"] = Hashes(pieces);
    extraRoot["info"] = D(extraInfo);
    if (!extraRoot.count("announce"))
        extraRoot["announce"] = S("http://127.0.0.1:1/announce");
    return D(extraRoot);
}

TEST(BtMetainfo, SizesPiecesAndVersions) {
    // The v2 form of one file: the empty key below the name holds its length and a 32-byte root.
    // The hybrid and the v2-only rows share it.
    const std::string fileTree =
        D({{"a", D({{"", D({{"length", I(5)}, {"pieces root", S(std::string(32, 'r'))}})}})}});
    struct Case {
        const char* what;
        std::string bytes;
        TorrentError error;
    };
    // Where sizes are right, the row isolates another rule. For the negative file, -1 + 7 = 6
    // bytes do fit 2 pieces of 4, so the total alone would not reveal it; the link row's 3 + 1
    // bytes fit its single piece in the same way. Rows 0 and 7 are used again by index below, so a
    // new row belongs after them.
    const Case cases[] = {
        {"files across piece boundaries", MultiTorrent({FileEntry(10, {"a"}), FileEntry(7, {"b"})}, 4, 5),
         TorrentError::None},
        {"too few hashes", MultiTorrent({FileEntry(10, {"a"}), FileEntry(7, {"b"})}, 4, 4),
         TorrentError::BadSizes},
        {"too many hashes", MultiTorrent({FileEntry(10, {"a"}), FileEntry(7, {"b"})}, 4, 6),
         TorrentError::BadSizes},
        {"piece length over the bound", MultiTorrent({FileEntry(1, {"a"})}, int64_t{1} << 40, 1),
         TorrentError::BadSizes},
        {"negative file", MultiTorrent({FileEntry(-1, {"a"}), FileEntry(7, {"b"})}, 4, 2),
         TorrentError::BadSizes},
        {"sizes overflow", MultiTorrent({FileEntry(INT64_MAX, {"a"}), FileEntry(7, {"b"})}, 4, 1),
         TorrentError::BadSizes},
        {"link entry with bytes", MultiTorrent({FileEntry(3, {"a"}, "l"), FileEntry(1, {"b"})}, 4, 1),
         TorrentError::BadSizes},
        {"hybrid",
         MultiTorrent({FileEntry(5, {"a"})}, 16384, 1, {{"meta version", I(2)}, {"file tree", fileTree}}),
         TorrentError::None},
        {"v2 only",
         D({{"info", D({{"meta version", I(2)},
                        {"file tree", fileTree},
                        {"name", S("x")},
                        {"piece length", I(16384)}})}}),
         TorrentError::V2Only},
        {"path too deep", MultiTorrent({FileEntry(1, std::vector<std::string>(33, "d"))}, 4, 1),
         TorrentError::BadPath},
        {"path too long",
         MultiTorrent({FileEntry(1, std::vector<std::string>(6, std::string(200, 'n')))}, 4, 1),
         TorrentError::BadPath},
        {"file where another file has its folder",
         MultiTorrent({FileEntry(1, {"x"}), FileEntry(1, {"X", "y"})}, 4, 1), TorrentError::BadPath},
        {"not a dictionary", "l1:ae", TorrentError::Malformed},
    };
    for (const Case& c : cases) {
        // Starts with an error value, so a good torrent passes only if the parser really sets
        // None.
        TorrentError error = TorrentError::Malformed;
        auto t = haul::parse_torrent(c.bytes, &error);
        EXPECT_EQ(error, c.error) << c.what;
        EXPECT_EQ(t.has_value(), c.error == TorrentError::None) << c.what;
    }

    auto t = haul::parse_torrent(cases[0].bytes);
    ASSERT_TRUE(t);
    // 10 + 7 = 17 bytes in pieces of 4 need 5 pieces: four full ones and a last one of 1 byte.
    EXPECT_EQ(t->pieceCount, 5);
    EXPECT_EQ(t->PieceSize(0), 4);
    EXPECT_EQ(t->PieceSize(4), 1) << "the last piece holds what is left";
    EXPECT_EQ(t->files[1].offset, 10);
    EXPECT_FALSE(t->hybrid);
    auto hybrid = haul::parse_torrent(cases[7].bytes);
    ASSERT_TRUE(hybrid);
    EXPECT_TRUE(hybrid->hybrid);
    // The info hash is computed over these bytes, so they have to be the dictionary exactly as it
    // stood in the file, from its opening 'd'.
    EXPECT_NE(hybrid->infoBytes.find("4:name3:top"), std::string::npos) << "the info dictionary's raw bytes";
    EXPECT_EQ(hybrid->infoBytes.front(), 'd');
}

TEST(BtMetainfo, HostilePathsStayInsideTheFolder) {
    struct Case {
        std::vector<std::string> path;
        std::vector<std::string> expected;
    };
    // Elements that are empty, "." or ".." are dropped. Separators and colons inside an element
    // turn into underscores, so one element stays one name: "a\..\..\b" becomes "a_.._.._b".
    // Device names get a leading underscore, with or without an extension, and trailing dots and
    // spaces are cut.
    const Case cases[] = {
        {{"..", "..", "evil.exe"}, {"evil.exe"}},
        {{"a\\..\\..\\b"}, {"a_.._.._b"}},
        {{"C:", "Windows", "x.dll"}, {"C_", "Windows", "x.dll"}},
        {{"\\\\server\\share", "f"}, {"__server_share", "f"}},
        {{"CON", "nul.txt", "f"}, {"_CON", "_nul.txt", "f"}},
        {{"file.txt:stream"}, {"file.txt_stream"}},
        {{"trailing. . ", "x"}, {"trailing", "x"}},
        {{"", ".", "sub", "f"}, {"sub", "f"}},
        {{"/etc/passwd"}, {"_etc_passwd"}},
    };
    for (const Case& c : cases) {
        // One byte in one piece of 4 keeps the sizes valid, so the path is the only thing under
        // test.
        auto t = haul::parse_torrent(MultiTorrent({FileEntry(1, c.path)}, 4, 1));
        ASSERT_TRUE(t) << c.path.back();
        std::vector<std::string> got;
        for (const auto& e : t->files[0].path)
            got.push_back(U8(e));
        EXPECT_EQ(got, c.expected) << c.path.back();
    }
    // An over-long name is shortened, keeping its extension.
    auto longName = haul::parse_torrent(MultiTorrent({FileEntry(1, {std::string(300, 'n') + ".iso"})}, 4, 1));
    ASSERT_TRUE(longName);
    EXPECT_LE(longName->files[0].path[0].size(), haul::kMaxNameLength);
    EXPECT_TRUE(longName->files[0].path[0].ends_with(u".iso"));
    // Names that Windows would take for one file are kept apart; pad and link entries claim nothing.
    auto twins = haul::parse_torrent(MultiTorrent(
        {FileEntry(1, {"d", "A.txt"}), FileEntry(1, {"D", "a.txt"}), FileEntry(1, {"d", "a.TXT"}),
         FileEntry(0, {"d", "a.txt"}, "p"), FileEntry(0, {"ln"}, "l")},
        4, 1));
    ASSERT_TRUE(twins);
    EXPECT_EQ(U8(twins->files[1].path.back()), "a (1).txt");
    EXPECT_EQ(U8(twins->files[2].path.back()), "a (2).TXT");
    EXPECT_TRUE(twins->files[3].padding);
    EXPECT_TRUE(twins->files[4].padding) << "a link entry is never created";
    // Thousands of twins are refused rather than renamed one by one.
    std::vector<std::string> many(200, FileEntry(1, {"the same name of a file.bin"}));
    TorrentError error{};
    EXPECT_FALSE(haul::parse_torrent(MultiTorrent(many, 1024, 1), &error));
    EXPECT_EQ(error, TorrentError::BadPath);
}

TEST(BtMetainfo, TrackersAndPrivate) {
    // The list takes precedence over the single announce address. Tiers keep their order; the
    // entry with a file scheme, the empty tier and the item that is no list are left out.
    auto t = haul::parse_torrent(MultiTorrent(
        {FileEntry(1, {"a"})}, 4, 1, {{"private", I(1)}},
        {{"announce", S("http://ignored/")},
         {"announce-list", L({L({S("http://dead.invalid/announce"), S("file:///etc/passwd")}),
                              L({S("udp://127.0.0.2:6969"), S("https://t/a")}), L({}), I(3)})}}));
    ASSERT_TRUE(t);
    EXPECT_TRUE(t->isPrivate);
    EXPECT_EQ(t->trackerTiers,
              (std::vector<std::vector<std::string>>{{"http://dead.invalid/announce"},
                                                     {"udp://127.0.0.2:6969", "https://t/a"}}));
    auto plain = haul::parse_torrent(MultiTorrent({FileEntry(1, {"a"})}, 4, 1));
    ASSERT_TRUE(plain);
    EXPECT_FALSE(plain->isPrivate);
    // Without a list the single announce address forms one tier of its own. It is the default that
    // MultiTorrent puts in.
    EXPECT_EQ(plain->trackerTiers, (std::vector<std::vector<std::string>>{{"http://127.0.0.1:1/announce"}}));
}

// One peer in the trackers' compact form, 4 address bytes and 2 port bytes in network order.
// Joining several results gives a longer list.
std::string Compact(uint32_t ip, uint16_t port) {
    return haul::CompactPeers({haul::MakeIpv4Peer(ip, port)});
}

TEST(BtTracker, HttpAnswers) {
    const std::string p1 = Compact(0x7F000002, 6881), p2 = Compact(0x7F000003, 51413),
                      zero = Compact(0x7F000004, 0);
    struct Case {
        const char* what;
        std::string body;
        bool ok;
        std::string failure;
        int32_t interval;
        std::vector<uint32_t> peers;
    };
    // Peers that cannot be used, with port 0, a host name or an invalid address, are skipped while
    // the rest of the answer stands. A missing interval or a list of the wrong shape rejects the
    // whole answer. Intervals are pulled into the allowed range: 10 rises to the minimum and 2^40
    // falls to the maximum.
    const Case cases[] = {
        {"compact",
         D({{"interval", I(900)}, {"peers", S(p1 + p2 + zero)}}),
         true,
         "",
         900,
         {0x7F000002, 0x7F000003}},
        {"peer dictionaries",
         D({{"interval", I(10)},
            {"peers",
             L({D({{"ip", S("127.0.0.5")}, {"port", I(80)}}), D({{"ip", S("host.example")}, {"port", I(1)}}),
                D({{"ip", S("127.0.0.256")}, {"port", I(1)}}),
                D({{"ip", S("127.0.0.6")}, {"port", I(0)}})})}}),
         true,
         "",
         haul::kMinAnnounceInterval,
         {0x7F000005}},
        {"refused", D({{"failure reason", S("not whitelisted")}}), true, "not whitelisted", 1800, {}},
        {"interval clamped",
         D({{"interval", I(int64_t{1} << 40)}, {"peers", S("")}}),
         true,
         "",
         haul::kMaxAnnounceInterval,
         {}},
        {"no interval", D({{"peers", S(p1)}}), false, "", 0, {}},
        {"compact of a wrong size", D({{"interval", I(60)}, {"peers", S(p1 + "x")}}), false, "", 0, {}},
        {"peers of a wrong kind", D({{"interval", I(60)}, {"peers", I(1)}}), false, "", 0, {}},
        {"html", "<html>502</html>", false, "", 0, {}},
    };
    for (const Case& c : cases) {
        auto a = haul::ParseHttpAnnounce(c.body);
        ASSERT_EQ(a.has_value(), c.ok) << c.what;
        if (!a)
            continue;
        EXPECT_EQ(a->failure, c.failure) << c.what;
        // For a refusal just the reason is compared; the interval and peers of such a row are not
        // looked at.
        if (!c.failure.empty())
            continue;
        EXPECT_EQ(a->interval, c.interval) << c.what;
        std::vector<uint32_t> got;
        for (const auto& p : a->peers)
            got.push_back(haul::Ipv4Of(p));
        EXPECT_EQ(got, c.peers) << c.what;
    }
    // An IPv6 entry is 16 address bytes and 2 port bytes, here 0x1AE1 = 6881. Its peers come after
    // those of the IPv4 list, so it is found at index 1.
    std::string six(16, '\0');
    six[15] = 1;
    six += std::string("\x1a\xe1", 2);
    auto v6 = haul::ParseHttpAnnounce(D({{"interval", I(60)}, {"peers", S(p1)}, {"peers6", S(six)}}));
    ASSERT_TRUE(v6);
    ASSERT_EQ(v6->peers.size(), 2u);
    EXPECT_TRUE(v6->peers[1].v6);
    EXPECT_EQ(v6->peers[1].port, 6881);
}

TEST(BtTracker, HttpAnnounceUrl) {
    haul::AnnounceRequest r;
    // The length is passed because the literal begins with a zero byte, which would otherwise end
    // it at once. Eight awkward bytes and twelve letters make the 20 of a hash.
    r.infoHash = std::string("\x00\xff ab&=%", 8) + std::string(12, 'z');
    r.peerId = "-PD0100-abcdefghijkl";
    r.port = 6881;
    r.left = 12345;
    r.event = haul::AnnounceEvent::Started;
    const std::string url = haul::BuildHttpAnnounceUrl("http://127.0.0.1:8/announce", r);
    // The hash is escaped byte by byte: letters stay as they are, while zero, 0xFF, the space and
    // the characters with a meaning in a query become %XX.
    EXPECT_EQ(url.rfind("http://127.0.0.1:8/announce?info_hash=%00%FF%20ab%26%3D%25zzzz", 0), 0u) << url;
    for (const char* part :
         {"&peer_id=-PD0100-abcdefghijkl", "&port=6881", "&left=12345", "&compact=1", "&event=started"})
        EXPECT_NE(url.find(part), std::string::npos) << part;
    r.event = haul::AnnounceEvent::None;
    // An address that already has a query, such as a passkey, is continued with '&' instead of a
    // second '?'. An announce without an event leaves the parameter out.
    const std::string again = haul::BuildHttpAnnounceUrl("http://t/a?passkey=k", r);
    EXPECT_EQ(again.rfind("http://t/a?passkey=k&info_hash=", 0), 0u);
    EXPECT_EQ(again.find("event="), std::string::npos);
}

// Four bytes, most significant first, as both the UDP tracker packets and the peer messages use
// them.
std::string Be32(uint32_t v) {
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
            static_cast<char>(v)};
}

TEST(BtTracker, UdpPackets) {
    const std::string connect = haul::BuildUdpConnect(0xA1B2C3D4);
    // A fixed 8-byte value opens the packet, followed by action 0 and our transaction number, 16
    // bytes in all.
    EXPECT_EQ(connect, std::string("\x00\x00\x04\x17\x27\x10\x19\x80", 8) + Be32(0) + Be32(0xA1B2C3D4));

    haul::AnnounceRequest r;
    r.infoHash = std::string(20, 'i');
    r.peerId = std::string(20, 'p');
    r.port = 0x1AE1;
    r.left = 7;
    r.event = haul::AnnounceEvent::Stopped;
    r.numWant = -1;
    const std::string announce = haul::BuildUdpAnnounce(0x0102030405060708, 9, r);
    // The fields sit at fixed offsets: connection id at 0, action at 8, transaction at 12, hash at
    // 16, peer id at 36, bytes left at 64, event at 80, number wanted at 92 and port at 96. The
    // port's two bytes end the packet at 98.
    ASSERT_EQ(announce.size(), 98u);
    EXPECT_EQ(announce.substr(0, 16), std::string("\x01\x02\x03\x04\x05\x06\x07\x08", 8) + Be32(1) + Be32(9));
    EXPECT_EQ(announce.substr(16, 20), r.infoHash);
    EXPECT_EQ(announce.substr(64, 8), std::string(7, '\0') + "\x07") << "left";
    EXPECT_EQ(announce.substr(80, 4), Be32(3)) << "stopped";
    // A count of -1 is sent as its 32-bit two's complement pattern, all bits set.
    EXPECT_EQ(announce.substr(92, 4), Be32(0xFFFFFFFF)) << "as many as the tracker likes";
    EXPECT_EQ(announce.substr(96), "\x1a\xe1");

    struct Case {
        const char* what;
        std::string datagram;
        bool ok;
        haul::UdpAnswer::Kind kind;
    };
    const std::string peers = Compact(0x7F000002, 1) + Compact(0x7F000003, 2);
    // The announce row carries two 6-byte peers and three stray bytes. Each row is parsed as the
    // answer to transaction 9, so a well-formed answer to 8 is refused. Rows 0 to 2 are read again
    // by index after the loop.
    const Case cases[] = {
        {"connect", Be32(0) + Be32(9) + std::string("\x11\x22\x33\x44\x55\x66\x77\x88", 8), true,
         haul::UdpAnswer::Kind::Connect},
        {"announce", Be32(1) + Be32(9) + Be32(120) + Be32(1) + Be32(2) + peers + "xyz", true,
         haul::UdpAnswer::Kind::Announce},
        {"error", Be32(3) + Be32(9) + "unregistered torrent", true, haul::UdpAnswer::Kind::Error},
        {"another transaction", Be32(0) + Be32(8) + std::string(8, 'c'), false, {}},
        {"short connect", Be32(0) + Be32(9) + "abc", false, {}},
        {"short announce", Be32(1) + Be32(9) + Be32(120), false, {}},
        {"unknown action", Be32(7) + Be32(9) + std::string(8, 'c'), false, {}},
        {"too short for a header", "abc", false, {}},
    };
    for (const Case& c : cases) {
        auto a = haul::ParseUdpAnswer(c.datagram, 9);
        ASSERT_EQ(a.has_value(), c.ok) << c.what;
        if (a)
            EXPECT_EQ(a->kind, c.kind) << c.what;
    }
    // Safe to dereference, because the loop has already asserted that this row parses.
    EXPECT_EQ(haul::ParseUdpAnswer(cases[0].datagram, 9)->connectionId, 0x1122334455667788u);
    auto announced = haul::ParseUdpAnswer(cases[1].datagram, 9);
    EXPECT_EQ(announced->announce.interval, 120);
    EXPECT_EQ(announced->announce.seeders, 2);
    ASSERT_EQ(announced->announce.peers.size(), 2u) << "a partial entry at the end is cut off";
    EXPECT_EQ(announced->announce.peers[1].port, 2);
    EXPECT_EQ(haul::ParseUdpAnswer(cases[2].datagram, 9)->error, "unregistered torrent");
}

TEST(BtWire, Handshake) {
    const std::string hash(20, 'H'), id = "-PD0100-000000000001";
    const std::string h = haul::BuildHandshake(hash, id, true, true);
    ASSERT_EQ(h.size(), haul::kHandshakeSize);
    // The literal is split because 'B' is a hex digit: written as one, the escape would swallow it
    // and give a different character.
    EXPECT_EQ(h.substr(0, 20), "\x13"
                               "BitTorrent protocol");
    auto parsed = haul::ParseHandshake(h);
    ASSERT_TRUE(parsed);
    EXPECT_TRUE(parsed->Extended());
    EXPECT_TRUE(parsed->Fast());
    EXPECT_EQ(parsed->infoHash, hash);
    EXPECT_EQ(parsed->peerId, id);
    auto plain = haul::ParseHandshake(haul::BuildHandshake(hash, id, false, false));
    ASSERT_TRUE(plain);
    EXPECT_FALSE(plain->Extended() || plain->Fast());
    std::string other = h;
    // Index 0 is the length byte, so this changes a letter inside the protocol name. The second
    // case is one byte short of the 68 a handshake takes.
    other[5] = 'X';
    EXPECT_FALSE(haul::ParseHandshake(other));
    EXPECT_FALSE(haul::ParseHandshake(h.substr(0, 67)));
}

TEST(BtWire, MessageTable) {
    using Status = haul::WireParse::Status;
    using haul::MsgId;
    const uint32_t max = haul::MaxWireMessage(1000);
    // Builds a message of any id and body, for those the Wire functions do not make. The length
    // prefix counts the id byte and the body but not its own four bytes.
    auto raw = [](uint8_t id, const std::string& body) {
        return Be32(static_cast<uint32_t>(body.size() + 1)) + char(id) + body;
    };
    struct Case {
        const char* what;
        std::string bytes;
        Status status;
        size_t consumed;
    };
    // The consumed size is 4 for the prefix plus the stated length: a request is 4 + 1 + 12 = 17,
    // and the piece with "abc" is 4 + 1 + 8 + 3 = 16. An unknown id is still consumed in full, so
    // the stream stays in step. A length over the bound is bad at once, without waiting for the
    // body. Several rows are looked up by index below.
    const Case cases[] = {
        {"keep-alive", Be32(0), Status::Ok, 4},
        {"choke", haul::WireSimple(MsgId::Choke), Status::Ok, 5},
        {"have all", haul::WireSimple(MsgId::HaveAll), Status::Ok, 5},
        {"have", haul::WireHave(77), Status::Ok, 9},
        {"request", haul::WireRequest(MsgId::Request, 1, 16384, 16384), Status::Ok, 17},
        {"reject", haul::WireRequest(MsgId::Reject, 1, 0, 16384), Status::Ok, 17},
        {"piece", haul::WirePieceHeader(2, 0, 3) + "abc", Status::Ok, 16},
        {"bitfield", haul::WireBitfield("\xff\x80"), Status::Ok, 7},
        {"port", raw(9, "\x1a\xe1"), Status::Ok, 7},
        {"extended", haul::WireExtended(1, "de"), Status::Ok, 8},
        {"unknown id skipped", raw(99, "whatever"), Status::Ok, 13},
        {"two messages: the first", haul::WireHave(1) + haul::WireHave(2), Status::Ok, 9},
        {"length only", Be32(5), Status::NeedMore, 0},
        {"half a request", haul::WireRequest(MsgId::Request, 1, 0, 1).substr(0, 10), Status::NeedMore, 0},
        {"three bytes", "\0\0\0", Status::NeedMore, 0},
        {"over the bound", Be32(max + 1), Status::Bad, 0},
        {"choke with a body", raw(0, "x"), Status::Bad, 0},
        {"short have", raw(4, "abc"), Status::Bad, 0},
        {"long request", raw(6, std::string(13, 'r')), Status::Bad, 0},
        {"piece without header", raw(7, "1234567"), Status::Bad, 0},
        {"port of three bytes", raw(9, "abc"), Status::Bad, 0},
        {"empty extended", raw(20, ""), Status::Bad, 0},
    };
    for (const Case& c : cases) {
        auto r = haul::ParseWireMessage(c.bytes, max);
        EXPECT_EQ(r.status, c.status) << c.what;
        if (c.status == Status::Ok)
            EXPECT_EQ(r.consumed, c.consumed) << c.what;
    }
    auto request = haul::ParseWireMessage(cases[4].bytes, max).message;
    EXPECT_EQ(request.id, MsgId::Request);
    EXPECT_EQ(request.index, 1u);
    EXPECT_EQ(request.begin, 16384u);
    EXPECT_EQ(request.length, 16384u);
    auto piece = haul::ParseWireMessage(cases[6].bytes, max).message;
    EXPECT_EQ(piece.index, 2u);
    EXPECT_EQ(piece.payload, "abc");
    EXPECT_EQ(haul::ParseWireMessage(cases[8].bytes, max).message.port, 6881);
    auto extended = haul::ParseWireMessage(cases[9].bytes, max).message;
    EXPECT_EQ(extended.extendedId, 1);
    EXPECT_EQ(extended.payload, "de");
    EXPECT_FALSE(haul::ParseWireMessage(cases[10].bytes, max).message.known);
    EXPECT_TRUE(haul::ParseWireMessage(Be32(0), max).message.keepAlive);
    EXPECT_GE(max, 9 + haul::kBlockSize) << "a whole block fits";
    // 2^24 pieces need 2^24 / 8 = 2^21 bytes of bitfield, and one more byte for the id.
    EXPECT_GE(haul::MaxWireMessage(int64_t{1} << 24), 1 + (1u << 21)) << "a bitfield of many pieces fits";
}

TEST(BtWire, ExtensionHandshakeAndPex) {
    const std::string ours = haul::BuildExtensionHandshake(6881, 250, "Pelidrop 1.0");
    auto parsed = haul::ParseExtensionHandshake(ours);
    ASSERT_TRUE(parsed) << ours;
    EXPECT_EQ(parsed->pexId, haul::kOurPexId);
    EXPECT_EQ(parsed->listenPort, 6881);
    EXPECT_EQ(parsed->requestQueue, 250);
    EXPECT_EQ(parsed->client, "Pelidrop 1.0");
    // Each number is outside its field's range: 300 does not fit a byte, 70000 does not fit a port
    // and -5 is no queue length. They read as 0 and the handshake is still accepted.
    auto theirs = haul::ParseExtensionHandshake(
        D({{"m", D({{"ut_pex", I(300)}, {"ut_metadata", I(2)}})}, {"p", I(70000)}, {"reqq", I(-5)}}));
    ASSERT_TRUE(theirs);
    EXPECT_EQ(theirs->pexId, 0) << "an id that does not fit a byte";
    EXPECT_EQ(theirs->listenPort, 0);
    EXPECT_EQ(theirs->requestQueue, 0);
    EXPECT_FALSE(haul::ParseExtensionHandshake("l1:ae"));

    haul::PexMessage pex;
    // Sixty peers are more than one message may carry. The first ones are kept in order, which the
    // comparison of entry 3 checks.
    for (uint32_t i = 0; i < 60; ++i)
        pex.added.push_back(haul::MakeIpv4Peer(0x7F000010 + i, 6881));
    pex.dropped.push_back(haul::MakeIpv4Peer(0x7F000002, 1));
    auto back = haul::ParsePex(haul::BuildPex(pex));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->added.size(), haul::kMaxPexPeers) << "a message carries a bounded number of peers";
    EXPECT_EQ(back->added[3], pex.added[3]);
    EXPECT_EQ(back->dropped, pex.dropped);
    // Five bytes are not a whole number of 6-byte entries. A dictionary without any of the keys is
    // valid and simply brings no news.
    EXPECT_FALSE(haul::ParsePex(D({{"added", S("12345")}})));
    EXPECT_TRUE(haul::ParsePex(D({})));
}

TEST(BtBitfield, WireForm) {
    // Eleven pieces take two bytes, highest bit first: 0xFF for the first eight and the top three
    // bits of 0xE0 for the rest. The five bits left over have to be zero, so 0xF0 is refused.
    EXPECT_TRUE(haul::Bitfield::FromWire("\xff\xe0", 11));
    EXPECT_FALSE(haul::Bitfield::FromWire("\xff\xf0", 11)) << "a spare bit set";
    EXPECT_FALSE(haul::Bitfield::FromWire("\xff", 11)) << "too short";
    EXPECT_FALSE(haul::Bitfield::FromWire("\xff\x00\x00", 11)) << "too long";
    haul::Bitfield b(11);
    b.SetAll();
    EXPECT_EQ(b.Wire(), "\xff\xe0");
    EXPECT_TRUE(b.All());
    b.Set(3, false);
    EXPECT_FALSE(b.Get(3));
    // Index 11 is just past the end and reads as not set.
    EXPECT_FALSE(b.Get(11));
    EXPECT_EQ(b.Ones(), 10);
}

// Pieces not listed stay unset. The count has to match the picker's, and each listed index must
// lie below it.
haul::Bitfield HasPieces(int64_t count, const std::vector<int64_t>& pieces) {
    haul::Bitfield b(count);
    for (int64_t p : pieces)
        b.Set(p);
    return b;
}

TEST(BtPicker, RarestFirstBlocksAndShortLastPiece) {
    // Four pieces of two blocks, the last one of 100 bytes; piece 2 is not wanted.
    const int64_t pieceLength = 2 * haul::kBlockSize;
    // The third argument is the total size, which is how the last piece gets its 100 bytes. The
    // flags say which pieces are wanted, and the empty bitfield says that none is held yet.
    haul::PiecePicker picker(4, pieceLength, 3 * pieceLength + 100, {true, true, false, true},
                             haul::Bitfield(4));
    // The three peers make piece 0 held three times, piece 1 once and pieces 2 and 3 twice. That
    // gives the order 1, 3, 0 among the wanted pieces.
    picker.AddPeer(HasPieces(4, {0, 1, 2, 3}));
    picker.AddPeer(HasPieces(4, {0, 2}));
    picker.AddPeer(HasPieces(4, {0, 3}));
    const auto all = HasPieces(4, {0, 1, 2, 3});
    auto first = picker.Pick(all, 2, nullptr);
    EXPECT_EQ(first,
              (std::vector<haul::BtBlock>{{1, 0, haul::kBlockSize}, {1, haul::kBlockSize, haul::kBlockSize}}))
        << "piece 1 is held by one peer only";
    // The same peer again: end-game must not hand it the blocks it was asked for already.
    auto next = picker.Pick(all, 10, [&](const haul::BtBlock& x) {
        return std::find(first.begin(), first.end(), x) != first.end();
    });
    EXPECT_EQ(next, (std::vector<haul::BtBlock>{
                        {3, 0, 100}, {0, 0, haul::kBlockSize}, {0, haul::kBlockSize, haul::kBlockSize}}))
        << "then by rarity: the short last piece, then piece 0; never the unwanted piece 2";
    // Every block still needed has now been asked of someone, which is the condition for end-game.
    EXPECT_TRUE(picker.InEndGame());

    // A piece already begun comes before rarer new ones.
    haul::PiecePicker begun(3, pieceLength, 3 * pieceLength, {true, true, true}, haul::Bitfield(3));
    // Piece 2 counts one holder and pieces 0 and 1 two, so piece 2 is begun first. Its second
    // block follows before any other piece is opened.
    begun.AddPeer(HasPieces(3, {0, 1, 2}));
    begun.AddPeer(HasPieces(3, {0, 1}));
    ASSERT_EQ(begun.Pick(HasPieces(3, {0, 1, 2}), 1, nullptr),
              (std::vector<haul::BtBlock>{{2, 0, haul::kBlockSize}}));
    EXPECT_EQ(begun.Pick(HasPieces(3, {0, 1, 2}), 1, nullptr),
              (std::vector<haul::BtBlock>{{2, haul::kBlockSize, haul::kBlockSize}}));
    EXPECT_TRUE(begun.Pick(haul::Bitfield(3), 5, nullptr).empty()) << "a peer with nothing gets nothing";
}

TEST(BtPicker, AbandonVerifyAndEndGame) {
    const int64_t pieceLength = 2 * haul::kBlockSize;
    // Piece 0 is held from the start, so four blocks are left to fetch, two in each of pieces 1
    // and 2.
    haul::Bitfield have(3);
    have.Set(0);
    haul::PiecePicker picker(3, pieceLength, 3 * pieceLength, {true, true, true}, have);
    const auto all = HasPieces(3, {0, 1, 2});
    picker.AddPeer(all);
    picker.AddPeer(all);
    auto a = picker.Pick(all, 1, nullptr);
    ASSERT_EQ(a, (std::vector<haul::BtBlock>{{1, 0, haul::kBlockSize}}))
        << "verified pieces are never asked for";
    // The peer choked us: its block goes to the next peer.
    picker.Abandon(a[0]);
    auto b = picker.Pick(all, 4, nullptr);
    ASSERT_EQ(b.size(), 4u);
    EXPECT_EQ(b[0], a[0]);
    EXPECT_TRUE(picker.InEndGame());
    // End-game: another peer gets the outstanding blocks, but never one it was asked for already.
    std::set<std::pair<int64_t, uint32_t>> mine{{1, 0}};
    auto dup = picker.Pick(all, 10, [&](const haul::BtBlock& x) {
        return mine.count({x.piece, x.begin}) > 0;
    });
    EXPECT_EQ(dup.size(), 3u);
    for (const auto& x : dup)
        EXPECT_FALSE(mine.count({x.piece, x.begin}));

    // Received returns true just when the last missing block of a piece arrives. The caller then
    // checks the hash and reports the result through Verified; until that call the piece does not
    // count as held.
    EXPECT_FALSE(picker.Received(b[0]));
    EXPECT_FALSE(picker.Received(b[0])) << "a block twice completes nothing";
    EXPECT_FALSE(picker.Received({1, 100, 10})) << "not a block we ask for";
    EXPECT_TRUE(picker.Received(b[1]));
    // A failed check clears both blocks of the piece, so they can be picked again as new. The
    // blocks of piece 2 are still outstanding, which is why both picks below belong to piece 1.
    picker.Verified(1, false);
    EXPECT_FALSE(picker.Have(1));
    auto again = picker.Pick(all, 2, nullptr);
    EXPECT_EQ(again.size(), 2u) << "a bad piece is asked for again: " << again.size();
    for (const auto& x : again)
        EXPECT_EQ(x.piece, 1);
    picker.Received(again[0]);
    ASSERT_TRUE(picker.Received(again[1]));
    picker.Verified(1, true);
    // b holds the blocks of piece 1 and then those of piece 2, so these two calls finish piece 2.
    EXPECT_FALSE(picker.Received(b[2]));
    EXPECT_TRUE(picker.Received(b[3]));
    picker.Verified(2, true);
    EXPECT_TRUE(picker.Complete());
    EXPECT_TRUE(picker.Pick(all, 10, nullptr).empty());
}

TEST(BtLayout, SelectionPartFileAndPadding) {
    // Piece length 8: a [0,10) b [10,14) pad [14,16) c [16,30) empty [30,30) d [30,33).
    auto t = haul::parse_torrent(
        MultiTorrent({FileEntry(10, {"a"}), FileEntry(4, {"b"}), FileEntry(2, {"pad"}, "p"),
                      FileEntry(14, {"c"}), FileEntry(0, {"empty"}), FileEntry(3, {"d"})},
                     8, 5));
    ASSERT_TRUE(t);
    struct Case {
        std::vector<bool> selected;
        std::vector<bool> wanted;
        int64_t partPieces;
    };
    // The part file has one slot of a whole piece for each wanted piece that also holds bytes of
    // an unselected file. With a and d selected, piece 1 also holds b and piece 3 also holds c, so
    // it takes 2 * 8 = 16 bytes. Padding does not count, and selecting only padding or an empty
    // file wants no piece.
    const Case cases[] = {
        {{true, true, true, true, true, true}, {true, true, true, true, true}, 0},
        {{false, true, false, false, false, false}, {false, true, false, false, false}, 1},
        {{false, false, false, true, false, false}, {false, false, true, true, false}, 1},
        {{true, false, false, false, false, true}, {true, true, false, true, true}, 2},
        {{false, false, true, false, true, false}, {false, false, false, false, false}, 0},
    };
    for (const Case& c : cases) {
        haul::PieceLayout layout(*t, c.selected);
        EXPECT_EQ(layout.Wanted(), c.wanted);
        EXPECT_EQ(layout.PartFileSize(), c.partPieces * 8);
        // Collects every part file byte used in this case, so that two spans sharing one show up
        // as a failed insert.
        std::set<int64_t> partOffsets;
        for (int64_t p = 0; p < t->pieceCount; ++p) {
            int64_t covered = 0;
            for (const auto& s : layout.Spans(p)) {
                // Spans have to follow each other without a gap or overlap and add up to the
                // piece's size, because the piece is cut up and put together from them in order.
                EXPECT_EQ(s.pieceOffset, covered);
                covered += s.length;
                const auto& file = t->files[s.file];
                if (file.padding)
                    EXPECT_EQ(s.target, haul::PieceSpan::Target::Zero);
                else if (layout.Selected(s.file))
                    EXPECT_EQ(s.target, haul::PieceSpan::Target::File);
                else
                    EXPECT_EQ(s.target, haul::PieceSpan::Target::PartFile)
                        << "an unselected file is never written";
                // Both sides are the same position in the torrent, counted once from the file's
                // start and once from the piece's.
                if (s.target == haul::PieceSpan::Target::File)
                    EXPECT_EQ(file.offset + s.offset, p * 8 + s.pieceOffset);
                // Slots exist for wanted pieces only, so part file spans of the other pieces are
                // not held to its size.
                if (s.target == haul::PieceSpan::Target::PartFile &&
                    layout.Wanted()[static_cast<size_t>(p)]) {
                    EXPECT_LE(s.offset + s.length, layout.PartFileSize());
                    for (int64_t i = 0; i < s.length; ++i)
                        EXPECT_TRUE(partOffsets.insert(s.offset + i).second) << "part file bytes overlap";
                }
            }
            EXPECT_EQ(covered, t->PieceSize(p));
        }
    }
    haul::PieceLayout onlyB(*t, cases[1].selected);
    // Piece 1 covers bytes 8 to 16: the last two of a, then the four of b, then two of padding.
    // They go to the part file, to b itself and nowhere.
    auto spans = onlyB.Spans(1);
    ASSERT_EQ(spans.size(), 3u);
    EXPECT_EQ(spans[0].file, 0u);
    EXPECT_EQ(spans[0].target, haul::PieceSpan::Target::PartFile);
    EXPECT_EQ(spans[0].length, 2);
    EXPECT_EQ(spans[1].offset, 0) << "b starts at its file's start";
    EXPECT_EQ(spans[2].target, haul::PieceSpan::Target::Zero);
    // Just the 4 bytes of b, although a whole piece has to be fetched to get them.
    EXPECT_EQ(onlyB.SelectedSize(), 4);
}

} // namespace

namespace {

// Stands in for the download behind a session and notes what the session hands over. Reads are
// answered with 'd' bytes of the length asked for, so a test can predict the exact piece message,
// and uploading is always allowed.
class RecordingHost : public haul::PeerSessionHost {
  public:
    void OnBlock(const haul::BtBlock& b, std::string_view) override { blocks.push_back(b); }
    std::string ReadBlock(const haul::BtBlock& b) override { return std::string(b.length, 'd'); }
    void OnPeers(const std::vector<haul::BtPeer>& p) override {
        peers.insert(peers.end(), p.begin(), p.end());
    }
    bool MayUpload() override { return true; }
    std::vector<haul::BtBlock> blocks;
    std::vector<haul::BtPeer> peers;
};

// The unnamed namespaces of one source file are the same namespace, so this refers to the helper
// defined further up and not to a second one.
std::string Be32(uint32_t v);

// A session with a peer that holds nothing; we hold every piece of four of one block each.
struct SessionRig {
    // The session expects a hash of twenty 'H', so passing another one plays a peer that wants a
    // different torrent. The handshake is fed at once, which leaves a matching session running
    // when the constructor returns.
    explicit SessionRig(bool peerFast = true, std::string hash = std::string(20, 'H')) {
        haul::Bitfield all(4);
        all.SetAll();
        picker = std::make_unique<haul::PiecePicker>(4, haul::kBlockSize, 4 * haul::kBlockSize,
                                                     std::vector<bool>(4, true), all);
        haul::PeerSessionOptions o;
        o.infoHash = std::string(20, 'H');
        o.peerId = std::string(20, 'U');
        // A low limit, so that the flood of five requests below goes past it.
        o.maxPeerRequests = 2;
        session =
            std::make_unique<haul::PeerSession>(o, 4, haul::kBlockSize, 4 * haul::kBlockSize, *picker, host);
        session->Feed(haul::BuildHandshake(hash, std::string(20, 'T'), true, peerFast));
    }
    // The session uses the picker and the host, so they are declared before it: members are
    // destroyed in reverse order and the session goes first. For the same reason a rig must not be
    // copied or moved.
    std::unique_ptr<haul::PiecePicker> picker;
    RecordingHost host;
    std::unique_ptr<haul::PeerSession> session;
};

TEST(BtSession, HostilePeersAreDropped) {
    using haul::MsgId;
    const std::string interested = haul::WireSimple(MsgId::Interested);
    struct Case {
        const char* what;
        bool peerFast;
        std::string bytes;
        bool open;
    };
    // Each row is fed to a new session after the handshake. Pieces run from 0 to 3 and are one
    // block long, so a full-size request starting at 1 overruns, and 4 does not exist. The
    // bitfield is one byte with four spare bits, of which 0x08 is the first. A piece nobody asked
    // for is ignored and does not end the session.
    const Case cases[] = {
        {"a request served", true, interested + haul::WireRequest(MsgId::Request, 3, 0, 16384), true},
        {"a request past the piece", true, interested + haul::WireRequest(MsgId::Request, 3, 1, 16384),
         false},
        {"a request of a piece that does not exist", true,
         interested + haul::WireRequest(MsgId::Request, 4, 0, 1), false},
        {"a request over a block", false, interested + haul::WireRequest(MsgId::Request, 0, 0, 32768), false},
        {"a have past the end", true, haul::WireHave(4), false},
        {"two bitfields", true, haul::WireBitfield("\x80") + haul::WireBitfield("\x80"), false},
        {"a spare bit set", true, haul::WireBitfield("\x08"), false},
        {"have all without the fast set", false, haul::WireSimple(MsgId::HaveAll), false},
        {"a reject without the fast set", false, haul::WireRequest(MsgId::Reject, 0, 0, 16384), false},
        {"a message over the bound", true, Be32(1u << 30), false},
        {"a piece never asked for is dropped", true, haul::WirePieceHeader(0, 0, 4) + "abcd", true},
        {"peer exchange before the extension handshake is read", true,
         haul::WireExtended(haul::kOurPexId, haul::BuildPex({{haul::MakeIpv4Peer(0x7F000009, 7)}, {}})),
         true},
    };
    for (const Case& c : cases) {
        SessionRig rig(c.peerFast);
        ASSERT_EQ(rig.session->GetState(), haul::PeerSession::State::Running) << c.what;
        rig.session->Feed(c.bytes);
        EXPECT_EQ(rig.session->GetState() != haul::PeerSession::State::Closed, c.open) << c.what;
    }
    SessionRig other(true, std::string(20, 'X'));
    EXPECT_EQ(other.session->GetState(), haul::PeerSession::State::Closed);
    EXPECT_EQ(other.session->CloseReason(), "another torrent");

    SessionRig served;
    // Drops our handshake and first messages, so the next output holds nothing but the answers.
    served.session->TakeOutput();
    served.session->Feed(interested + haul::WireRequest(MsgId::Request, 3, 0, 16384));
    const std::string out = served.session->TakeOutput();
    // The unchoke has to come before the data, because a peer may request only while it is not
    // choked.
    EXPECT_EQ(out, haul::WireSimple(MsgId::Unchoke) + haul::WirePieceHeader(3, 0, 16384) +
                       std::string(16384, 'd'));
    // A peer that asks faster than it reads is rejected once the send buffer is full.
    std::string flood;
    for (int i = 0; i < 5; ++i)
        flood += haul::WireRequest(MsgId::Request, 1, 0, 16384);
    served.session->Feed(flood);
    const std::string flooded = served.session->TakeOutput();
    EXPECT_NE(flooded.find(haul::WireRequest(MsgId::Reject, 1, 0, 16384)), std::string::npos);
    // Five requests would need five blocks of output. Staying below four shows that at least two
    // of them got no data.
    EXPECT_LT(flooded.size(), 4 * size_t{16384} + 100);
}

TEST(BtSession, PeerExchangeOnlyForPublicTorrents) {
    struct Case {
        const char* what;
        bool peerExchange;
    };
    // The two cases differ in one option, so any difference in the output or in the peers taken
    // comes from it.
    for (const Case c : {Case{"public", true}, Case{"private", false}}) {
        haul::Bitfield none(4);
        haul::PiecePicker picker(4, haul::kBlockSize, 4 * haul::kBlockSize, std::vector<bool>(4, true), none);
        RecordingHost host;
        haul::PeerSessionOptions o;
        o.infoHash = std::string(20, 'H');
        o.peerId = std::string(20, 'U');
        o.peerExchange = c.peerExchange;
        haul::PeerSession session(o, 4, haul::kBlockSize, 4 * haul::kBlockSize, picker, host);
        session.Feed(haul::BuildHandshake(o.infoHash, std::string(20, 'T'), true, true));
        // What we say in our extension handshake.
        const std::string out = session.TakeOutput();
        std::optional<haul::ExtensionHandshake> ours;
        // Skips our own fixed-size handshake and then walks the messages one by one. Extended id 0
        // is the extension handshake; it may stand anywhere among them.
        for (size_t at = haul::BuildHandshake(o.infoHash, o.peerId, true, true).size(); at < out.size();) {
            haul::WireParse w = haul::ParseWireMessage(std::string_view(out).substr(at), 1 << 20);
            ASSERT_EQ(w.status, haul::WireParse::Status::Ok) << c.what;
            if (w.message.id == haul::MsgId::Extended && w.message.extendedId == 0)
                ours = haul::ParseExtensionHandshake(w.message.payload);
            at += w.consumed;
        }
        ASSERT_TRUE(ours) << c.what;
        // An id of 0 means the extension is not offered, so a private torrent does not invite peer
        // lists.
        EXPECT_EQ(ours->pexId, c.peerExchange ? haul::kOurPexId : 0) << c.what;
        // A list sent anyway is not taken.
        session.Feed(
            haul::WireExtended(haul::kOurPexId, haul::BuildPex({{haul::MakeIpv4Peer(0x7F000009, 7)}, {}})));
        // The list holds one peer. For the private case it is ignored without closing the
        // connection.
        EXPECT_EQ(host.peers.size(), c.peerExchange ? 1u : 0u) << c.what;
        EXPECT_NE(session.GetState(), haul::PeerSession::State::Closed) << c.what;
    }
}

TEST(BtSession, ChokeGivesRequestsBack) {
    struct Case {
        bool fast;
        size_t outstandingAfterChoke;
    };
    // Without the fast set a choke cancels every outstanding request silently, so the session
    // gives them up at once. With it the peer owes an answer to each, so both stay outstanding
    // until a Reject arrives.
    for (const Case c : {Case{false, 0}, Case{true, 2}}) {
        haul::PiecePicker picker(2, haul::kBlockSize, 2 * haul::kBlockSize, {true, true}, haul::Bitfield(2));
        RecordingHost host;
        haul::PeerSessionOptions o;
        o.infoHash = std::string(20, 'H');
        o.peerId = std::string(20, 'U');
        haul::PeerSession s(o, 2, haul::kBlockSize, 2 * haul::kBlockSize, picker, host);
        // One Feed may carry several messages. The bitfield 0xC0 names both pieces, and the
        // unchoke is what lets the session send its two requests.
        s.Feed(haul::BuildHandshake(o.infoHash, std::string(20, 'T'), false, c.fast) +
               haul::WireBitfield("\xc0") + haul::WireSimple(haul::MsgId::Unchoke));
        ASSERT_EQ(s.Outstanding(), 2u);
        s.Feed(haul::WireSimple(haul::MsgId::Choke));
        EXPECT_EQ(s.Outstanding(), c.outstandingAfterChoke) << "fast: " << c.fast;
        // With the fast set the peer rejects each request; the block is free again.
        if (c.fast)
            s.Feed(haul::WireRequest(haul::MsgId::Reject, 0, 0, haul::kBlockSize));
        // Asks the shared picker as another peer would. Getting the block of piece 0 first shows
        // that the session returned it.
        auto again = picker.Pick(haul::Bitfield::FromWire("\xc0", 2).value(), 4, nullptr);
        ASSERT_FALSE(again.empty());
        EXPECT_EQ(again[0], (haul::BtBlock{0, 0, haul::kBlockSize})) << "fast: " << c.fast;
        // The request was for a whole block, and this message brings 4 bytes of it, so the host
        // must not see it.
        s.Feed(haul::WirePieceHeader(1, 0, 4) + "late");
        EXPECT_TRUE(host.blocks.empty()) << "a block of another size than asked is not taken";
    }
}

} // namespace

namespace {

// Pieces of 8 bytes: a [0,10) pad [10,16) b [16,20); both files selected.
struct DownloadRig {
    // The torrent is built with filler hashes, which are then replaced by FakeHash of the real
    // content. The pad zeros are part of that content: piece 1 is "89" and six zero bytes. The
    // last piece is 4 bytes, where substr stops at the end.
    DownloadRig() {
        torrent = *haul::parse_torrent(
            MultiTorrent({FileEntry(10, {"a"}), FileEntry(6, {"pad"}, "p"), FileEntry(4, {"b"})}, 8, 3));
        content = "0123456789" + std::string(6, '\0') + "wxyz";
        torrent.pieceHashes.clear();
        for (int p = 0; p < 3; ++p)
            torrent.pieceHashes += FakeHash(content.substr(p * 8, 8));
    }
    // Any function of the bytes serves as the digest here; the real one is the platform's SHA-1.
    static std::string FakeHash(std::string_view bytes) {
        std::string h(20, '\0');
        // Adding 1 makes zero bytes count too. Otherwise a run of zeros would leave the digest
        // unchanged, whatever its length.
        for (size_t i = 0; i < bytes.size(); ++i)
            h[i % 20] = static_cast<char>(h[i % 20] * 31 + bytes[i] + 1);
        return h;
    }
    // The functions capture the rig, so it has to outlive the download. failWrites is read at each
    // call, so a test can turn errors on after the download has been made.
    haul::BtDiskIo Io() {
        return {[this](const haul::PieceSpan& s, std::string_view b) {
                    if (failWrites)
                        return false;
                    writes.push_back({s.file, s.offset, std::string(b)});
                    return true;
                },
                [this](const haul::PieceSpan& s, std::string& into) {
                    // Reads come from the full content and not from the recorded writes, so blocks
                    // can be served without a write before them.
                    into = content.substr(static_cast<size_t>(torrent.files[s.file].offset + s.offset),
                                          static_cast<size_t>(s.length));
                    return true;
                },
                [](std::string_view b) { return FakeHash(b); }};
    }
    struct Write {
        size_t file;
        int64_t offset;
        std::string bytes;
    };
    haul::Torrent torrent;
    std::string content;
    std::vector<Write> writes;
    bool failWrites = false;
};

TEST(BtDownload, PadBytesAreNeverWrittenAndReadAsZeros) {
    DownloadRig rig;
    haul::BtDownload d(rig.torrent, {true, true, true}, haul::Bitfield(3), rig.Io());
    haul::PeerSessionHost& host = d.HostFor(7);
    haul::Bitfield all(3);
    all.SetAll();
    // Pieces are smaller than a block, so each is a single block and completes as soon as it is
    // handed over. No peer was added, so rarity is equal and they come in index order.
    for (const auto& b : d.Picker().Pick(all, 10, nullptr))
        host.OnBlock(
            b, std::string_view(rig.content).substr(static_cast<size_t>(b.piece * 8 + b.begin), b.length));
    EXPECT_TRUE(d.Complete());
    EXPECT_EQ(d.TakeVerified().size(), 3u);
    for (const auto& w : rig.writes)
        EXPECT_NE(w.file, 1u) << "the pad file is never written";
    ASSERT_EQ(rig.writes.size(), 3u);
    // Piece 1 has 8 bytes but two of them belong to a, so the write is cut to those. The six pad
    // bytes take part in the hash and are then left out.
    EXPECT_EQ(rig.writes[1].bytes, "89");
    EXPECT_EQ(rig.writes[2].bytes, "wxyz");
    // A peer asking for the piece with the pad bytes gets them as zeros.
    EXPECT_EQ(host.ReadBlock({1, 0, 8}), std::string("89") + std::string(6, '\0'));
    EXPECT_EQ(host.ReadBlock({2, 0, 4}), "wxyz");
}

TEST(BtDownload, BadPiecesStrikeTheirSendersAndDiskErrorsAreNotSuccess) {
    DownloadRig rig;
    haul::BtDownload d(rig.torrent, {true, true, true}, haul::Bitfield(3), rig.Io());
    haul::Bitfield all(3);
    all.SetAll();
    // Each round sends bytes that fail the hash, which frees the piece and makes it available to
    // pick again. The ban must come with the last strike and not before.
    for (int round = 0; round < haul::kMaxStrikes; ++round) {
        EXPECT_FALSE(d.Banned(1));
        auto blocks = d.Picker().Pick(all, 1, nullptr);
        ASSERT_EQ(blocks.size(), 1u);
        d.HostFor(1).OnBlock(blocks[0], std::string(blocks[0].length, '!'));
    }
    EXPECT_TRUE(d.Banned(1));
    EXPECT_FALSE(d.Banned(2));
    EXPECT_EQ(d.FailedPieces(), haul::kMaxStrikes);
    EXPECT_TRUE(rig.writes.empty()) << "bad bytes never reach the files";

    // The same piece now arrives intact from another peer, but the write fails. The hash has
    // passed, so this tests the order: a piece counts as held only after its bytes were stored.
    rig.failWrites = true;
    auto blocks = d.Picker().Pick(all, 1, nullptr);
    ASSERT_EQ(blocks.size(), 1u);
    d.HostFor(2).OnBlock(blocks[0], std::string_view(rig.content).substr(0, 8));
    EXPECT_TRUE(d.DiskFailed());
    EXPECT_FALSE(d.Picker().Have(0)) << "a piece that could not be written is not had";
    EXPECT_TRUE(d.TakeVerified().empty());
}

} // namespace

namespace {

// Loopback peers that differ in the last part of the address. Address and port together tell one
// peer from another.
haul::BtPeer P(uint32_t last, uint16_t port) {
    return haul::MakeIpv4Peer(0x7F000000 + last, port);
}

TEST(BtPeerList, SelfBansBoundsAndRetries) {
    haul::PeerList list;
    list.SetSelf({P(1, 6881)});
    // Three are new: peer 2 once, our own address on port 6882, and peer 4. After the ban below
    // two are left to connect to.
    EXPECT_EQ(list.Add({P(1, 6881), P(2, 1), P(2, 1), P(3, 0), P(1, 6882), P(4, 1)}), 3u)
        << "ourselves, a twin and port 0 are skipped; our address on another port is another peer";
    list.Ban(P(4, 1));
    // The argument is the highest number of connections allowed at once. Each peer returned counts
    // as active until Ended is called for it.
    auto first = list.Next(2);
    auto second = list.Next(2);
    ASSERT_TRUE(first && second);
    EXPECT_NE(*first, *second);
    EXPECT_FALSE(list.Next(2)) << "the bound on connections";
    EXPECT_NE(*first, P(4, 1));
    EXPECT_NE(*second, P(4, 1));
    // A peer that keeps failing is given up after a bounded number of attempts.
    list.Ended(*first, true);
    list.Ended(*second, true);
    int attempts = 0;
    while (auto p = list.Next(1)) {
        list.Ended(*p, true);
        ++attempts;
    }
    // Each of the two peers has one attempt behind it, so kMaxAttempts - 1 remain for each before
    // Next has nothing more to offer.
    EXPECT_EQ(attempts, 2 * (haul::PeerList::kMaxAttempts - 1));
    EXPECT_EQ(list.Active(), 0u);
    // The list itself is bounded.
    std::vector<haul::BtPeer> many;
    // 1999 different ports on one address are 1999 different peers, enough to fill the list; the
    // ones over the limit are not kept.
    for (uint16_t port = 1; port < 2000; ++port)
        many.push_back(P(9, port));
    list.Add(many);
    EXPECT_EQ(list.Known(), haul::PeerList::kMaxKnown);
}

} // namespace
