/*
 * Finds a text chunk in a PNG held in memory and turns its words into cap, centre and cell
 * numbers. ReadSkinLayout joins the steps: FindPngText returns a view into the file's own bytes,
 * and ParseSkinLayout copies plain numbers out of it, so the resulting layout does not depend on
 * the file buffer. Both steps report failure as an empty optional, which ReadSkinLayout turns into
 * a default layout.
 */
#include "components/rarivaver/skin_layout.h"

#include <array>
#include <charconv>

namespace rarivaver {
namespace {

constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
// Larger values are nonsense for a skin image and could only overflow later arithmetic.
constexpr int kMaxValue = 65535;
constexpr int kMaxCells = 4096;

uint32_t ReadBigEndian(const uint8_t* p) {
    // Widening before the shift matters, since a byte of 0x80 or more shifted by 24 would not fit
    // a signed int. The caller must have four bytes available.
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

const std::array<uint32_t, 256>& CrcTable() {
    // Built on first use, one entry per byte value, processed low bit first. For 0x80, seven
    // shifts reach 1 and the eighth step yields 0xEDB88320.
    static const std::array<uint32_t, 256> table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t n = 0; n < 256; ++n) {
            uint32_t c = n;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    return table;
}

// Comma-separated non-negative integers, exactly `count` of them.
bool ParseInts(std::string_view text, int* out, int count) {
    for (int i = 0; i < count; ++i) {
        const size_t comma = text.find(',');
        // The last item takes all remaining text, so a surplus value is caught: with count 2,
        // "1,2,3" leaves "2,3", where parsing stops at the comma and the end check fails.
        const std::string_view item = i + 1 < count ? text.substr(0, comma) : text;
        if (i + 1 < count && comma == std::string_view::npos)
            return false;
        if (item.empty())
            return false;
        int value = 0;
        const auto [end, ec] = std::from_chars(item.data(), item.data() + item.size(), value);
        if (ec != std::errc() || end != item.data() + item.size())
            return false;
        // from_chars accepts a minus sign for int, so negatives must be refused here. Earlier
        // items are already in out when a later one fails.
        if (value < 0 || value > kMaxValue)
            return false;
        out[i] = value;
        if (i + 1 < count)
            text.remove_prefix(comma + 1);
    }
    return true;
}

} // namespace

uint32_t Crc32(std::span<const uint8_t> bytes, uint32_t crc) {
    // The inversions on entry and exit cancel between calls, so passing a previous result as crc
    // continues the checksum over the next bytes.
    const auto& table = CrcTable();
    crc = ~crc;
    for (uint8_t b : bytes)
        crc = table[(crc ^ b) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

std::optional<SkinLayout> ParseSkinLayout(std::string_view text) {
    SkinLayout layout;
    size_t pos = 0;
    while (pos < text.size()) {
        // Neighbouring separators give empty words, which are skipped. A space after "caps="
        // leaves an empty value and invalidates the text. If a key is repeated, the last one wins.
        const size_t end = text.find_first_of(" \t\r\n;", pos);
        const std::string_view word = text.substr(pos, end == std::string_view::npos ? end : end - pos);
        pos = end == std::string_view::npos ? text.size() : end + 1;
        if (word.empty())
            continue;
        const size_t eq = word.find('=');
        if (eq == std::string_view::npos)
            continue;
        const std::string_view key = word.substr(0, eq);
        const std::string_view value = word.substr(eq + 1);
        if (key == "cells") {
            int cells = 0;
            // Zero is refused because a count of 0 in the layout means not given.
            if (!ParseInts(value, &cells, 1) || cells < 1 || cells > kMaxCells)
                return std::nullopt;
            layout.cells = cells;
        } else if (key == "caps") {
            int v[4];
            if (!ParseInts(value, v, 4))
                return std::nullopt;
            layout.has_caps = true;
            layout.cap_left = v[0];
            layout.cap_top = v[1];
            layout.cap_right = v[2];
            layout.cap_bottom = v[3];
        } else if (key == "centre" || key == "center") {
            int v[2];
            if (!ParseInts(value, v, 2))
                return std::nullopt;
            layout.has_centre = true;
            layout.centre_width = v[0];
            layout.centre_height = v[1];
        }
    }
    return layout;
}

std::optional<std::string_view> FindPngText(std::span<const uint8_t> file, std::string_view keyword) {
    if (file.size() < sizeof kSignature)
        return std::nullopt;
    for (size_t i = 0; i < sizeof kSignature; ++i) {
        if (file[i] != kSignature[i])
            return std::nullopt;
    }
    size_t pos = sizeof kSignature;
    // Twelve bytes are the length, type and checksum around the data. pos never passes the file
    // size, so the subtraction cannot wrap.
    while (file.size() - pos >= 12) {
        const uint32_t length = ReadBigEndian(&file[pos]);
        // In a 60-byte file with pos at 8, length may be at most 40, which puts the next pos
        // exactly at 60.
        if (length > 0x7FFFFFFFu || length > file.size() - pos - 12)
            return std::nullopt;
        const std::span<const uint8_t> type_and_data = file.subspan(pos + 4, 4 + size_t{length});
        const uint32_t stored_crc = ReadBigEndian(&file[pos + 8 + length]);
        const std::string_view type(reinterpret_cast<const char*>(&file[pos + 4]), 4);
        if (type == "IEND")
            return std::nullopt;
        // The checksum covers type and data but not the length field. A tEXt chunk that fails it
        // is stepped over, and a later one can still match.
        if (type == "tEXt" && Crc32(type_and_data) == stored_crc) {
            const std::string_view data(reinterpret_cast<const char*>(&file[pos + 8]), length);
            const size_t nul = data.find('\0');
            if (nul != std::string_view::npos && data.substr(0, nul) == keyword) {
                return data.substr(nul + 1);
            }
        }
        pos += 12 + size_t{length};
    }
    return std::nullopt;
}

SkinLayout ReadSkinLayout(std::span<const uint8_t> file) {
    const auto text = FindPngText(file, kLayoutKeyword);
    if (!text)
        return {};
    return ParseSkinLayout(*text).value_or(SkinLayout{});
}

} // namespace rarivaver
