/*
 * Frames, builds and parses eD2k peer messages as byte strings, keeping no state between calls.
 * TakeEd2kPacket splits received bytes into packets whose payload view is what the parsers take;
 * the builders run the other way and end in BuildEd2kPacket. Parsers read through a Reader that
 * remembers its first failure, so they can take several fields and test Ok() once before using
 * them. Payload and part data are views, valid only as long as the buffer they were cut from.
 */
#include "components/haulcore/core/ed2k_wire.h"

#include <cstring>

namespace haul {

namespace {

// Reads little-endian fields; any read past the end marks the reader failed.
class Reader {
  public:
    explicit Reader(std::string_view data) : data_(data) {}
    bool Ok() const { return ok_; }
    size_t Left() const { return data_.size() - pos_; }
    uint64_t Uint(int bytes) {
        if (!Need(static_cast<size_t>(bytes)))
            return 0;
        uint64_t v = 0;
        // The cast through uint8_t keeps a byte of 0x80 or more from being sign-extended over the
        // higher bytes. Bytes 34 12 give 0x1234.
        for (int i = 0; i < bytes; ++i)
            v |= static_cast<uint64_t>(static_cast<uint8_t>(data_[pos_ + i])) << (8 * i);
        pos_ += static_cast<size_t>(bytes);
        return v;
    }
    std::string_view Bytes(size_t n) {
        if (!Need(n))
            return {};
        std::string_view out = data_.substr(pos_, n);
        pos_ += n;
        return out;
    }
    Md4Digest Hash() {
        Md4Digest d{};
        std::string_view b = Bytes(16);
        if (ok_)
            std::memcpy(d.data(), b.data(), 16);
        return d;
    }
    std::string_view Rest() { return Bytes(Left()); }

  private:
    // Failure is sticky: after one short read every later read gives zero or an empty view and
    // leaves pos_ where it was. Because pos_ moves only after this check it never passes the end,
    // so Left() cannot wrap.
    bool Need(size_t n) {
        if (!ok_ || Left() < n)
            ok_ = false;
        return ok_;
    }
    std::string_view data_;
    size_t pos_ = 0;
    bool ok_ = true;
};

void PutUint(std::string& out, uint64_t v, int bytes) {
    // Lowest byte first, the order Reader::Uint expects; bits above the given width are dropped.
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<char>(v >> (8 * i)));
}

void PutHash(std::string& out, const Md4Digest& d) {
    out.append(reinterpret_cast<const char*>(d.data()), d.size());
}

// Tags in the original form (a one-byte name written as a 16-bit length of 1): every peer
// reads it.
void PutNumberTag(std::string& out, uint8_t id, uint32_t value) {
    // Id 0x11 with value 0x3C comes out as 03 01 00 11 3C 00 00 00.
    out.push_back(0x03);
    PutUint(out, 1, 2);
    out.push_back(static_cast<char>(id));
    PutUint(out, value, 4);
}

void PutStringTag(std::string& out, uint8_t id, std::string_view value) {
    out.push_back(0x02);
    PutUint(out, 1, 2);
    out.push_back(static_cast<char>(id));
    PutUint(out, value.size(), 2);
    out.append(value);
}

bool ReadTag(Reader& r, Ed2kTag& tag) {
    uint8_t type = static_cast<uint8_t>(r.Uint(1));
    // The high bit marks the short form, where a single id byte replaces the length and name: 0x83
    // is a number tag (0x03) in that form.
    if (type & 0x80) {
        type &= 0x7F;
        tag.id = static_cast<uint8_t>(r.Uint(1));
    } else {
        size_t len = static_cast<size_t>(r.Uint(2));
        std::string_view name = r.Bytes(len);
        if (!r.Ok())
            return false;
        // A one-byte name is the same thing as a short-form id, so both forms end up in tag.id and
        // callers need to compare only that.
        if (len == 1)
            tag.id = static_cast<uint8_t>(name[0]);
        else
            tag.name = std::string(name);
    }
    if (!r.Ok())
        return false;
    using K = Ed2kTag::Kind;
    switch (type) {
    case 0x01:
        tag.kind = K::Hash;
        tag.text = std::string(r.Bytes(16));
        break;
    case 0x02:
        tag.kind = K::String;
        tag.text = std::string(r.Bytes(static_cast<size_t>(r.Uint(2))));
        break;
    case 0x03:
        tag.kind = K::Number;
        tag.number = r.Uint(4);
        break;
    // The value types that are only skipped leave the kind at Other. Their bytes must still be
    // consumed, or the next tag would be read from the middle of this one.
    case 0x04: // float
        r.Bytes(4);
        break;
    case 0x05: // bool
        r.Bytes(1);
        break;
    case 0x06: // bool array
        r.Bytes((static_cast<size_t>(r.Uint(2)) + 7) / 8);
        break;
    case 0x07: // blob
        r.Bytes(static_cast<size_t>(r.Uint(4)));
        break;
    case 0x08:
        tag.kind = K::Number;
        tag.number = r.Uint(2);
        break;
    case 0x09:
        tag.kind = K::Number;
        tag.number = r.Uint(1);
        break;
    case 0x0A: // small blob
        r.Bytes(static_cast<size_t>(r.Uint(1)));
        break;
    case 0x0B:
        tag.kind = K::Number;
        tag.number = r.Uint(8);
        break;
    default:
        // Types 0x11 to 0x20 carry the string length in the type itself, 1 to 16 bytes: 0x13 is
        // followed by three characters. For an unknown type the value's length is unknown too, so
        // the rest of the list cannot be read.
        if (type < 0x11 || type > 0x20)
            return false; // a type we cannot skip
        tag.kind = K::String;
        tag.text = std::string(r.Bytes(type - 0x10u));
    }
    return r.Ok();
}

bool ValidRange(const Ed2kRange& r) {
    return r.end > r.start;
}

} // namespace

