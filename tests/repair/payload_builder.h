// Builds WM_COPYDATA payloads field by field, including malformed ones.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Each method appends and returns the builder, so calls chain. Nothing is checked: order, counts
// and lengths are the caller's.
struct PayloadBuilder {
    std::vector<std::uint8_t> bytes;

    // Low byte first: 0xCAFE becomes FE CA 00 00.
    PayloadBuilder& U32(std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            bytes.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
        return *this;
    }
    PayloadBuilder& Units(const std::u16string& s) {
        for (char16_t c : s) {
            bytes.push_back(static_cast<std::uint8_t>(c));
            bytes.push_back(static_cast<std::uint8_t>(c >> 8));
        }
        return *this;
    }
    // The count is in units, not bytes. For a count that lies, call U32 and Units separately.
    PayloadBuilder& Text(const std::u16string& s) {
        return U32(static_cast<std::uint32_t>(s.size())).Units(s);
    }
    // bodyLength is written as given, never computed.
    PayloadBuilder& Header(std::uint32_t type, std::uint32_t bodyLength, std::uint32_t source = 0x1234,
                           std::uint32_t destination = 0x5678) {
        return U32(source).U32(destination).U32(type).U32(bodyLength);
    }
    // Not zero, so padding read as a count gives a huge one, 0xEEEEEEEE.
    PayloadBuilder& Pad(std::size_t n) {
        bytes.insert(bytes.end(), n, 0xEE);
        return *this;
    }
};
