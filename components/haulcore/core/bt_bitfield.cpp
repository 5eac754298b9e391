/*
 * Keeps one bit per piece in the byte order of the wire, with the unused low bits of the last byte
 * held at zero so that Ones and All can count whole bytes.
 */
#include "components/haulcore/core/bt_bitfield.h"

#include <bit>

namespace haul {

std::optional<Bitfield> Bitfield::FromWire(std::string_view bytes, int64_t count) {
    if (count < 0 || static_cast<int64_t>(bytes.size()) != (count + 7) / 8)
        return std::nullopt;
    if (count % 8 != 0) {
        // For 10 pieces there are two bytes, and 0xFF >> 2 = 0x3F covers the six spare bits.
        const uint8_t spare = static_cast<uint8_t>(0xFF >> (count % 8));
        if (static_cast<uint8_t>(bytes.back()) & spare)
            return std::nullopt;
    }
    Bitfield b;
    b.count_ = count;
    b.bytes_ = std::string(bytes);
    return b;
}

void Bitfield::Set(int64_t i, bool on) {
    if (i < 0 || i >= count_)
        return;
    char& byte = bytes_[static_cast<size_t>(i / 8)];
    const char bit = static_cast<char>(0x80 >> (i % 8));
    byte = on ? static_cast<char>(byte | bit) : static_cast<char>(byte & ~bit);
}

void Bitfield::SetAll() {
    for (char& c : bytes_)
        c = static_cast<char>(0xFF);
    // Clears the spare bits again: 10 pieces leave 0xC0 in the last byte.
    if (count_ % 8 != 0)
        bytes_.back() = static_cast<char>(0xFF << (8 - count_ % 8));
}

int64_t Bitfield::Ones() const {
    int64_t n = 0;
    for (char c : bytes_)
        n += std::popcount(static_cast<uint8_t>(c));
    return n;
}

} // namespace haul