// Looks at the front of the buffer without changing it; `out` and `consumed` are written only on
// Ok, and the caller then drops `consumed` bytes before calling again. The protocol byte is judged
// as soon as it is there, the length once five bytes are.
Ed2kFrame TakeEd2kPacket(std::string_view buffer, Ed2kPacket& out, size_t& consumed) {
    if (buffer.empty())
        return Ed2kFrame::NeedMore;
    uint8_t protocol = static_cast<uint8_t>(buffer[0]);
    if (protocol != kEd2kProtocol && protocol != kEmuleProtocol && protocol != kPackedProtocol)
        return Ed2kFrame::Bad;
    if (buffer.size() < 5)
        return Ed2kFrame::NeedMore;
    Reader r(buffer.substr(1, 4));
    uint64_t length = r.Uint(4); // opcode and payload
    // Checked before waiting for the body, so an oversized length ends in Bad at once and not in
    // an endless NeedMore.
    if (length == 0 || length > kEd2kMaxPacket)
        return Ed2kFrame::Bad;
    if (buffer.size() < 5 + length)
        return Ed2kFrame::NeedMore;
    out.protocol = protocol;
    out.opcode = static_cast<uint8_t>(buffer[5]);
    // The length counts the opcode: 17 means an opcode and 16 payload bytes, 22 bytes in all. A
    // length of 1 gives an empty payload.
    out.payload = buffer.substr(6, length - 1);
    consumed = 5 + static_cast<size_t>(length);
    return Ed2kFrame::Ok;
}

std::string BuildEd2kPacket(uint8_t protocol, uint8_t opcode, std::string_view payload) {
    std::string out;
    out.reserve(6 + payload.size());
    out.push_back(static_cast<char>(protocol));
    PutUint(out, payload.size() + 1, 4);
    out.push_back(static_cast<char>(opcode));
    out.append(payload);
    return out;
}

std::string BuildEd2kHello(bool answer, const Md4Digest& userHash, uint32_t clientId, uint16_t port,
                           std::string_view nick) {
    std::string p;
    // Only the hello starts with this byte; the answer begins directly with the hash.
    // ParseEd2kHello needs the same `answer` value to find the fields.
    if (!answer)
        p.push_back(16); // hash size
    PutHash(p, userHash);
    PutUint(p, clientId, 4);
    PutUint(p, port, 2);
    // Must equal the number of tag calls below; a reader would otherwise take the server fields
    // for a tag, or a tag for the server fields.
    PutUint(p, 5, 4); // tag count
    PutStringTag(p, ed2k_tag::kName, nick);
    PutNumberTag(p, ed2k_tag::kVersion, 0x3C);
    // Unicode names, source exchange 1; no compression, UDP, secure ident, extended requests.
    PutNumberTag(p, ed2k_tag::kMiscOptions1, (1u << 28) | (1u << 12));
    PutNumberTag(p, ed2k_tag::kMiscOptions2, 1u << 4); // large files
    PutNumberTag(p, ed2k_tag::kEmuleVersion, (0x0Au << 24) | (1u << 17));
    PutUint(p, 0, 4); // no server
    PutUint(p, 0, 2);
    return BuildEd2kPacket(kEd2kProtocol, answer ? ed2k_op::kHelloAnswer : ed2k_op::kHello, p);
}

