/*
 * Computes MD4 digests of data fed in pieces and converts them to and from hex text. Update counts
 * the bytes and passes full 64-byte blocks to Block, which mixes them into the four state words; a
 * shorter tail waits in the buffer for the next call. Final sends its padding through the same
 * Update path, reads the state out and resets the object for the next message.
 */
#include "components/haulcore/core/md4.h"

#include <algorithm>
#include <cstring>

namespace haul {

namespace {

uint32_t Rotl(uint32_t x, int s) {
    return (x << s) | (x >> (32 - s));
}
uint32_t F(uint32_t x, uint32_t y, uint32_t z) {
    return (x & y) | (~x & z);
}
uint32_t G(uint32_t x, uint32_t y, uint32_t z) {
    return (x & y) | (x & z) | (y & z);
}
uint32_t H(uint32_t x, uint32_t y, uint32_t z) {
    return x ^ y ^ z;
}

} // namespace

Md4::Md4() {
    state_[0] = 0x67452301;
    state_[1] = 0xefcdab89;
    state_[2] = 0x98badcfe;
    state_[3] = 0x10325476;
}

void Md4::Block(const uint8_t* block) {
    uint32_t x[16];
    // Words are put together byte by byte in little-endian order, so neither the host's byte order
    // nor the alignment of block matters.
    for (int i = 0; i < 16; ++i)
        x[i] = static_cast<uint32_t>(block[i * 4]) | static_cast<uint32_t>(block[i * 4 + 1]) << 8 |
               static_cast<uint32_t>(block[i * 4 + 2]) << 16 | static_cast<uint32_t>(block[i * 4 + 3]) << 24;
    uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3];
    static constexpr int kR1[4] = {3, 7, 11, 19};
    for (int i = 0; i < 16; ++i) {
        uint32_t t = Rotl(a + F(b, c, d) + x[i], kR1[i % 4]);
        // The registers change roles after every step. Sixteen steps are a multiple of four, so
        // each is back in its own role for the next round and for the final additions.
        a = d, d = c, c = b, b = t;
    }
    static constexpr int kR2[4] = {3, 5, 9, 13};
    for (int i = 0; i < 16; ++i) {
        // Takes the words column by column: 0, 4, 8, 12, then 1, 5, 9, 13; i = 5 gives 1 * 4 + 1 =
        // 5.
        int k = (i % 4) * 4 + i / 4;
        uint32_t t = Rotl(a + G(b, c, d) + x[k] + 0x5a827999u, kR2[i % 4]);
        a = d, d = c, c = b, b = t;
    }
    static constexpr int kR3[4] = {3, 9, 11, 15};
    static constexpr int kOrder3[16] = {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15};
    for (int i = 0; i < 16; ++i) {
        uint32_t t = Rotl(a + H(b, c, d) + x[kOrder3[i]] + 0x6ed9eba1u, kR3[i % 4]);
        a = d, d = c, c = b, b = t;
    }
    state_[0] += a;
    state_[1] += b;
    state_[2] += c;
    state_[3] += d;
}

void Md4::Update(const void* data, size_t size) {
    const auto* p = static_cast<const uint8_t*>(data);
    size_t used = length_ % 64;
    length_ += size;
    if (used) {
        size_t take = std::min<size_t>(64 - used, size);
        std::memcpy(buffer_ + used, p, take);
        p += take, size -= take, used += take;
        if (used < 64)
            return;
        Block(buffer_);
    }
    for (; size >= 64; p += 64, size -= 64)
        Block(p);
    if (size)
        std::memcpy(buffer_, p, size);
}

Md4Digest Md4::Final() {
    // Must be read before padding, because Update adds the pad bytes to length_.
    uint64_t bits = length_ * 8;
    uint8_t pad[72] = {0x80};
    size_t used = length_ % 64;
    // Leaves exactly 8 bytes of a block for the bit count: 3 used bytes need 53 of padding, while
    // 60 need 60 and run into a second block.
    size_t padLen = used < 56 ? 56 - used : 120 - used;
    for (int i = 0; i < 8; ++i)
        pad[padLen + i] = static_cast<uint8_t>(bits >> (8 * i));
    Update(pad, padLen + 8);
    Md4Digest out;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            out[i * 4 + j] = static_cast<uint8_t>(state_[i] >> (8 * j));
    *this = Md4();
    return out;
}

Md4Digest Md4Of(std::string_view bytes) {
    Md4 m;
    m.Update(bytes);
    return m.Final();
}

std::string Md4Hex(const Md4Digest& digest) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (uint8_t b : digest) {
        out.push_back(kHex[b >> 4]);
        out.push_back(kHex[b & 15]);
    }
    return out;
}

bool Md4FromHex(std::string_view hex, Md4Digest& out) {
    if (hex.size() != 32)
        return false;
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    };
    for (size_t i = 0; i < 16; ++i) {
        int hi = nibble(hex[i * 2]), lo = nibble(hex[i * 2 + 1]);
        // A bad digit late in the text leaves out partly written, so use it only after true.
        if (hi < 0 || lo < 0)
            return false;
        out[i] = static_cast<uint8_t>(hi << 4 | lo);
    }
    return true;
}

} // namespace haul
