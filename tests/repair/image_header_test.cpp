// Image sizes from headers alone: every format the helper measures, headers cut short, and
// bytes that only look like an image.
#include <gtest/gtest.h>

#include <string>

#include "repair/image_header.h"

namespace pixmend {
namespace {

// Most significant byte first; each cast keeps the low 8 bits, so 300 (0x12C) becomes 00 00 01 2C.
// The braces list four chars, so zero bytes count and the length is always four.
std::string Be32(uint32_t v) {
    return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}
std::string Le16(uint32_t v) {
    return {char(v), char(v >> 8)};
}
// Le16 drops bits above the sixteenth through its casts, so the low half needs no mask: 40 gives
// 28 00 00 00.
std::string Le32(uint32_t v) {
    return Le16(v) + Le16(v >> 16);
}

// 29 bytes: an 8-byte signature, the chunk length 13, "IHDR", then the width at offset 16, the
// height at offset 20 and five more header bytes. No checksum follows. The literals hold zero
// bytes, so their lengths are passed explicitly; otherwise the strings would end at the first
// zero.
std::string Png(uint32_t w, uint32_t h) {
    return std::string("\x89PNG\r\n\x1a\n", 8) + Be32(13) + "IHDR" + Be32(w) + Be32(h) +
           std::string("\x08\x02\0\0\0", 5);
}
// The length field counts its own two bytes but not the marker: a 6-byte body is written as 00 08.
// A body above 65533 bytes would overflow the 16-bit field.
std::string Segment(uint8_t marker, const std::string& body) {
    return std::string("\xFF") + char(marker) + char((body.size() + 2) >> 8) + char(body.size() + 2) + body;
}

HeaderSize Measure(const std::string& bytes) {
    return ImageSizeFromHeader({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()});
}

TEST(ImageHeader, EveryFormatGivesTheSizeItsHeaderStates) {
    const std::string soi("\xFF\xD8", 2);
    // The height (00 09) comes before the width (00 15), so a reader that took them in the wrong
    // order would give 9 x 21.
    const std::string sof = Segment(0xC0, std::string("\x08\x00\x09\x00\x15\x03", 6)); // 21 x 9
    // The width (tag 256) is a 16-bit value and the height (tag 257) a 32-bit one, so both value
    // types are read.
    const std::string ifdLittle = std::string("II*\0", 4) + Le32(8) + Le16(2) + Le16(256) + Le16(3) +
                                  Le32(1) + Le16(8) + Le16(0) + Le16(257) + Le16(4) + Le32(1) + Le32(3) +
                                  Le32(0);
    // A 16-bit value sits in the first half of its 4-byte field. In big-endian order, reading all
    // four bytes of 00 0C 00 00 as one number would give 786432 instead of 12.
    const std::string ifdBig = std::string("MM\0*", 4) + Be32(8) + std::string("\0\2", 2) +
                               std::string("\1\0\0\3", 4) + Be32(1) + std::string("\0\x0c\0\0", 4) +
                               std::string("\1\1\0\3", 4) + Be32(1) + std::string("\0\x05\0\0", 4);
    // The 6-byte directory and the one 16-byte entry end at offset 22, where the image should
    // start. Nothing is there, so 16 x 16 can only come from the entry.
    std::string ico =
        std::string("\0\0\1\0\1\0", 6) + std::string("\x10\x10\0\0\1\0\x20\0", 8) + Le32(40) + Le32(22);
    // The entry's size bytes are zero and a single byte could not hold 300 anyway, so the size has
    // to come from the PNG at offset 22.
    std::string icoPng =
        std::string("\0\0\1\0\1\0", 6) + std::string(8, '\0') + Le32(40) + Le32(22) + Png(300, 280);
    // Some formats do not store the plain size. A negative BMP height means rows from the top, so
    // -11 counts as 11. Lossless WebP packs width - 1 and height - 1 into 14 bits each (99 and 49
    // for 100 x 50), and extended WebP stores them the same way in three bytes each (0x1F and 0x0F
    // for 32 x 16).
    struct Case {
        const char* what;
        std::string bytes;
        uint32_t width, height;
    } cases[] = {
        {"png", Png(13, 7), 13, 7},
        {"gif", "GIF89a" + Le16(4) + Le16(6) + std::string("\0\0\0", 3), 4, 6},
        {"jpeg", soi + sof, 21, 9},
        {"jpeg after app segments and fill bytes",
         soi + Segment(0xE0, "JFIF" + std::string(10, '\0')) + Segment(0xE1, std::string(60000, 'x')) +
             "\xFF" + sof,
         21, 9},
        {"progressive jpeg", soi + Segment(0xC2, std::string("\x08\x01\x00\x02\x00\x03", 6)), 512, 256},
        {"bmp", "BM" + std::string(12, '\0') + Le32(40) + Le32(5) + Le32(11), 5, 11},
        {"top-down bmp", "BM" + std::string(12, '\0') + Le32(40) + Le32(5) + Le32(uint32_t(-11)), 5, 11},
        {"os/2 bmp", "BM" + std::string(12, '\0') + Le32(12) + Le16(3) + Le16(2), 3, 2},
        {"ico", ico, 16, 16},
        {"ico with a png inside", icoPng, 300, 280},
        {"tiff, little-endian", ifdLittle, 8, 3},
        {"tiff, big-endian", ifdBig, 12, 5},
        {"webp lossy",
         "RIFF" + Le32(30) + "WEBPVP8 " + Le32(10) + std::string("\0\0\0\x9d\x01\x2a", 6) + Le16(640) +
             Le16(480),
         640, 480},
        {"webp lossless", "RIFF" + Le32(30) + "WEBPVP8L" + Le32(10) + "\x2f" + Le32((99) | (49 << 14)) + "..",
         100, 50},
        {"webp extended",
         "RIFF" + Le32(30) + "WEBPVP8X" + Le32(10) + Le32(0) + std::string("\x1f\0\0\x0f\0\0", 6), 32, 16},
    };
    for (const auto& c : cases) {
        HeaderSize size = Measure(c.bytes);
        EXPECT_EQ(size.width, c.width) << c.what;
        EXPECT_EQ(size.height, c.height) << c.what;
    }
}

TEST(ImageHeader, NoSizeFromWhatIsNoImageOrIsCutShort) {
    const std::string png = Png(300, 200);
    const std::string soi("\xFF\xD8", 2);
    // Several cases hold part of an answer. The PNG cut at 20 bytes has its width but no height,
    // the JPEG reaches scan data (0xDA) before its frame header, and the segment length 1 is less
    // than the two bytes it must count. The TIFF directory offset 0xFFFFFFF0 lies far past the
    // end.
    const std::string cases[] = {
        "",
        "hello, this is not an image\n",
        "<html><body>404</body></html>",
        png.substr(0, 20),
        std::string("\x89PNG\r\n\x1a\n", 8) + std::string(40, '\0'),
        Png(0, 5),
        Png(0x80000000u, 1),
        soi + Segment(0xDA, "scan") + Segment(0xC0, std::string("\x08\x00\x09\x00\x15\x03", 6)),
        soi + std::string("\xFF\xC0\x00\x01", 4),
        soi + std::string(1000, '\xFF'),
        "GIF89a\x04",
        "BM" + std::string(12, '\0') + Le32(40) + Le32(0) + Le32(5),
        std::string("II*\0", 4) + Le32(0xFFFFFFF0u),
        "RIFF" + Le32(4) + "WEBP",
    };
    for (const auto& bytes : cases) {
        HeaderSize size = Measure(bytes);
        EXPECT_EQ(size.width, 0u) << bytes.size();
        EXPECT_EQ(size.height, 0u) << bytes.size();
    }
    // Only the first kImageHeaderBytes count: a frame header behind them is never looked for.
    std::string late = soi;
    // One segment cannot exceed 65535 bytes of length, so several are chained: each takes 65004
    // bytes, which puts the frame header at offset 325022.
    for (int i = 0; i < 5; ++i)
        late += Segment(0xE1, std::string(65000, 'x'));
    late += Segment(0xC0, std::string("\x08\x00\x09\x00\x15\x03", 6));
    // The next check means nothing if the whole file fits in the limit, so the test stops here
    // should the constant ever reach 325032.
    ASSERT_GT(late.size(), kImageHeaderBytes);
    EXPECT_EQ(Measure(late).width, 0u);
}

} // namespace
} // namespace pixmend
