/*
 * Reads and writes the memory blocks that carry download requests: a counted list of key and value
 * records for a single task, and a length-prefixed run of entries for a batch. Decoding goes
 * through a bounded reader, so a length pointing past the area ends the decoding instead of being
 * followed. A faulty record rejects a single request as a whole, while a batch keeps the entries
 * read before the fault. The encoders produce the same layouts and return an empty block when the
 * data does not fit.
 */
#include "downloader/shell/handoff.h"

#include <algorithm>
#include <cstring>

namespace pd {
namespace {

// Bounded little-endian reader over a span; every read states whether it fitted.
class Reader {
  public:
    explicit Reader(std::span<const std::byte> data) : data_(data) {}

    size_t Offset() const { return offset_; }
    // The offset advances only after a successful bounds test, so it never passes the end and this
    // subtraction cannot wrap.
    size_t Remaining() const { return data_.size() - offset_; }

    bool U32(std::uint32_t& value) {
        if (Remaining() < 4)
            return false;
        value = 0;
        // The highest byte is taken first and shifted up: the bytes 04 01 00 00 give 0x104, which
        // is 260.
        for (int i = 3; i >= 0; --i)
            value = (value << 8) | std::to_integer<std::uint32_t>(data_[offset_ + i]);
        offset_ += 4;
        return true;
    }

    bool I64(std::int64_t& value) {
        std::uint32_t low = 0, high = 0;
        // All 8 bytes are required up front, so neither half can fail below and a failed read
        // consumes nothing.
        if (Remaining() < 8)
            return false;
        U32(low);
        U32(high);
        value = static_cast<std::int64_t>((static_cast<std::uint64_t>(high) << 32) | low);
        return true;
    }

    bool Bytes(size_t count, std::span<const std::byte>& out) {
        if (Remaining() < count)
            return false;
        // This is a view, not a copy; it is valid only as long as the underlying area.
        out = data_.subspan(offset_, count);
        offset_ += count;
        return true;
    }

  private:
    std::span<const std::byte> data_;
    size_t offset_ = 0;
};

// A record: length (0..4096) and text, wholly inside the area.
bool ReadRecord(Reader& reader, std::u16string& text) {
    std::uint32_t length = 0;
    // The limit is in bytes, not characters, and is tested before any text is read.
    if (!reader.U32(length) || length > kMaxRecordBytes)
        return false;
    std::span<const std::byte> bytes;
    if (!reader.Bytes(length, bytes))
        return false;
    text = DecodeBlockText(bytes);
    return true;
}

bool IsTrueFlag(std::u16string_view value) {
    static constexpr char16_t kTrue[] = u"TRUE";
    // Any mix of upper and lower case is accepted; other values, such as "1" or "yes", count as
    // false.
    if (value.size() != 4)
        return false;
    for (size_t i = 0; i < 4; ++i) {
        char16_t c = value[i];
        if (c >= u'a' && c <= u'z')
            c = static_cast<char16_t>(c - u'a' + u'A');
        if (c != kTrue[i])
            return false;
    }
    return true;
}

void PutU32(std::vector<std::byte>& out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<std::byte>((value >> (8 * i)) & 0xFF));
}

void PutText(std::vector<std::byte>& out, std::u16string_view text) {
    for (char16_t c : text) {
        out.push_back(static_cast<std::byte>(c & 0xFF));
        out.push_back(static_cast<std::byte>(c >> 8));
    }
}

} // namespace

std::u16string DecodeBlockText(std::span<const std::byte> bytes) {
    std::u16string text;
    text.reserve((bytes.size() + 1) / 2);
    for (size_t i = 0; i < bytes.size(); i += 2) {
        std::uint16_t low = std::to_integer<std::uint16_t>(bytes[i]);
        // An odd last byte is taken as a low half with a zero high half, so 41 00 42 decodes to
        // "AB".
        std::uint16_t high = i + 1 < bytes.size() ? std::to_integer<std::uint16_t>(bytes[i + 1]) : 0;
        char16_t unit = static_cast<char16_t>(low | (high << 8));
        // Text ends at the first zero unit, even when the stated length goes further.
        if (unit == 0)
            break;
        text.push_back(unit);
    }
    return text;
}