std::optional<Ed2kHello> ParseEd2kHello(std::string_view payload, bool answer) {
    Reader r(payload);
    if (!answer && r.Uint(1) != 16)
        return std::nullopt;
    Ed2kHello h;
    h.userHash = r.Hash();
    h.clientId = static_cast<uint32_t>(r.Uint(4));
    h.port = static_cast<uint16_t>(r.Uint(2));
    uint64_t count = r.Uint(4);
    // Dividing what is left bounds the loop before it starts: with 30 bytes left, a count above 10
    // is refused.
    if (!r.Ok() || count > r.Left() / 3) // the smallest tag takes three bytes
        return std::nullopt;
    for (uint64_t i = 0; i < count; ++i) {
        Ed2kTag tag;
        if (!ReadTag(r, tag))
            return std::nullopt;
        // Known ids count only with the expected kind; a mismatch is ignored here but still kept
        // in the tag list. If an id is repeated, the last one wins.
        if (tag.name.empty()) {
            if (tag.id == ed2k_tag::kName && tag.kind == Ed2kTag::Kind::String)
                h.nick = tag.text;
            else if (tag.id == ed2k_tag::kEmuleVersion && tag.kind == Ed2kTag::Kind::Number)
                h.extended = true;
            else if (tag.id == ed2k_tag::kMiscOptions1 && tag.kind == Ed2kTag::Kind::Number)
                h.misc1 = static_cast<uint32_t>(tag.number);
            else if (tag.id == ed2k_tag::kMiscOptions2 && tag.kind == Ed2kTag::Kind::Number)
                h.misc2 = static_cast<uint32_t>(tag.number);
        }
        // Moved only now, since the nick above is copied out of tag.text.
        h.tags.push_back(std::move(tag));
    }
    h.serverIp = static_cast<uint32_t>(r.Uint(4));
    h.serverPort = static_cast<uint16_t>(r.Uint(2));
    // Some peers append a few bytes of their own after the server address.
    if (!r.Ok())
        return std::nullopt;
    return h;
}

std::string BuildEd2kFileRequest(uint8_t protocol, uint8_t opcode, const Md4Digest& file) {
    std::string p;
    PutHash(p, file);
    return BuildEd2kPacket(protocol, opcode, p);
}

std::optional<Md4Digest> ParseEd2kFileOnly(std::string_view payload) {
    Reader r(payload);
    Md4Digest d = r.Hash();
    if (!r.Ok())
        return std::nullopt;
    return d;
}

std::optional<Ed2kFileName> ParseEd2kFileName(std::string_view payload) {
    Reader r(payload);
    Ed2kFileName out;
    out.file = r.Hash();
    out.name = std::string(r.Bytes(static_cast<size_t>(r.Uint(2))));
    if (!r.Ok())
        return std::nullopt;
    return out;
}

std::optional<Ed2kFileStatus> ParseEd2kFileStatus(std::string_view payload, uint32_t dataParts) {
    Reader r(payload);
    Ed2kFileStatus out;
    out.file = r.Hash();
    uint32_t count = static_cast<uint32_t>(r.Uint(2));
    if (!r.Ok())
        return std::nullopt;
    // A count of zero means no map follows. The map is filled in with `dataParts` true entries, so
    // callers can index parts the same way in both cases.
    if (count == 0) {
        out.complete = true;
        out.parts.assign(dataParts, true);
        return out;
    }
    if (count != dataParts)
        return std::nullopt;
    std::string_view bits = r.Bytes((count + 7) / 8);
    if (!r.Ok())
        return std::nullopt;
    out.parts.resize(count);
    bool all = true;
    for (uint32_t i = 0; i < count; ++i) {
        // The lowest bit of each byte comes first: part 10 is bit 2 of the second byte. A map with
        // every bit set also counts as complete.
        out.parts[i] = (static_cast<uint8_t>(bits[i / 8]) >> (i % 8)) & 1;
        all = all && out.parts[i];
    }
    out.complete = all;
    return out;
}

std::optional<Ed2kHashset> ParseEd2kHashset(std::string_view payload) {
    Reader r(payload);
    Ed2kHashset out;
    out.file = r.Hash();
    size_t count = static_cast<size_t>(r.Uint(2));
    // The count is compared with the bytes present before memory is reserved for it. Whether it
    // suits the file's size is not decided here; Ed2kFileHashFromParts makes that check.
    if (!r.Ok() || r.Left() < count * 16)
        return std::nullopt;
    out.parts.reserve(count);
    for (size_t i = 0; i < count; ++i)
        out.parts.push_back(r.Hash());
    return out;
}

