/*
 * Recognises an image format by its leading bytes and reads width and height from the header
 * fields. ImageSizeFromHeader trims the input, matches the signature and passes the span to one
 * reader per format. The Be and Le helpers index without checking, so a range must have passed Has
 * first, either in the reader or in the dispatcher. Each reader ends in Size, so the result is two
 * non-zero numbers or 0 x 0.
 */
#include "repair/image_header.h"

#include <algorithm>
#include <cstring>

namespace pixmend {
namespace {

using Bytes = std::span<const std::uint8_t>;

// Compares by subtraction because at + count could wrap. With 10 bytes, at 8 and count 4, only 2
// bytes are left and the answer is false.
bool Has(Bytes b, std::size_t at, std::size_t count) {
    return at <= b.size() && count <= b.size() - at;
}
std::uint32_t Be16(Bytes b, std::size_t at) {
    return (b[at] << 8) | b[at + 1];
}
std::uint32_t Be32(Bytes b, std::size_t at) {
    return (Be16(b, at) << 16) | Be16(b, at + 2);
}
std::uint32_t Le16(Bytes b, std::size_t at) {
    return b[at] | (b[at + 1] << 8);
}
std::uint32_t Le32(Bytes b, std::size_t at) {
    return Le16(b, at) | (Le16(b, at + 2) << 16);
}
// The length comes from strlen, so text cannot contain a NUL; signatures with zero bytes need
// those compared separately.
bool StartsWith(Bytes b, std::size_t at, const char* text) {
    const std::size_t n = std::strlen(text);
    return Has(b, at, n) && std::memcmp(b.data() + at, text, n) == 0;
}

HeaderSize Size(std::uint32_t width, std::uint32_t height) {
    if (width == 0 || height == 0)
        return {};
    return {width, height};
}

HeaderSize Png(Bytes b) {
    // The first chunk is IHDR: width and height as big-endian words.
    if (!Has(b, 8, 16) || !StartsWith(b, 12, "IHDR"))
        return {};
    const std::uint32_t w = Be32(b, 16), h = Be32(b, 20);
    // PNG limits both dimensions to 2^31 - 1.
    if (w > 0x7FFFFFFF || h > 0x7FFFFFFF)
        return {};
    return Size(w, h);
}

HeaderSize Gif(Bytes b) {
    // The logical screen, which the page shows.
    if (!Has(b, 6, 4))
        return {};
    return Size(Le16(b, 6), Le16(b, 8));
}

// Walks the segments behind the two-byte start marker until a frame header turns up. Each round
// moves at forward, so the walk ends at the latest where the span does.
HeaderSize Jpeg(Bytes b) {
    std::size_t at = 2;
    for (;;) {
        while (Has(b, at, 1) && b[at] != 0xFF)
            ++at; // stray bytes between segments, as decoders tolerate
        while (Has(b, at, 1) && b[at] == 0xFF)
            ++at; // fill bytes
        if (!Has(b, at, 1))
            return {};
        const std::uint8_t marker = b[at++];
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8))
            continue; // no length
        if (marker == 0xD9 || marker == 0xDA)
            return {}; // end of image, or scan data before any frame header
        if (!Has(b, at, 2))
            return {};
        // The length counts its own two bytes, so a smaller value cannot be a real segment.
        const std::size_t length = Be16(b, at);
        if (length < 2)
            return {};
        // C0 to CF are frame headers except C4 (Huffman tables), C8 (reserved) and CC (arithmetic
        // conditioning).
        const bool frame =
            marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frame) {
            if (length < 7 || !Has(b, at, 7))
                return {};
            // Behind the length come one byte of precision, then height before width.
            return Size(Be16(b, at + 5), Be16(b, at + 3));
        }
        // at stands on the length field, so adding the length lands on the next marker: a 16-byte
        // segment whose marker starts at 2 has its length at 4, and the walk goes on at 20.
        at += length;
    }
}

HeaderSize Bmp(Bytes b) {
    if (!Has(b, 14, 4))
        return {};
    const std::uint32_t header = Le32(b, 14);
    // The word at 14 is the size of the info header. The 12-byte form has 16-bit dimensions, those
    // from 40 bytes on signed 32-bit ones.
    if (header == 12) {
        if (!Has(b, 18, 4))
            return {};
        return Size(Le16(b, 18), Le16(b, 20));
    }
    if (header < 40 || !Has(b, 18, 8))
        return {};
    const auto w = static_cast<std::int32_t>(Le32(b, 18));
    const auto h = static_cast<std::int32_t>(Le32(b, 22));
    // INT32_MIN has no positive counterpart, so negating it below would overflow.
    if (w <= 0 || h == 0 || h == INT32_MIN)
        return {};
    // A negative height is a top-down bitmap of that many rows.
    return Size(static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h < 0 ? -h : h));
}

