// Tables for the portable eD2k parts of the engine: MD4, part and file hashes (reference values
// from the peer program's own link tool), link fields, and the client-to-client messages.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/text.h"
#include "components/haulcore/core/ed2k_download.h"
#include "components/haulcore/core/ed2k_hash.h"
#include "components/haulcore/core/ed2k_wire.h"
#include "components/haulcore/core/links.h"
#include "components/haulcore/core/md4.h"

namespace {

using namespace haul;

// The test files the reference hashes were made from: a 251-byte cycle.
std::string Pattern(size_t n) {
    // Seven and 251 share no factor, so the 251 bytes of a cycle all differ: 3, 10, 17 and so on,
    // with k = 36 wrapping from 255 to 4. A part of 9728000 bytes is not a whole number of cycles
    // (the remainder is 244), so the second part starts at another point of the cycle and hashes
    // differently from the first.
    std::string out(n, '\0');
    for (size_t k = 0; k < n; ++k)
        out[k] = static_cast<char>(((k % 251) * 7 + 3) % 251);
    return out;
}

// Md4Hex may give capital digits while the reference tables are in lower case, so both sides are
// compared in lower case. The cast to unsigned char matters because std::tolower is undefined for
// negative values other than EOF.
std::string Lower(std::string s) {
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Uses EXPECT rather than ASSERT because gtest's fatal assertions need a function that returns
// void. With a malformed literal the test is marked failed but still runs on with the returned
// digest.
Md4Digest D(const char* hex) {
    Md4Digest d{};
    EXPECT_TRUE(Md4FromHex(hex, d)) << hex;
    return d;
}

// The explicit length keeps zero bytes inside a digest, which a conversion from a plain C string
// would end at.
std::string Raw(const Md4Digest& d) {
    return std::string(reinterpret_cast<const char*>(d.data()), d.size());
}

// Writes the low bytes of v with the least significant first and drops what does not fit: Le(4662,
// 2) is 0x1236, so it gives 36 12 in hex. The count must not exceed 8, since a shift by 64 bits is
// undefined.
std::string Le(uint64_t v, int bytes) {
    std::string out;
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<char>(v >> (8 * i)));
    return out;
}

TEST(Ed2kMd4, KnownVectors) {
    // MD4 works in 64-byte blocks and pads with one marker byte and an 8-byte length. The
    // 62-character input leaves no room for that padding and needs a second block for it; the
    // 80-character one crosses a block with its data. The empty input covers a digest made of
    // padding alone.
    struct Case {
        std::string input;
        const char* hex;
    } cases[] = {
        {"", "31d6cfe0d16ae931b73c59d7e0c089c0"},
        {"a", "bde52cb31de33e46245e05fbdbd6fb24"},
        {"abc", "a448017aaf21d8525fc10ae87aa6729d"},
        {"message digest", "d9130a8164549fe818874806e1c7014b"},
        {"abcdefghijklmnopqrstuvwxyz", "d79e1c308aa5bbcdeea8ed63df412da9"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "043f8582f241db351ce627e153e7f0e4"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "e33b4ddc9c38f2199c3e7b164fcc0536"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Lower(Md4Hex(Md4Of(c.input))), c.hex) << c.input;
        // Fed a byte at a time (the buffering across blocks), and reused after Final.
        Md4 m;
        // Leaves four bytes of other input behind, then finishes. The vector below matches only if
        // Final puts the state, the byte count and the buffer back to their starting values.
        m.Update("junk");
        m.Final();
        for (char ch : c.input)
            m.Update(&ch, 1);
        EXPECT_EQ(Lower(Md4Hex(m.Final())), c.hex) << c.input;
    }
    // The first string has the right length of 32 but ends in "g", which is not a hex digit; the
    // second holds valid digits but only 8 of them. Length and alphabet are thus each tested
    // alone.
    Md4Digest d;
    EXPECT_FALSE(Md4FromHex("31d6cfe0d16ae931b73c59d7e0c089cg", d));
    EXPECT_FALSE(Md4FromHex("31d6cfe0", d));
}

TEST(Ed2kHashing, PartsAndFileHashAgreeWithReference) {
    // A file below 9728000 bytes has the hash of its single part as its file hash. From exactly
    // 9728000 bytes on, the file hash is the MD4 of the part digests joined in order, which is why
    // 9727999 has no hash set here and 9728000 has two entries.
    struct Case {
        size_t size;
        const char* fileHash;
        std::vector<const char*> parts; // the hash set; empty for a single-part file
    } cases[] = {
        {1, "7a71b83fcd0caf6fd77de7573b0d24ab", {}},
        {5, "88a373abc832bd0f66ce4ce0becf71e6", {}},
        {9727999, "a02bda9f1a130a94b2f32b9d9d461f75", {}},
        // An exact multiple ends with the empty part's hash.
        {9728000,
         "da685c4d98590394fa5144a0be7b69f6",
         {"a13d1d96b1db7b4ceeeb32d514ee2c07", "31d6cfe0d16ae931b73c59d7e0c089c0"}},
        {9728001,
         "6bfca2bc842a452bf4477c6f0f6e75f8",
         {"a13d1d96b1db7b4ceeeb32d514ee2c07", "5c2b8d195e787f76353c5dc734d969a1"}},
        {19456000,
         "e8979d90d342307aa0df376baefcbdfe",
         {"a13d1d96b1db7b4ceeeb32d514ee2c07", "92adf822bce4b8d9974d85768d68782a",
          "31d6cfe0d16ae931b73c59d7e0c089c0"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        std::string data = Pattern(c.size);
        Ed2kHasher h;
        // Uneven pieces so part boundaries fall inside an update.
        for (size_t at = 0; at < data.size();) {
            // With 9728001 bytes, nine pieces reach offset 9000027 and the tenth takes the
            // remaining 727974. Of those, 727973 finish the first part and the last one starts the
            // second, so a single Update has to close one part and open the next.
            size_t n = std::min<size_t>(1000003, data.size() - at);
            h.Update(data.data() + at, n);
            at += n;
        }
        std::vector<Md4Digest> parts = h.PartHashes();
        EXPECT_EQ(Lower(Md4Hex(h.FileHash())), c.fileHash);
        // Fatal on purpose: the code below indexes parts by the table and takes parts.end() - 1,
        // which is valid only when the hasher returned at least one hash.
        ASSERT_EQ(parts.size(), Ed2kHashCount(static_cast<int64_t>(c.size)));
        // Loops over the table's list, not the hasher's. Single-part sizes have an empty list,
        // though the hasher returns one hash for them, so their part hash is covered only through
        // the file hash.
        for (size_t i = 0; i < c.parts.size(); ++i)
            EXPECT_EQ(Lower(Md4Hex(parts[i])), c.parts[i]) << i;
        // Rebuilds the file hash from the part hashes alone, as is needed when a hash set comes
        // from a peer or a link. It must agree with the hash taken straight from the data.
        Md4Digest fromParts{};
        ASSERT_TRUE(Ed2kFileHashFromParts(static_cast<int64_t>(c.size), parts, fromParts));
        EXPECT_EQ(Lower(Md4Hex(fromParts)), c.fileHash);
        // One hash too few or too many does not give a file hash.
        std::vector<Md4Digest> shorter(parts.begin(), parts.end() - 1);
        EXPECT_FALSE(Ed2kFileHashFromParts(static_cast<int64_t>(c.size), shorter, fromParts));
    }
}

TEST(Ed2kHashing, PartGeometry) {
    // Data parts are the size divided by the part size, rounded up; the hash count is the same
    // division rounded down, plus one. They differ only at exact multiples: three full parts have
    // 4 hashes, the last being that of the empty part. The 5 << 32 row needs 64-bit sizes: 2207
    // full parts and a rest of 5140480 bytes make 2208.
    struct Case {
        int64_t size;
        uint32_t dataParts, hashCount;
        int64_t lastLength;
    } cases[] = {
        {1, 1, 1, 1},
        {kEd2kPartSize - 1, 1, 1, kEd2kPartSize - 1},
        {kEd2kPartSize, 1, 2, kEd2kPartSize},
        {kEd2kPartSize + 1, 2, 2, 1},
        {3 * kEd2kPartSize, 3, 4, kEd2kPartSize},
        {int64_t{5} << 32, 2208, 2208, (int64_t{5} << 32) - 2207 * kEd2kPartSize},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Ed2kDataParts(c.size), c.dataParts) << c.size;
        EXPECT_EQ(Ed2kHashCount(c.size), c.hashCount) << c.size;
        EXPECT_EQ(Ed2kPartLength(c.size, c.dataParts - 1), c.lastLength) << c.size;
        // The index one past the last data part has length 0. At an exact multiple this is the
        // index of the extra empty-part hash, so that hash has no bytes to fetch.
        EXPECT_EQ(Ed2kPartLength(c.size, c.dataParts), 0) << c.size;
    }
}

TEST(Ed2kLinks, ExtraFields) {
    // The size is exactly one part, so a valid "p=" field must carry two hashes, and their joined
    // MD4 must be the file hash in this prefix.
    const std::string kP1 = "ed2k://|file|p1|9728000|DA685C4D98590394FA5144A0BE7B69F6|";
    const std::string kParts = "p=a13d1d96b1db7b4ceeeb32d514ee2c07:31d6cfe0d16ae931b73c59d7e0c089c0|";
    // Two kinds of bad input are told apart. A bad "p=" or "h=" field is only dropped, so ok stays
    // true with zero part hashes or an empty root. A bad source (port 0 or 65536, no port, no
    // host, a slash in the host), an unknown section or a missing final "/" rejects the whole
    // link. The second "h=" row is refused for its last character: "1" is not in the base32
    // alphabet of A to Z and 2 to 7.
    struct Case {
        std::string link;
        bool ok;
        size_t partHashes;
        std::string root;
        std::string sources; // "host:port " each
    } cases[] = {
        {kP1 + kParts + "/", true, 2, "", ""},
        // Part hashes that do not give the file hash, or one too few, are dropped.
        {kP1 + "p=a13d1d96b1db7b4ceeeb32d514ee2c07:a13d1d96b1db7b4ceeeb32d514ee2c07|/", true, 0, "", ""},
        {kP1 + "p=a13d1d96b1db7b4ceeeb32d514ee2c07|/", true, 0, "", ""},
        {kP1 + "p=zz|/", true, 0, "", ""},
        {kP1 + "h=abcdefghijklmnopqrstuvwxyz234567|/", true, 0, "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567", ""},
        {kP1 + "h=ABCDEFGHIJKLMNOPQRSTUVWXYZ234561|/", true, 0, "", ""},
        {kP1 + "/|sources,127.0.0.1:4662|/", true, 0, "", "127.0.0.1:4662 "},
        {kP1 + kParts + "/|sources,10.0.0.1:1,Peer.Example.org:65535|/", true, 2, "",
         "10.0.0.1:1 peer.example.org:65535 "},
        {kP1 + "/|SOURCES,127.0.0.1:4662|/", true, 0, "", "127.0.0.1:4662 "},
        {kP1 + "/|sources,127.0.0.1:0|/", false, 0, "", ""},
        {kP1 + "/|sources,127.0.0.1:65536|/", false, 0, "", ""},
        {kP1 + "/|sources,127.0.0.1|/", false, 0, "", ""},
        {kP1 + "/|sources,:80|/", false, 0, "", ""},
        {kP1 + "/|sources,a/b:80|/", false, 0, "", ""},
        {kP1 + "/|sources,127.0.0.1:4662|", false, 0, "", ""},
        {kP1 + "/|other,127.0.0.1:4662|/", false, 0, "", ""},
        {kP1 + "/x", false, 0, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.link);
        auto link = parse_ed2k_link(om::utf8_to_utf16(c.link));
        // Fatal, so past the check below the link is known to be both expected and present.
        ASSERT_EQ(link.has_value(), c.ok);
        if (!link)
            continue;
        EXPECT_EQ(link->partHashes.size(), c.partHashes);
        EXPECT_EQ(om::utf16_to_utf8(link->rootHash), c.root);
        // Joined in link order, so one comparison covers the number of sources, their order, the
        // ports and the lower-casing of host names.
        std::string sources;
        for (const auto& s : link->sources)
            sources += om::utf16_to_utf8(s.host) + ":" + std::to_string(s.port) + " ";
        EXPECT_EQ(sources, c.sources);
    }
}

TEST(Ed2kWire, Framing) {
    std::string packet = BuildEd2kPacket(kEd2kProtocol, 0x58, "abc");
    // The header is a protocol byte and a 4-byte little-endian length that counts the opcode as
    // well as the payload: 1 + 3 = 4, for 9 bytes in total. The literal is split before "abc"
    // because those letters are hex digits and would be read as part of the \x58 escape; the
    // explicit 9 keeps the zero bytes.
    EXPECT_EQ(packet, std::string("\xE3\x04\x00\x00\x00\x58"
                                  "abc",
                                  9));
    // NeedMore means a valid beginning that should be tried again with more bytes; Bad means more
    // bytes cannot help. A length of 0 is Bad because the opcode is always counted. The row over
    // the bound declares 0x00080001, or 524289 bytes, and is refused from its five header bytes
    // alone.
    struct Case {
        std::string bytes;
        Ed2kFrame result;
        size_t consumed;
    } cases[] = {
        {packet, Ed2kFrame::Ok, 9},
        {packet + "\xC5", Ed2kFrame::Ok, 9},
        {packet.substr(0, 8), Ed2kFrame::NeedMore, 0},
        {packet.substr(0, 3), Ed2kFrame::NeedMore, 0},
        {"", Ed2kFrame::NeedMore, 0},
        {std::string("\x13\x04\x00\x00\x00\x58", 6), Ed2kFrame::Bad, 0},
        {std::string("\xC5\x00\x00\x00\x00", 5), Ed2kFrame::Bad, 0},
        // A length over the bound is refused before anything is buffered.
        {std::string("\xE3\x01\x00\x08\x00", 5), Ed2kFrame::Bad, 0},
        {std::string("\xD4\x01\x00\x00\x00\x40", 6), Ed2kFrame::Ok, 6},
    };
    for (const auto& c : cases) {
        Ed2kPacket p;
        size_t consumed = 0;
        EXPECT_EQ(TakeEd2kPacket(c.bytes, p, consumed), c.result) << c.bytes.size();
        // The consumed count is compared only for a complete packet. In the row with a trailing
        // \xC5 it must stay 9, so that the extra byte is left as the start of the next packet.
        if (c.result == Ed2kFrame::Ok)
            EXPECT_EQ(consumed, c.consumed);
    }
    Ed2kPacket p;
    size_t consumed = 0;
    ASSERT_EQ(TakeEd2kPacket(packet, p, consumed), Ed2kFrame::Ok);
    EXPECT_EQ(p.protocol, kEd2kProtocol);
    EXPECT_EQ(p.opcode, 0x58);
    EXPECT_EQ(p.payload, "abc");
}

TEST(Ed2kWire, HelloRoundTripAndForeignTags) {
    Md4Digest user = D("0123456789abcdef0123456789abcdef");
    for (bool answer : {false, true}) {
        // The client id holds an IPv4 address with its first octet in the lowest byte, so
        // 0x0100007F is 127.0.0.1.
        std::string packet = BuildEd2kHello(answer, user, 0x0100007F, 4662, "nick");
        Ed2kPacket p;
        size_t consumed = 0;
        ASSERT_EQ(TakeEd2kPacket(packet, p, consumed), Ed2kFrame::Ok);
        EXPECT_EQ(p.opcode, answer ? ed2k_op::kHelloAnswer : ed2k_op::kHello);
        // A hello starts with a byte giving the hash size, 16, and a hello answer does not. The
        // parser cannot tell from the payload which one it has, so the caller passes that on from
        // the opcode.
        auto h = ParseEd2kHello(p.payload, answer);
        ASSERT_TRUE(h);
        EXPECT_EQ(h->userHash, user);
        EXPECT_EQ(h->clientId, 0x0100007Fu);
        EXPECT_EQ(h->port, 4662);
        EXPECT_EQ(h->nick, "nick");
        EXPECT_TRUE(h->extended);
        EXPECT_EQ(h->SourceExchangeVersion(), 1);
        EXPECT_EQ(h->CompressionVersion(), 0); // we never ask for deflated parts
        EXPECT_TRUE(h->LargeFiles());
        // A hello answer read as a hello (and the reverse) is off by the hash-size byte.
        EXPECT_FALSE(ParseEd2kHello(p.payload, !answer) &&
                     ParseEd2kHello(p.payload, !answer)->nick == "nick");
    }
    // The compact tag forms current peers send: a one-byte name with the high type bit, short
    // strings, 8/16/64-bit numbers, blobs and hashes skipped or kept, a string-named tag.
    std::string tags;
    // With the high bit of the type set, the name is a single byte and has no length field. Here
    // that is type 2 (string), name 1 and a 16-bit length of 3. The literal is split so that "abc"
    // does not run into the \x00 escape.
    tags += std::string("\x82\x01\x03\x00"
                        "abc",
                        7);                              // name, string
    tags += std::string("\x89\x11\x3c", 3);              // version, uint8
    // Each version is one hex digit of the number: in 0x00302000 the 3 lies in bits 20 to 23
    // (compression) and the 2 in bits 12 to 15 (source exchange).
    tags += std::string("\x83\xFA") + Le(0x00302000, 4); // misc options 1: compression 3, exchange 2
    // Short strings carry their length in the type: 0x11 stands for one byte, so 0x14 stands for
    // four, and the text follows the name with no length field.
    tags += std::string("\x94\x55"
                        "abcd",
                        6);                                 // 4-byte short string
    // A blob has a 32-bit length, unlike the 16-bit one of strings. Reading the wrong width would
    // put the parser out of step for the tags after it.
    tags += std::string("\x87\x56") + Le(3, 4) + "xyz";     // blob
    tags += std::string("\x81\x57") + std::string(16, 'h'); // hash
    // The value 1 << 40 does not fit in 32 bits, so a parser that cut it short would fail the
    // number check below.
    tags += std::string("\x8B\x58") + Le(1ull << 40, 8);    // uint64
    // Without the high bit the type is followed by a 16-bit name length and the name itself.
    tags += std::string("\x03\x04\x00"
                        "name",
                        7) +
            Le(7, 4); // string-named
    // Order of fields: hash size, user hash, client id, port, tag count, tags, server address and
    // server port. The final "MLDK" is an optional tail, which is why the truncation loop below
    // stops before the cut that would remove just those four bytes and leave a valid hello.
    std::string hello = std::string(1, 16) + std::string(16, 'u') + Le(5, 4) + Le(4662, 2) + Le(8, 4) + tags +
                        Le(0, 4) + Le(0, 2) + "MLDK";
    auto h = ParseEd2kHello(hello, false);
    ASSERT_TRUE(h);
    EXPECT_EQ(h->nick, "abc");
    EXPECT_FALSE(h->extended);
    EXPECT_EQ(h->CompressionVersion(), 3);
    EXPECT_EQ(h->SourceExchangeVersion(), 2);
    // The blob and the hash also take a place in the list, so the 64-bit number is at index 6 and
    // the string-named tag at index 7. The check is fatal to keep those two accesses in range.
    ASSERT_EQ(h->tags.size(), 8u);
    EXPECT_EQ(h->tags[6].number, 1ull << 40);
    EXPECT_EQ(h->tags[7].name, "name");
    // Truncated anywhere, or a tag type that cannot be skipped: refused.
    for (size_t cut = 0; cut + 4 < hello.size(); cut += 3)
        EXPECT_FALSE(ParseEd2kHello(hello.substr(0, cut), false)) << cut;
    // Type 0x0C has no known value length, so the parser cannot find where the next field starts
    // and has to give up on the whole hello.
    std::string badType = std::string(1, 16) + std::string(16, 'u') + Le(5, 4) + Le(4662, 2) + Le(1, 4) +
                          std::string("\x8C\x01") + Le(0, 4) + Le(0, 2);
    EXPECT_FALSE(ParseEd2kHello(badType, false));
    // A tag count larger than the payload could hold.
    std::string bigCount =
        std::string(1, 16) + std::string(16, 'u') + Le(5, 4) + Le(4662, 2) + Le(0xFFFFFFFF, 4);
    // The count claims 4294967295 tags with no bytes behind it.
    EXPECT_FALSE(ParseEd2kHello(bigCount, false));
}

TEST(Ed2kWire, FileMessages) {
    Md4Digest f = D("88a373abc832bd0f66ce4ce0becf71e6");
    std::string req = BuildEd2kFileRequest(kEd2kProtocol, ed2k_op::kSetRequestFileId, f);
    // The length is 0x11, or 17: the opcode and the 16 bytes of the file hash.
    EXPECT_EQ(req, std::string("\xE3\x11\x00\x00\x00\x4F", 6) + Raw(f));
    EXPECT_EQ(ParseEd2kFileOnly(Raw(f)), f);
    EXPECT_FALSE(ParseEd2kFileOnly(Raw(f).substr(0, 15)));

    auto name = ParseEd2kFileName(Raw(f) + Le(4, 2) + "a.go");
    ASSERT_TRUE(name);
    EXPECT_EQ(name->name, "a.go");
    // The name length claims 5 bytes where 4 follow. It must not be cut to what is there.
    EXPECT_FALSE(ParseEd2kFileName(Raw(f) + Le(5, 2) + "a.go"));

    // The tail is a 16-bit part count and a bitmap, lowest bit first, rounded up to whole bytes:
    // 0x05 sets parts 0 and 2, and 9 parts need a second byte whose lowest bit is part 8. A count
    // of 0 has no bitmap and means the peer has the complete file, so the map is filled with ones.
    // A count other than the expected one is refused.
    struct StatusCase {
        std::string tail;
        uint32_t parts;
        bool ok, complete;
        std::string map;
    } statuses[] = {
        {Le(0, 2), 3, true, true, "111"},
        {Le(3, 2) + "\x05", 3, true, false, "101"},
        {Le(3, 2) + "\x07", 3, true, true, "111"},
        {Le(9, 2) + std::string("\xFF\x01", 2), 9, true, true, "111111111"},
        {Le(9, 2) + std::string("\xFF", 1), 9, false, false, ""},
        {Le(2, 2) + "\x03", 3, false, false, ""}, // a map for another size
    };
    for (const auto& c : statuses) {
        auto s = ParseEd2kFileStatus(Raw(f) + c.tail, c.parts);
        ASSERT_EQ(s.has_value(), c.ok) << c.map;
        if (!s)
            continue;
        EXPECT_EQ(s->complete, c.complete);
        std::string map;
        for (bool b : s->parts)
            map += b ? '1' : '0';
        EXPECT_EQ(map, c.map);
    }

    Md4Digest a = D("a13d1d96b1db7b4ceeeb32d514ee2c07"), e = D("31d6cfe0d16ae931b73c59d7e0c089c0");
    auto set = ParseEd2kHashset(Raw(f) + Le(2, 2) + Raw(a) + Raw(e));
    ASSERT_TRUE(set);
    ASSERT_EQ(set->parts.size(), 2u);
    EXPECT_EQ(set->parts[1], e);
    // The count must match the hashes that follow: three are claimed and two are present.
    EXPECT_FALSE(ParseEd2kHashset(Raw(f) + Le(3, 2) + Raw(a) + Raw(e)));

    // The form depends on protocol and opcode together. The newer message holds a 16-bit rank,
    // here followed by ten more bytes; the older one holds 32 bits, shown by 70000, which 16 bits
    // cannot hold. The same ranking opcode under the plain eD2k protocol gives no rank.
    struct RankCase {
        uint8_t protocol, opcode;
        std::string payload;
        std::optional<uint32_t> rank;
    } ranks[] = {
        {kEmuleProtocol, ed2k_op::kQueueRanking, Le(17, 2) + std::string(10, '\0'), 17},
        {kEd2kProtocol, ed2k_op::kQueueRankOld, Le(70000, 4), 70000},
        {kEmuleProtocol, ed2k_op::kQueueRanking, "\x01", std::nullopt},
        {kEd2kProtocol, ed2k_op::kQueueRanking, Le(17, 4), std::nullopt},
    };
    for (const auto& c : ranks)
        EXPECT_EQ(ParseEd2kQueueRank(c.protocol, c.opcode, c.payload), c.rank);
}

TEST(Ed2kWire, PartRequestsAndData) {
    Md4Digest f = D("88a373abc832bd0f66ce4ce0becf71e6");
    // A request has three fixed slots, with the three starts first and then the three ends. The
    // end is exclusive and an unused slot is 0 to 0.
    std::string two = BuildEd2kRequestParts(f, {{0, 100}, {200, 300}});
    EXPECT_EQ(
        two, BuildEd2kPacket(kEd2kProtocol, ed2k_op::kRequestParts,
                             Raw(f) + Le(0, 4) + Le(200, 4) + Le(0, 4) + Le(100, 4) + Le(300, 4) + Le(0, 4)));
    // One offset beyond 32 bits moves the whole request to the 64-bit message, with its other
    // protocol byte and opcode, so even the 0 to 10 range is written in 8-byte fields.
    uint64_t big = 5ull << 32;
    std::string wide = BuildEd2kRequestParts(f, {{0, 10}, {big, big + 10}});
    EXPECT_EQ(wide, BuildEd2kPacket(kEmuleProtocol, ed2k_op::kRequestParts64,
                                    Raw(f) + Le(0, 8) + Le(big, 8) + Le(0, 8) + Le(10, 8) + Le(big + 10, 8) +
                                        Le(0, 8)));
    // An empty string means that no packet was built. No ranges, more than three, an empty range
    // and a reversed one all end this way.
    EXPECT_EQ(BuildEd2kRequestParts(f, {}), "");
    EXPECT_EQ(BuildEd2kRequestParts(f, {{0, 1}, {1, 2}, {2, 3}, {3, 4}}), "");
    EXPECT_EQ(BuildEd2kRequestParts(f, {{5, 5}}), "");
    EXPECT_EQ(BuildEd2kRequestParts(f, {{6, 5}}), "");

    // The data must be exactly end minus start bytes long: 13 - 10 = 3 matches "xyz", while ends
    // of 14 and 12 are refused. An empty block is refused too, as is a payload that stops before
    // the end offset.
    struct DataCase {
        uint8_t opcode;
        std::string payload;
        bool ok;
        uint64_t start;
        std::string data;
    } data[] = {
        {ed2k_op::kSendingPart, Raw(f) + Le(10, 4) + Le(13, 4) + "xyz", true, 10, "xyz"},
        {ed2k_op::kSendingPart64, Raw(f) + Le(big, 8) + Le(big + 2, 8) + "xy", true, big, "xy"},
        {ed2k_op::kSendingPart, Raw(f) + Le(10, 4) + Le(14, 4) + "xyz", false, 0, ""},
        {ed2k_op::kSendingPart, Raw(f) + Le(10, 4) + Le(12, 4) + "xyz", false, 0, ""},
        {ed2k_op::kSendingPart, Raw(f) + Le(10, 4) + Le(10, 4), false, 0, ""},
        {ed2k_op::kSendingPart, Raw(f) + Le(10, 4), false, 0, ""},
    };
    for (const auto& c : data) {
        auto d = ParseEd2kSendingPart(c.opcode, c.payload);
        ASSERT_EQ(d.has_value(), c.ok) << c.payload.size();
        if (!d)
            continue;
        EXPECT_EQ(d->file, f);
        EXPECT_EQ(d->start, c.start);
        EXPECT_EQ(d->data, c.data);
    }
}

TEST(Ed2kWire, SourceExchange) {
    Md4Digest f = D("88a373abc832bd0f66ce4ce0becf71e6");
    // An empty server address and port, which take up 6 bytes in each source entry.
    std::string server = Le(0, 4) + Le(0, 2);
    // Version 1 entries are 12 bytes: id, port, server address and server port. Only the first of
    // the three is expected back. A low id is a number given by a server and not an address to
    // connect to, and port 0 cannot be connected to either.
    std::string v1 = Raw(f) + Le(3, 2) + std::string("\x7F\x00\x00\x01", 4) + Le(4662, 2) + server +
                     Le(1234, 4) + Le(4662, 2) + server +                    // a low id
                     std::string("\x0A\x01\x02\x03", 4) + Le(0, 2) + server; // no port
    std::string v4 = std::string(1, 4) + Raw(f) + Le(1, 2) + Le(0x7F000001, 4) + Le(4663, 2) + server +
                     std::string(16, 'u') + std::string(1, 0);
    std::string v2 = std::string(1, 2) + Raw(f) + Le(1, 2) + std::string("\xC0\xA8\x00\x05", 4) + Le(80, 2) +
                     server + std::string(16, 'u');
    // The older answer has no version byte, so the version comes from the caller; the newer one
    // starts with its own, and the argument is 0. The refused rows cover a payload one byte short,
    // versions that do not fit the data, a count of 65535 with no entries, and an opcode that is
    // not an answer.
    struct Case {
        uint8_t opcode;
        std::string payload;
        uint8_t version;
        bool ok;
        std::string found; // "a.b.c.d:port " each
    } cases[] = {
        {ed2k_op::kAnswerSources, v1, 1, true, "127.0.0.1:4662 "},
        {ed2k_op::kAnswerSources2, v4, 0, true, "127.0.0.1:4663 "},
        {ed2k_op::kAnswerSources2, v2, 0, true, "192.168.0.5:80 "},
        {ed2k_op::kAnswerSources, v1.substr(0, v1.size() - 1), 1, false, ""},
        {ed2k_op::kAnswerSources, v1, 5, false, ""},
        {ed2k_op::kAnswerSources2, std::string(1, 9) + v1, 0, false, ""},
        {ed2k_op::kAnswerSources2, std::string(1, 1) + Raw(f) + Le(0xFFFF, 2), 0, false, ""},
        {ed2k_op::kRequestSources, v1, 1, false, ""},
    };
    for (const auto& c : cases) {
        Md4Digest file{};
        auto sources = ParseEd2kSources(c.opcode, c.payload, c.version, file);
        ASSERT_EQ(sources.has_value(), c.ok) << c.found;
        if (!sources)
            continue;
        EXPECT_EQ(file, f);
        std::string found;
        // Parsed addresses have the first octet in the top byte whatever the version's byte order
        // on the wire. The shifts need no brackets because they bind tighter than &.
        for (const auto& s : *sources)
            found += std::to_string(s.ip >> 24) + "." + std::to_string(s.ip >> 16 & 255) + "." +
                     std::to_string(s.ip >> 8 & 255) + "." + std::to_string(s.ip & 255) + ":" +
                     std::to_string(s.port) + " ";
        EXPECT_EQ(found, c.found);
    }
}

} // namespace

namespace {

// Accepts each write without keeping it and reads back zeros. That is enough for the session test,
// whose file is all zeros and whose part hashes are made from zeros.
class NullStorage : public haul::Ed2kStorage {
  public:
    bool Write(int64_t, std::string_view) override { return true; }
    bool Read(int64_t, size_t size, std::string& out) override {
        out.assign(size, '\0');
        return true;
    }
};

// A session driven through hello, name, status and slot, then fed one packet a peer should not
// send: the session ends failed and hands its claimed parts back.
// A run after a restart takes the bytes that arrived before and asks for the rest with other
// bounds than the run before: a peer drops a request of exactly the bounds it already served.
TEST(Ed2kParts, RangesAfterARestart) {
    using namespace haul;
    // Two data parts, the second only 10 bytes long, so the part map given to Claim needs two
    // entries.
    Ed2kParts parts(kEd2kPartSize + 10, Md4Digest{}, {});
    parts.SetRangeCut(1000);
    EXPECT_FALSE(parts.Received(0, 0, 5000));
    // Starts at an index this file does not have, so the check for part 0 passes only if Claim
    // wrote the result.
    uint32_t part = 9;
    ASSERT_TRUE(parts.Claim({true, true}, 1, part));
    ASSERT_EQ(part, 0u);
    Ed2kRange first, second;
    ASSERT_TRUE(parts.NextRange(0, first));
    ASSERT_TRUE(parts.NextRange(0, second));
    EXPECT_EQ(first.start, 5000u);
    // The cut shortens only the first range, by 1000 bytes; the second has full length again.
    // Every later boundary in the part is thereby moved, so the requests do not repeat the bounds
    // used before.
    EXPECT_EQ(first.end, 5000u + kEd2kBlockRequest - 1000);
    EXPECT_EQ(second.start, first.end);
    EXPECT_EQ(second.end, second.start + kEd2kBlockRequest);
}

TEST(Ed2kSessionFaults, PeerBreakingTheProtocolIsDropped) {
    using namespace haul;
    // Five bytes short of two full parts, so there are two hashes and no extra one for an empty
    // part.
    const int64_t size = 2 * kEd2kPartSize - 5;
    Md4Digest part0 = Md4Of(std::string(static_cast<size_t>(kEd2kPartSize), '\0'));
    Md4Digest part1 = Md4Of(std::string(static_cast<size_t>(kEd2kPartSize - 5), '\0'));
    Md4Digest file{};
    ASSERT_TRUE(Ed2kFileHashFromParts(size, {part0, part1}, file));
    Md4Digest other = file;
    // One changed bit is enough to make this the hash of another file while the message stays well
    // formed.
    other[3] ^= 1;
    std::string status = Raw(file) + Le(2, 2) + "\x03";
    // The payload length always agrees with the offsets, so the packet parses and the session must
    // refuse it for its file or its range. The offsets are written in 32 bits, which is enough for
    // this file size.
    auto data = [&](const Md4Digest& f, uint64_t start, uint64_t end) {
        return BuildEd2kPacket(kEd2kProtocol, ed2k_op::kSendingPart,
                               Raw(f) + Le(start, 4) + Le(end, 4) + std::string(end - start, '\0'));
    };
    // The error column is a piece of the expected message, not the whole. The row for data not
    // asked for starts in the second part, while the session has only requested ranges of the
    // first.
    struct Case {
        const char* what;
        std::string packet;
        const char* error;
    } cases[] = {
        {"no such file", BuildEd2kPacket(kEd2kProtocol, ed2k_op::kNoSuchFile, Raw(file)), "does not have"},
        {"data not asked for", data(file, kEd2kPartSize, kEd2kPartSize + 10), "not asked"},
        {"data for another file", data(other, 0, 10), "another file"},
        {"compressed data", BuildEd2kPacket(kEmuleProtocol, ed2k_op::kCompressedPart, Raw(file) + Le(0, 8)),
         "compressed"},
        {"malformed frame", std::string("\x11\x01\x00\x00\x00\x00", 6), "malformed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // New objects for each row, since a failed session does not go on. The storage and the
        // parts are declared before the session, which works on them, so they are destroyed after
        // it.
        Ed2kParts parts(size, file, {part0, part1});
        NullStorage storage;
        Ed2kSession session(1, parts, storage, Md4Digest{}, "t");
        session.Start();
        std::string answer = BuildEd2kHello(true, Md4Digest{}, 0x0100007F, 4662, "peer");
        // Wrapped in std::string because comparing two char pointers would compare addresses. This
        // row sends its packet right after the hello, in place of the status and the slot, so it
        // skips the steps below.
        bool noSuchFile = std::string(c.what) == "no such file";
        ASSERT_TRUE(session.Feed(answer));
        if (!noSuchFile) {
            // The status has to come before the slot: it moves the session to Queued and tells it
            // which parts the peer has, and the accepted upload then lets it claim one and send
            // requests.
            ASSERT_TRUE(session.Feed(BuildEd2kPacket(kEd2kProtocol, ed2k_op::kFileStatus, status)));
            EXPECT_EQ(session.GetState(), Ed2kSession::State::Queued);
            ASSERT_TRUE(session.Feed(BuildEd2kPacket(kEd2kProtocol, ed2k_op::kAcceptUpload, "")));
            EXPECT_EQ(session.GetState(), Ed2kSession::State::Downloading);
            // It asked for the first part's first three ranges.
            std::string out = session.TakeOutput();
            // Searches for the request inside the output because nothing has been taken out since
            // Start, so the earlier packets come before it.
            EXPECT_NE(out.find(BuildEd2kRequestParts(file, {{0, kEd2kBlockRequest},
                                                            {kEd2kBlockRequest, 2 * kEd2kBlockRequest},
                                                            {2 * kEd2kBlockRequest, 3 * kEd2kBlockRequest}})),
                      std::string::npos);
        }
        EXPECT_FALSE(session.Feed(c.packet));
        EXPECT_EQ(session.GetState(), Ed2kSession::State::Failed);
        EXPECT_NE(session.Error().find(c.error), std::string::npos) << session.Error();
        // What it had claimed can be claimed again.
        uint32_t part = 9;
        // Claims under another id, 2, where the session had 1. If the failed session still held
        // part 0, this would not give index 0.
        EXPECT_TRUE(parts.Claim({true, true}, 2, part));
        EXPECT_EQ(part, 0u);
    }
}

} // namespace
