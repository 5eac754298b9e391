/*
 * Cuts a file into eD2k parts and folds their MD4 hashes into one file hash. Ed2kHasher takes the
 * bytes in order through Update, which closes each part as it fills; PartHashes closes the last
 * one, and FileHash hands the list to Ed2kFileHashFromParts, which also serves hash sets that come
 * from elsewhere. Feed the whole file to Update before asking for either result.
 */
#include "components/haulcore/core/ed2k_hash.h"

#include <algorithm>

namespace haul {

uint32_t Ed2kDataParts(int64_t size) {
    return size <= 0 ? 0 : static_cast<uint32_t>((size + kEd2kPartSize - 1) / kEd2kPartSize);
}

uint32_t Ed2kHashCount(int64_t size) {
    // A file of exactly 9,728,000 bytes holds 1 data part but has 2 hashes.
    return size < 0 ? 0 : static_cast<uint32_t>(size / kEd2kPartSize + 1);
}

int64_t Ed2kPartStart(uint32_t index) {
    return static_cast<int64_t>(index) * kEd2kPartSize;
}

int64_t Ed2kPartLength(int64_t size, uint32_t index) {
    int64_t start = Ed2kPartStart(index);
    return start >= size ? 0 : std::min(kEd2kPartSize, size - start);
}

bool Ed2kFileHashFromParts(int64_t size, const std::vector<Md4Digest>& parts, Md4Digest& fileHash) {
    if (size < 0 || parts.size() != Ed2kHashCount(size))
        return false;
    if (parts.size() == 1) {
        fileHash = parts[0];
        return true;
    }
    Md4 m;
    for (const auto& p : parts)
        m.Update(p.data(), p.size());
    fileHash = m.Final();
    return true;
}

void Ed2kHasher::FinishPart() {
    parts_.push_back(part_.Final());
    inPart_ = 0;
}

void Ed2kHasher::Update(const void* data, size_t size) {
    const auto* p = static_cast<const uint8_t*>(data);
    while (size) {
        size_t take =
            static_cast<size_t>(std::min<int64_t>(kEd2kPartSize - inPart_, static_cast<int64_t>(size)));
        part_.Update(p, take);
        p += take, size -= take, inPart_ += static_cast<int64_t>(take), total_ += static_cast<int64_t>(take);
        if (inPart_ == kEd2kPartSize)
            FinishPart();
    }
}

std::vector<Md4Digest> Ed2kHasher::PartHashes() {
    // FileHash calls this too: without the flag a second call would append another hash and the
    // count would no longer fit the size.
    if (!done_) {
        // The last part, short or empty: an exact multiple ends with the empty part's hash.
        FinishPart();
        done_ = true;
    }
    return parts_;
}

Md4Digest Ed2kHasher::FileHash() {
    std::vector<Md4Digest> parts = PartHashes();
    Md4Digest out{};
    Ed2kFileHashFromParts(total_, parts, out);
    return out;
}

} // namespace haul