HeaderSize Ico(Bytes b) {
    // The first image of the directory; a PNG image gives its own size (an entry says 0 for 256
    // and more).
    if (!Has(b, 6, 16) || Le16(b, 4) == 0)
        return {};
    // The first directory entry starts at 6 and holds its image's offset in its last four bytes.
    // An offset beyond the span is no error: the entry's own size bytes are used instead.
    const std::uint32_t offset = Le32(b, 18);
    if (Has(b, offset, 24) && StartsWith(b, offset, "\x89PNG\r\n\x1a\n"))
        return Png(b.subspan(offset));
    return Size(b[6] ? b[6] : 256, b[7] ? b[7] : 256);
}

// Needs the 8 header bytes that ImageSizeFromHeader has already checked.
HeaderSize Tiff(Bytes b) {
    const bool little = b[0] == 'I';
    auto u16 = [&](std::size_t at) { return little ? Le16(b, at) : Be16(b, at); };
    auto u32 = [&](std::size_t at) { return little ? Le32(b, at) : Be32(b, at); };
    const std::uint32_t ifd = u32(4);
    if (!Has(b, ifd, 2))
        return {};
    const std::uint32_t count = u16(ifd);
    std::uint32_t width = 0, height = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        // Entries are 12 bytes each behind the two-byte count: with ifd 8, the second starts at
        // 22.
        const std::size_t entry = ifd + 2 + std::size_t{i} * 12;
        if (!Has(b, entry, 12))
            return {};
        const std::uint32_t tag = u16(entry), type = u16(entry + 2);
        if (tag != 256 && tag != 257)
            continue;
        // Any other field type leaves 0, which Size turns into the empty result.
        std::uint32_t value = 0;
        if (type == 3)
            value = u16(entry + 8); // SHORT, left-justified in the value field
        else if (type == 4)
            value = u32(entry + 8); // LONG
        (tag == 256 ? width : height) = value;
    }
    return Size(width, height);
}

HeaderSize WebP(Bytes b) {
    if (StartsWith(b, 12, "VP8 ") && Has(b, 20, 10)) {
        // Frame tag (3 bytes), start code, then 14-bit width and height.
        if (b[23] != 0x9D || b[24] != 0x01 || b[25] != 0x2A)
            return {};
        // The top two bits of each word are a scaling factor, not part of the size.
        return Size(Le16(b, 26) & 0x3FFF, Le16(b, 28) & 0x3FFF);
    }
    if (StartsWith(b, 12, "VP8L") && Has(b, 20, 5)) {
        if (b[20] != 0x2F)
            return {};
        // Both dimensions are stored less one, 14 bits each from the lowest bit up: 0x4AC18F holds
        // 399 and 299, so the image is 400 x 300.
        const std::uint32_t bits = Le32(b, 21);
        return Size((bits & 0x3FFF) + 1, ((bits >> 14) & 0x3FFF) + 1);
    }
    if (StartsWith(b, 12, "VP8X") && Has(b, 20, 10)) {
        // The canvas size is two 24-bit little-endian numbers, again stored less one, behind four
        // bytes of flags and reserved space.
        const std::uint32_t w = b[24] | (b[25] << 8) | (b[26] << 16);
        const std::uint32_t h = b[27] | (b[28] << 8) | (b[29] << 16);
        return Size(w + 1, h + 1);
    }
    return {};
}

} // namespace

HeaderSize ImageSizeFromHeader(std::span<const std::uint8_t> bytes) {
    Bytes b = bytes.first(std::min(bytes.size(), kImageHeaderBytes));
    if (StartsWith(b, 0, "\x89PNG\r\n\x1a\n"))
        return Png(b);
    if (StartsWith(b, 0, "GIF87a") || StartsWith(b, 0, "GIF89a"))
        return Gif(b);
    if (Has(b, 0, 3) && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF)
        return Jpeg(b);
    if (StartsWith(b, 0, "BM"))
        return Bmp(b);
    if (Has(b, 0, 4) && b[0] == 0 && b[1] == 0 && b[2] == 1 && b[3] == 0)
        return Ico(b);
    // "II*" is followed by a NUL, and in "MM" files the NUL comes before the star, so StartsWith
    // tests only the text and the zero bytes are compared by hand.
    if (Has(b, 0, 8) && (StartsWith(b, 0, "II*") || StartsWith(b, 0, "MM")) &&
        ((b[0] == 'I' && b[3] == 0) || (b[0] == 'M' && b[2] == 0 && b[3] == '*')))
        return Tiff(b);
    if (StartsWith(b, 0, "RIFF") && StartsWith(b, 8, "WEBP"))
        return WebP(b);
    return {};
}

} // namespace pixmend
