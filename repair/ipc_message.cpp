/*
 * Turns the protocol's messages into little-endian bytes and back. ParseIpcMessage picks the class
 * by the type word; that class's Parse takes the header through Begin and then reads the body
 * fields in order from the same Reader. The other way, Serialize allocates what BodySize reports
 * and has WriteBody fill it through a Writer. BodySize, WriteBody and Parse of a class must
 * therefore describe the same layout, and a change to one needs the others changed too.
 */
#include "repair/ipc_message.h"

#include <limits>

namespace pixmend {
namespace {

// Bounded little-endian reader: once a read fails, every later read fails too.
class Reader {
  public:
    explicit Reader(Bytes data) : data_(data) {}

    bool U32(std::uint32_t& v) {
        // pos_ never passes the end of the data, so the subtraction cannot wrap.
        if (!ok_ || data_.size() - pos_ < 4)
            return Fail();
        const std::uint8_t* p = data_.data() + pos_;
        v = std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
            (std::uint32_t{p[3]} << 24);
        pos_ += 4;
        return true;
    }

    // A count of UTF-16 units, then the units; the text ends at the first NUL unit.
    bool Text(std::u16string& text) {
        std::uint32_t units;
        if (!U32(units))
            return false;
        // Doubling in 32 bits would wrap: 0x80000001 units would appear to take 2 bytes.
        const std::uint64_t bytes = std::uint64_t{units} * 2;
        if (bytes > data_.size() - pos_)
            return Fail();
        text.clear();
        const std::uint8_t* p = data_.data() + pos_;
        for (std::uint32_t i = 0; i < units; ++i) {
            const char16_t c = static_cast<char16_t>(p[2 * i] | (p[2 * i + 1] << 8));
            if (c == 0)
                break;
            text.push_back(c);
        }
        // Skips the full declared length even when a NUL ended the text early, or the next field
        // would be read from the wrong place. Four units "ab", NUL, "x" give "ab" and still
        // advance 8 bytes.
        pos_ += static_cast<std::size_t>(bytes);
        return true;
    }

    std::size_t Remaining() const { return ok_ ? data_.size() - pos_ : 0; }

  private:
    bool Fail() {
        ok_ = false;
        return false;
    }

    Bytes data_;
    std::size_t pos_ = 0;
    bool ok_ = true;
};

struct Header {
    std::uint32_t source, destination, type, bodyLength;
};

// The type is read to move past it and is not compared here; ParseIpcMessage has already chosen
// the class by it.
std::optional<Header> ReadHeader(Reader& r) {
    Header h;
    if (!r.U32(h.source) || !r.U32(h.destination) || !r.U32(h.type) || !r.U32(h.bodyLength))
        return std::nullopt;
    return h;
}

// Header fields plus the minimum payload and body sizes that the type demands.
template <class M>
std::optional<M> Begin(Reader& r, Bytes payload, std::size_t minPayload, std::uint32_t minBody) {
    // minPayload includes the header, minBody does not. bodyLength is only held against the
    // minimum; later reads are bounded by the payload itself.
    if (payload.size() < minPayload)
        return std::nullopt;
    auto h = ReadHeader(r);
    if (!h || h->bodyLength < minBody)
        return std::nullopt;
    M m;
    m.source = h->source;
    m.destination = h->destination;
    m.bodyLength = h->bodyLength;
    return m;
}

// Bytes a text takes on the wire: the count, then two per unit, so "ab" takes 8.
std::uint64_t TextSize(const std::u16string& s) {
    return 4 + 2 * std::uint64_t{s.size()};
}

} // namespace

// Writes without any bounds check, so the buffer must have the exact size that BodySize gave.
class IpcMessage::Writer {
  public:
    explicit Writer(std::uint8_t* out) : out_(out) {}
    void U32(std::uint32_t v) {
        out_[0] = static_cast<std::uint8_t>(v);
        out_[1] = static_cast<std::uint8_t>(v >> 8);
        out_[2] = static_cast<std::uint8_t>(v >> 16);
        out_[3] = static_cast<std::uint8_t>(v >> 24);
        out_ += 4;
    }
    void Text(const std::u16string& s) {
        U32(static_cast<std::uint32_t>(s.size()));
        for (char16_t c : s) {
            *out_++ = static_cast<std::uint8_t>(c);
            *out_++ = static_cast<std::uint8_t>(c >> 8);
        }
    }

