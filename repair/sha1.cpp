/*
 * Computes a SHA-1 digest over data fed in pieces. Update passes full 64-byte blocks to Block,
 * which mixes them into state_, and keeps the rest in buffer_ for the next call. Finish sends the
 * padding and the length through Update as well, so it changes the object; Of does it all for one
 * span.
 */
#include "repair/sha1.h"

#include <algorithm>
#include <cstring>

namespace pixmend {
namespace {

// n must lie between 1 and 31, as a shift by 32 is undefined.
constexpr std::uint32_t Rotl(std::uint32_t v, int n) {
    return (v << n) | (v >> (32 - n));
}

} // namespace

Sha1::Sha1() : state_{0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u, 0xC3D2E1F0u}, buffer_{} {}

void Sha1::Block(const std::uint8_t* block) {
    std::uint32_t w[80];
    for (int i = 0; i < 16; ++i)
        w[i] = (std::uint32_t{block[4 * i]} << 24) | (std::uint32_t{block[4 * i + 1]} << 16) |
               (std::uint32_t{block[4 * i + 2]} << 8) | std::uint32_t{block[4 * i + 3]};
    for (int i = 16; i < 80; ++i)
        w[i] = Rotl(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);

    std::uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3], e = state_[4];
    for (int i = 0; i < 80; ++i) {
        std::uint32_t f, k;
        if (i < 20) {
            f = (b & c) | (~b & d);
            k = 0x5A827999u;
        } else if (i < 40) {
            f = b ^ c ^ d;
            k = 0x6ED9EBA1u;
        } else if (i < 60) {
            f = (b & c) | (b & d) | (c & d);
            k = 0x8F1BBCDCu;
        } else {
            f = b ^ c ^ d;
            k = 0xCA62C1D6u;
        }
        std::uint32_t t = Rotl(a, 5) + f + e + k + w[i];
        e = d;
        d = c;
        c = Rotl(b, 30);
        b = a;
        a = t;
    }
    state_[0] += a;
    state_[1] += b;
    state_[2] += c;
    state_[3] += d;
    state_[4] += e;
}

void Sha1::Update(std::span<const std::uint8_t> data) {
    const std::uint8_t* p = data.data();
    std::size_t n = data.size();
    length_ += n;
    // A started block is filled first, since blocks must be processed in stream order.
    if (buffered_) {
        std::size_t take = std::min(n, sizeof buffer_ - buffered_);
        std::memcpy(buffer_ + buffered_, p, take);
        buffered_ += take;
        p += take;
        n -= take;
        if (buffered_ < sizeof buffer_)
            return;
        Block(buffer_);
        buffered_ = 0;
    }
    for (; n >= 64; p += 64, n -= 64)
        Block(p);
    if (n) {
        std::memcpy(buffer_, p, n);
        buffered_ = n;
    }
}

Sha1::Digest Sha1::Finish() {
    // Taken before the padding, because Update adds the padding to length_ too.
    const std::uint64_t bits = length_ * 8;
    static const std::uint8_t kPad[64] = {0x80};
    // Fills the block up to byte 56, leaving 8 for the length: with 3 bytes buffered it adds 53,
    // with 60 it adds 60 and runs into another block.
    std::size_t padLen = (buffered_ < 56) ? 56 - buffered_ : 120 - buffered_;
    Update({kPad, padLen});
    std::uint8_t len[8];
    for (int i = 0; i < 8; ++i)
        len[i] = static_cast<std::uint8_t>(bits >> (56 - 8 * i));
    Update({len, 8});

    Digest out;
    for (int i = 0; i < 5; ++i)
        for (int j = 0; j < 4; ++j)
            out[4 * i + j] = static_cast<std::uint8_t>(state_[i] >> (24 - 8 * j));
    return out;
}

Sha1::Digest Sha1::Of(std::span<const std::uint8_t> data) {
    Sha1 h;
    h.Update(data);
    return h.Finish();
}

} // namespace pixmend