std::optional<uint32_t> ParseEd2kQueueRank(uint8_t protocol, uint8_t opcode, std::string_view payload) {
    Reader r(payload);
    uint32_t rank = 0;
    // Protocol and opcode are matched together because the two protocols reuse opcode numbers:
    // 0x01 is kHello in one and kEmuleInfo in the other.
    if (protocol == kEd2kProtocol && opcode == ed2k_op::kQueueRankOld)
        rank = static_cast<uint32_t>(r.Uint(4));
    else if (protocol == kEmuleProtocol && opcode == ed2k_op::kQueueRanking)
        rank = static_cast<uint32_t>(r.Uint(2)); // ten reserved bytes follow
    else
        return std::nullopt;
    if (!r.Ok())
        return std::nullopt;
    return rank;
}

std::string BuildEd2kRequestParts(const Md4Digest& file, const std::vector<Ed2kRange>& ranges) {
    if (ranges.empty() || ranges.size() > 3)
        return {};
    bool wide = false;
    for (const auto& range : ranges) {
        if (!ValidRange(range))
            return {};
        // One range that needs 64 bits widens all six offsets, as the message has a single width.
        // An end of exactly 4,294,967,296 already does.
        wide = wide || range.end > 0xFFFFFFFFull;
    }
    int bytes = wide ? 8 : 4;
    std::string p;
    PutHash(p, file);
    // All three starts are written first, then all three ends, not start and end in pairs. With
    // the hash that makes 40 bytes in the narrow form and 64 in the wide one.
    for (size_t i = 0; i < 3; ++i)
        PutUint(p, i < ranges.size() ? ranges[i].start : 0, bytes);
    for (size_t i = 0; i < 3; ++i)
        PutUint(p, i < ranges.size() ? ranges[i].end : 0, bytes);
    return wide ? BuildEd2kPacket(kEmuleProtocol, ed2k_op::kRequestParts64, p)
                : BuildEd2kPacket(kEd2kProtocol, ed2k_op::kRequestParts, p);
}

std::optional<Ed2kPartData> ParseEd2kSendingPart(uint8_t opcode, std::string_view payload) {
    int bytes = opcode == ed2k_op::kSendingPart64 ? 8 : 4;
    Reader r(payload);
    Ed2kPartData out;
    out.file = r.Hash();
    out.start = r.Uint(bytes);
    out.end = r.Uint(bytes);
    // The order check comes before the subtraction, which is unsigned and would wrap for a
    // reversed range.
    if (!r.Ok() || out.end <= out.start || out.end - out.start != r.Left())
        return std::nullopt;
    out.data = r.Rest();
    return out;
}

std::optional<std::vector<Ed2kSource>> ParseEd2kSources(uint8_t opcode, std::string_view payload,
                                                        uint8_t version, Md4Digest& file) {
    Reader r(payload);
    if (opcode == ed2k_op::kAnswerSources2)
        version = static_cast<uint8_t>(r.Uint(1));
    else if (opcode != ed2k_op::kAnswerSources)
        return std::nullopt;
    // This also catches an empty second-form payload, whose version reads as 0.
    if (version < 1 || version > 4)
        return std::nullopt;
    file = r.Hash();
    size_t count = static_cast<size_t>(r.Uint(2));
    // An entry takes 12 bytes in version 1, 28 in versions 2 and 3, and 29 in version 4.
    size_t entry = 12 + (version >= 2 ? 16 : 0) + (version >= 4 ? 1 : 0);
    if (!r.Ok() || r.Left() < count * entry)
        return std::nullopt;
    std::vector<Ed2kSource> out;
    for (size_t i = 0; i < count; ++i) {
        uint32_t id = static_cast<uint32_t>(r.Uint(4));
        uint16_t port = static_cast<uint16_t>(r.Uint(2));
        // The rest of the entry is consumed before the low id test, so that a skipped source still
        // leaves the reader at the next entry.
        r.Bytes(entry - 6); // server address, user hash, connection options
        if (id < (1u << 24) || port == 0)
            continue; // a low id: reachable only through its server
        // Up to version 2 the id is the address in wire order; later ones send it reversed.
        uint32_t ip =
            version >= 3 ? id : ((id & 0xFF) << 24 | (id & 0xFF00) << 8 | (id >> 8 & 0xFF00) | id >> 24);
        out.push_back({ip, port});
    }
    return out;
}

} // namespace haul