  private:
    std::uint8_t* out_;
};

// The result 0 matches no IpcType, so ParseIpcMessage sends a short payload to its default branch.
std::uint32_t PayloadType(Bytes payload) {
    if (payload.size() < kIpcHeaderSize)
        return 0;
    const std::uint8_t* p = payload.data() + 8;
    return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
           (std::uint32_t{p[3]} << 24);
}

std::optional<Bytes> IpcMessage::Serialize() {
    const std::uint64_t body = BodySize();
    // The whole payload must be expressible as a 32-bit length (COPYDATASTRUCT.cbData).
    if (body > std::numeric_limits<std::uint32_t>::max() - kIpcHeaderSize)
        return std::nullopt;
    bodyLength = static_cast<std::uint32_t>(body);
    // Filled aside and moved into buffer_ at the end, so a failed allocation leaves the previous
    // serialisation in place.
    std::vector<std::uint8_t> buffer;
    try {
        buffer.resize(kIpcHeaderSize + static_cast<std::size_t>(body));
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
    Writer w(buffer.data());
    w.U32(source);
    w.U32(destination);
    w.U32(Type());
    w.U32(bodyLength);
    WriteBody(w);
    buffer_ = std::move(buffer);
    return Bytes(buffer_);
}

std::optional<RepairRequest> RepairRequest::Parse(Bytes payload) {
    Reader r(payload);
    // 24 is the header plus two words: the action, then either the text's count or the number of
    // entries.
    auto m = Begin<RepairRequest>(r, payload, 24, 8);
    if (!m || !r.U32(m->action))
        return std::nullopt;
    if (!HasList(m->action)) {
        if (!r.Text(m->text))
            return std::nullopt;
        return m;
    }
    std::uint32_t count;
    if (!r.U32(count))
        return std::nullopt;
    // Each entry takes at least two counts (8 bytes): the data behind the count bounds the list.
    if (std::uint64_t{count} * 8 > r.Remaining())
        return std::nullopt;
    for (std::uint32_t i = 0; i < count; ++i) {
        RequestEntry e;
        if (!r.Text(e.extraText) || !r.Text(e.url))
            return std::nullopt;
        m->entries.push_back(std::move(e));
    }
    // tid comes behind the list, so its position is known only once every entry has been read.
    if (!r.U32(m->tid))
        return std::nullopt;
    return m;
}

std::uint64_t RepairRequest::BodySize() const {
    if (!HasList(action))
        return 4 + TextSize(text);
    // Action, entry count and tid. One entry with an empty extraText and a url of 10 units adds 4
    // + 24, giving 40.
    std::uint64_t size = 4 + 4 + 4;
    for (const auto& e : entries)
        size += TextSize(e.extraText) + TextSize(e.url);
    return size;
}

void RepairRequest::WriteBody(Writer& w) const {
    w.U32(action);
    if (!HasList(action)) {
        w.Text(text);
        return;
    }
    w.U32(static_cast<std::uint32_t>(entries.size()));
    for (const auto& e : entries) {
        w.Text(e.extraText);
        w.Text(e.url);
    }
    w.U32(tid);
}

std::optional<RepairResult> RepairResult::Parse(Bytes payload) {
    Reader r(payload);
    // The smallest body is two empty texts (4 bytes of count each) plus width and height.
    auto m = Begin<RepairResult>(r, payload, kIpcHeaderSize + 16, 16);
    if (!m || !r.Text(m->url) || !r.Text(m->path) || !r.U32(m->width) || !r.U32(m->height))
        return std::nullopt;
    return m;
}

std::uint64_t RepairResult::BodySize() const {
    return TextSize(url) + TextSize(path) + 8;
}

void RepairResult::WriteBody(Writer& w) const {
    w.Text(url);
    w.Text(path);
    w.U32(width);
    w.U32(height);
}

// There is no body, so a complete header is enough, and bytes behind it are ignored.
std::optional<HelperExit> HelperExit::Parse(Bytes payload) {
    Reader r(payload);
    return Begin<HelperExit>(r, payload, kIpcHeaderSize, 0);
}

std::optional<PendingForward> PendingForward::Parse(Bytes payload) {
    Reader r(payload);
    return Begin<PendingForward>(r, payload, kIpcHeaderSize, 0);
}

std::optional<ClientRegistration> ClientRegistration::Parse(Bytes payload) {
    Reader r(payload);
    // The header and the one flag word.
    auto m = Begin<ClientRegistration>(r, payload, 20, 4);
    if (!m || !r.U32(m->flag))
        return std::nullopt;
    return m;
}

void ClientRegistration::WriteBody(Writer& w) const {
    w.U32(flag);
}

AnyIpcMessage ParseIpcMessage(Bytes payload) {
    // Each Parse returns a different optional type, hence the generic lambda: it moves a parsed
    // message into the variant and turns nullopt into monostate.
    auto wrap = [](auto&& m) -> AnyIpcMessage {
        if (m)
            return std::move(*m);
        return std::monostate{};
    };
    switch (PayloadType(payload)) {
    case kRepairRequest:
        return wrap(RepairRequest::Parse(payload));
    case kRepairResult:
        return wrap(RepairResult::Parse(payload));
    case kHelperExit:
        return wrap(HelperExit::Parse(payload));
    case kPendingForward:
        return wrap(PendingForward::Parse(payload));
    case kClientRegistration:
        return wrap(ClientRegistration::Parse(payload));
    default:
        return std::monostate{};
    }
}

} // namespace pixmend
