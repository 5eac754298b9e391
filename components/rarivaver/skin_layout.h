// How a skin image tells the graphics library its layout: a PNG text chunk (keyword "OMSkin")
// holding "key=value" words, for example "cells=15" or "caps=4,54,4,30 centre=20,0".
// Portable: no Windows header. The PNG file is outside input; every read is bounded.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace rarivaver {

inline constexpr std::string_view kLayoutKeyword = "OMSkin";

struct SkinLayout {
    int cells = 0; // equal cells side by side in a strip; 0 = not given
    bool has_caps = false;
    int cap_left = 0, cap_top = 0, cap_right = 0, cap_bottom = 0;
    bool has_centre = false;
    int centre_width = 0, centre_height = 0; // the fixed middle piece of a five-part texture
};

// Parses the text of the chunk. Unknown words are ignored (room for later keys); a known word
// with a malformed or out-of-range value makes the whole text invalid.
std::optional<SkinLayout> ParseSkinLayout(std::string_view text);

// Walks the chunks of a PNG file in memory and returns the text of the first intact tEXt chunk
// with the keyword, or nothing (no signature, truncated or corrupt chunk before it, no chunk).
std::optional<std::string_view> FindPngText(std::span<const uint8_t> file, std::string_view keyword);

// Both steps; an absent or invalid chunk gives the empty layout.
SkinLayout ReadSkinLayout(std::span<const uint8_t> file);

uint32_t Crc32(std::span<const uint8_t> bytes, uint32_t crc = 0);

} // namespace rarivaver