bool DecodeSingleTaskRequest(std::span<const std::byte> area, SingleTaskRequest& out) {
    // Old contents are cleared first. After a failure `out` may hold the fields read so far, so
    // callers must use it only when the result is true.
    out = SingleTaskRequest{};
    Reader reader(area);
    std::uint32_t rawCount = 0;
    if (!reader.U32(rawCount))
        return false;
    // The count is read as signed, so zero or a negative count skips the loop and yields an empty
    // request with success.
    const auto count = static_cast<std::int32_t>(rawCount);
    for (std::int32_t i = 0; i < count; ++i) {
        std::u16string key, value;
        if (!ReadRecord(reader, key) || !ReadRecord(reader, value))
            return false;
        // Keys are compared exactly, including case. A repeated key overwrites the earlier value,
        // and an unknown key fails the whole request.
        if (key == u"URL")
            out.link = std::move(value);
        else if (key == u"AnchorText")
            out.anchorText = std::move(value);
        else if (key == u"ReferURL")
            out.referrer = std::move(value);
        else if (key == u"Cookie")
            out.cookie = std::move(value);
        else if (key == u"SavePath")
            out.saveFolder = std::move(value);
        else if (key == u"OpenDirect")
            out.openDirect = IsTrueFlag(value);
        else if (key == u"UserNamed")
            out.userNamed = IsTrueFlag(value);
        else
            return false;
    }
    return true;
}

std::vector<BatchEntry> DecodeBatch(std::span<const std::byte> area) {
    std::vector<BatchEntry> entries;
    Reader header(area);
    std::uint32_t total = 0;
    if (!header.U32(total))
        return entries;
    // Everything must lie before both T and the end of the area.
    const size_t end = std::min<size_t>({total, kBatchDataSize, area.size()});
    // The total includes its own 4 bytes, so an end of 4 or less leaves no room for an entry.
    if (end <= 4)
        return entries;
    Reader reader(area.first(end));
    std::uint32_t skip = 0;
    // Steps over the total, which was already read through the other reader.
    reader.U32(skip);
    while (reader.Remaining() > 0) {
        BatchEntry entry;
        std::uint32_t linkBytes = 0, nameBytes = 0;
        std::span<const std::byte> link, name;
        // The reads follow the stored order and stop at the first failure, so an incomplete entry
        // is never added.
        if (!reader.U32(linkBytes) || linkBytes > kMaxBatchLinkBytes || !reader.Bytes(linkBytes, link) ||
            !reader.I64(entry.size) || !reader.U32(nameBytes) || nameBytes > kMaxBatchNameBytes ||
            !reader.Bytes(nameBytes, name))
            break;
        entry.link = DecodeBlockText(link);
        entry.name = DecodeBlockText(name);
        entries.push_back(std::move(entry));
    }
    return entries;
}

std::vector<std::byte> EncodeBatch(const std::vector<BatchEntry>& entries) {
    std::vector<std::byte> image;
    if (entries.empty())
        return image;
    size_t total = 4;
    for (const BatchEntry& entry : entries) {
        // Sizes are checked for all entries before anything is written, so a failure returns an
        // empty image and never a partial one.
        if (entry.link.size() * 2 > kMaxBatchLinkBytes || entry.name.size() * 2 > kMaxBatchNameBytes)
            return image;
        // The fixed 16 bytes are two 4-byte lengths and the 8-byte size. A link of 10 characters
        // and a name of 5 add 16 + 30 = 46, for a total of 50 with the leading 4.
        total += 16 + 2 * (entry.link.size() + entry.name.size());
        if (total > kBatchDataSize)
            return image;
    }
    image.reserve(total);
    PutU32(image, static_cast<std::uint32_t>(total));
    for (const BatchEntry& entry : entries) {
        PutU32(image, static_cast<std::uint32_t>(entry.link.size() * 2));
        PutText(image, entry.link);
        // The size is stored low half first, as the reader expects; a negative size keeps its bits
        // and decodes to the same value.
        const auto size = static_cast<std::uint64_t>(entry.size);
        PutU32(image, static_cast<std::uint32_t>(size & 0xFFFFFFFFu));
        PutU32(image, static_cast<std::uint32_t>(size >> 32));
        PutU32(image, static_cast<std::uint32_t>(entry.name.size() * 2));
        PutText(image, entry.name);
    }
    return image;
}

std::vector<std::byte>
EncodeSingleTaskPairs(const std::vector<std::pair<std::u16string, std::u16string>>& pairs) {
    std::vector<std::byte> area;
    // Even without pairs the block holds a 4-byte zero count, so an empty result can only mean
    // that the data did not fit.
    PutU32(area, static_cast<std::uint32_t>(pairs.size()));
    for (const auto& [key, value] : pairs) {
        for (std::u16string_view text : {std::u16string_view(key), std::u16string_view(value)}) {
            // Lengths are written in bytes, two per character, to match what the record reader
            // expects.
            PutU32(area, static_cast<std::uint32_t>(text.size() * 2));
            PutText(area, text);
        }
        if (area.size() > kSingleTaskDataSize)
            return {};
    }
    return area;
}

} // namespace pd
