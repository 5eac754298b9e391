// The eD2k client-to-client protocol: framed packets (protocol byte, 32-bit length, opcode),
// tags, and the messages a downloader sends and reads. Parsers take hostile input: a packet's
// length is bounded before anything is buffered and every field is checked against what is left.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "components/haulcore/core/md4.h"

namespace haul {

constexpr uint8_t kEd2kProtocol = 0xE3;   // the original protocol
constexpr uint8_t kEmuleProtocol = 0xC5;  // extensions
constexpr uint8_t kPackedProtocol = 0xD4; // extensions, payload deflated (we never ask for it)
// Largest packet we take; data blocks are about 10 KiB, hash sets of the largest files ~70 KiB.
constexpr uint32_t kEd2kMaxPacket = 512 * 1024;
// Largest range one request names (what peers serve per range).
constexpr uint32_t kEd2kBlockRequest = 180 * 1024;

namespace ed2k_op {
constexpr uint8_t kHello = 0x01;
constexpr uint8_t kSendingPart = 0x46;
constexpr uint8_t kRequestParts = 0x47;
constexpr uint8_t kNoSuchFile = 0x48;
constexpr uint8_t kEndOfDownload = 0x49;
constexpr uint8_t kHelloAnswer = 0x4C;
constexpr uint8_t kSetRequestFileId = 0x4F;
constexpr uint8_t kFileStatus = 0x50;
constexpr uint8_t kHashsetRequest = 0x51;
constexpr uint8_t kHashsetAnswer = 0x52;
constexpr uint8_t kStartUploadRequest = 0x54;
constexpr uint8_t kAcceptUpload = 0x55;
constexpr uint8_t kCancelTransfer = 0x56;
constexpr uint8_t kOutOfParts = 0x57;
constexpr uint8_t kRequestFileName = 0x58;
constexpr uint8_t kFileNameAnswer = 0x59;
constexpr uint8_t kQueueRankOld = 0x5C; // original protocol, 32-bit rank
// Extension protocol.
constexpr uint8_t kEmuleInfo = 0x01;
constexpr uint8_t kEmuleInfoAnswer = 0x02;
constexpr uint8_t kCompressedPart = 0x40;
constexpr uint8_t kQueueRanking = 0x60;
constexpr uint8_t kRequestSources = 0x81;
constexpr uint8_t kAnswerSources = 0x82;
constexpr uint8_t kRequestSources2 = 0x83;
constexpr uint8_t kAnswerSources2 = 0x84;
constexpr uint8_t kCompressedPart64 = 0xA1;
constexpr uint8_t kSendingPart64 = 0xA2;
constexpr uint8_t kRequestParts64 = 0xA3;
} // namespace ed2k_op

struct Ed2kPacket {
    uint8_t protocol = 0;
    uint8_t opcode = 0;
    std::string_view payload; // points into the buffer given
};

enum class Ed2kFrame { NeedMore, Ok, Bad };

// One packet off the front of `buffer`. Bad: an unknown protocol byte, a zero length or one over
// kEd2kMaxPacket (the connection is then dropped).
Ed2kFrame TakeEd2kPacket(std::string_view buffer, Ed2kPacket& out, size_t& consumed);
std::string BuildEd2kPacket(uint8_t protocol, uint8_t opcode, std::string_view payload);

// A tag: a name (one-byte id or a string) and a number, a string or a hash.
struct Ed2kTag {
    uint8_t id = 0;   // 0 when the tag is named by a string
    std::string name; // only when id is 0
    enum class Kind { Number, String, Hash, Other } kind = Kind::Other;
    uint64_t number = 0;
    std::string text; // the string, or the 16 hash bytes
};

namespace ed2k_tag {
constexpr uint8_t kName = 0x01;
constexpr uint8_t kVersion = 0x11;
constexpr uint8_t kUdpPorts = 0xF9;
constexpr uint8_t kMiscOptions1 = 0xFA;
constexpr uint8_t kEmuleVersion = 0xFB;
constexpr uint8_t kMiscOptions2 = 0xFE;
} // namespace ed2k_tag

// What a hello or hello answer says about its sender.
struct Ed2kHello {
    Md4Digest userHash{};
    uint32_t clientId = 0;
    uint16_t port = 0;
    std::vector<Ed2kTag> tags;
    uint32_t serverIp = 0;
    uint16_t serverPort = 0;
    // From the tags.
    std::string nick;
    bool extended = false; // speaks the extension protocol (sent its version tag)
    uint32_t misc1 = 0, misc2 = 0;
    uint8_t SourceExchangeVersion() const { return static_cast<uint8_t>((misc1 >> 12) & 15); }
    uint8_t CompressionVersion() const { return static_cast<uint8_t>((misc1 >> 20) & 15); }
    bool LargeFiles() const { return (misc2 >> 4) & 1; }
};

// Our hello (`answer` false) or hello answer: extension protocol with source exchange version 1
// and large files, no compression, no multipacket, no secure ident.
std::string BuildEd2kHello(bool answer, const Md4Digest& userHash, uint32_t clientId, uint16_t port,
                           std::string_view nick);
std::optional<Ed2kHello> ParseEd2kHello(std::string_view payload, bool answer);

// Messages that carry only the file hash: file name, file id (status), hash set, upload and
// source requests.
std::string BuildEd2kFileRequest(uint8_t protocol, uint8_t opcode, const Md4Digest& file);
std::optional<Md4Digest> ParseEd2kFileOnly(std::string_view payload);

struct Ed2kFileName {
    Md4Digest file{};
    std::string name; // bytes as sent (UTF-8 from current peers)
};
std::optional<Ed2kFileName> ParseEd2kFileName(std::string_view payload);

// Which parts the peer has; `complete` when it sent no part map (it has them all).
struct Ed2kFileStatus {
    Md4Digest file{};
    bool complete = false;
    std::vector<bool> parts;
};
// `dataParts` is the file's part count: a map of another length is refused.
std::optional<Ed2kFileStatus> ParseEd2kFileStatus(std::string_view payload, uint32_t dataParts);

struct Ed2kHashset {
    Md4Digest file{};
    std::vector<Md4Digest> parts;
};
std::optional<Ed2kHashset> ParseEd2kHashset(std::string_view payload);

// Rank in the peer's queue, from either protocol's message.
std::optional<uint32_t> ParseEd2kQueueRank(uint8_t protocol, uint8_t opcode, std::string_view payload);

struct Ed2kRange {
    uint64_t start = 0, end = 0; // end exclusive
};
// Up to three ranges; unused slots are sent as 0..0. Offsets past 4 GiB need the 64-bit form,
// which the builder picks (the protocol byte then differs). Empty when `ranges` is empty or has
// more than three entries, or a range is empty or reversed.
std::string BuildEd2kRequestParts(const Md4Digest& file, const std::vector<Ed2kRange>& ranges);

struct Ed2kPartData {
    Md4Digest file{};
    uint64_t start = 0, end = 0;
    std::string_view data; // end - start bytes, points into the payload
};
// A sending-part message (32- or 64-bit); null when the data length does not match the range.
std::optional<Ed2kPartData> ParseEd2kSendingPart(uint8_t opcode, std::string_view payload);

// Source exchange: a peer's answer lists other peers that have the file.
struct Ed2kSource {
    uint32_t ip = 0; // a.b.c.d as (a << 24 | b << 16 | c << 8 | d)
    uint16_t port = 0;
};
// The original answer (entries of version `version`) or the second form (its version inside).
// Low ids (peers behind a firewall, reachable only through a server) are left out.
std::optional<std::vector<Ed2kSource>> ParseEd2kSources(uint8_t opcode, std::string_view payload,
                                                        uint8_t version, Md4Digest& file);

} // namespace haul
