// Small PNG files made in memory for the graphics tests: 8-bit RGBA, stored (uncompressed)
// deflate blocks, optional text chunks, and a way to spoil a chunk's checksum.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "components/rarivaver/skin_layout.h"

namespace pngfix {

// Straight alpha: the colours are not yet multiplied by a.
struct Rgba {
    uint8_t r, g, b, a;
};

// The cast keeps the low byte after each shift, so 0x00000102 is written as 00 00 01 02.
inline void PutBigEndian(std::vector<uint8_t>& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<uint8_t>(v >> shift));
}

// The length counts the data alone, while the checksum covers type and data. Spoiling flips one
// checksum bit, which guarantees a mismatch.
inline void PutChunk(std::vector<uint8_t>& out, std::string_view type, const std::vector<uint8_t>& data,
                     bool spoil_crc = false) {
    PutBigEndian(out, static_cast<uint32_t>(data.size()));
    std::vector<uint8_t> body(type.begin(), type.end());
    body.insert(body.end(), data.begin(), data.end());
    out.insert(out.end(), body.begin(), body.end());
    PutBigEndian(out, rarivaver::Crc32(body) ^ (spoil_crc ? 1u : 0u));
}

// A zero byte ends the keyword; the text has no terminator because the chunk length bounds it.
inline std::vector<uint8_t> TextData(std::string_view keyword, std::string_view text) {
    std::vector<uint8_t> data(keyword.begin(), keyword.end());
    data.push_back(0);
    data.insert(data.end(), text.begin(), text.end());
    return data;
}

struct Text {
    std::string keyword;
    std::string text;
    bool spoil_crc = false;
};

// pixels: width × height, top row first, straight alpha.
inline std::vector<uint8_t> Encode(int width, int height, const std::vector<Rgba>& pixels,
                                   const std::vector<Text>& texts = {}) {
    std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<uint8_t> ihdr;
    PutBigEndian(ihdr, static_cast<uint32_t>(width));
    PutBigEndian(ihdr, static_cast<uint32_t>(height));
    ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0}); // 8-bit RGBA, no interlace
    PutChunk(out, "IHDR", ihdr);
    for (const Text& t : texts)
        PutChunk(out, "tEXt", TextData(t.keyword, t.text), t.spoil_crc);

    // Each row is a filter byte plus four bytes per pixel: a 2 × 2 image gives 2 × 9 = 18 bytes.
    std::vector<uint8_t> raw;
    for (int y = 0; y < height; ++y) {
        raw.push_back(0); // filter: none
        for (int x = 0; x < width; ++x) {
            const Rgba& p =
                pixels[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)];
            raw.insert(raw.end(), {p.r, p.g, p.b, p.a});
        }
    }
    // The zlib header; 0x7801 is 31 × 991, the multiple of 31 that zlib requires.
    std::vector<uint8_t> z = {0x78, 0x01};
    size_t pos = 0;
    // Runs at least once, so even empty data gets a final block.
    do {
        // A stored block has a 16-bit length: 70000 bytes become blocks of 65535 and 4465.
        const size_t n = std::min<size_t>(65535, raw.size() - pos);
        z.push_back(pos + n == raw.size() ? 1 : 0);
        // Length, then its complement, low byte first: 18 gives 12 00 ED FF.
        z.push_back(static_cast<uint8_t>(n));
        z.push_back(static_cast<uint8_t>(n >> 8));
        z.push_back(static_cast<uint8_t>(~n));
        z.push_back(static_cast<uint8_t>(~n >> 8));
        z.insert(z.end(), raw.begin() + static_cast<ptrdiff_t>(pos),
                 raw.begin() + static_cast<ptrdiff_t>(pos + n));
        pos += n;
    } while (pos < raw.size());
    // Adler-32 over the unpacked bytes; b must add the a just updated.
    uint32_t a = 1, b = 0;
    for (uint8_t c : raw) {
        a = (a + c) % 65521;
        b = (b + a) % 65521;
    }
    PutBigEndian(z, (b << 16) | a);
    PutChunk(out, "IDAT", z);
    PutChunk(out, "IEND", {});
    return out;
}

// A recognisable pixel for position (x, y): no two positions of a small image share one.
inline Rgba Pattern(int x, int y) {
    // Position (2, 1) gives red 17, green 16, blue 43. Red depends on x alone and green on y
    // alone, so a shifted column or row shows up.
    return Rgba{static_cast<uint8_t>(x * 7 + 3), static_cast<uint8_t>(y * 11 + 5),
                static_cast<uint8_t>((x * 13 + y * 17) & 0xFF), 255};
}

} // namespace pngfix
