// eD2k file hashing: a file is cut into 9,728,000-byte parts, each hashed with MD4. A file
// smaller than one part is identified by its single part hash; otherwise the file hash is the
// MD4 of the part hashes in order, and a size that is an exact multiple of the part size adds
// the hash of an empty last part.
#pragma once
#include <cstdint>
#include <vector>

#include "components/haulcore/core/md4.h"

namespace haul {

constexpr int64_t kEd2kPartSize = 9'728'000;

// Parts that hold data: ceil(size / part size); 0 for an empty file.
uint32_t Ed2kDataParts(int64_t size);
// Hashes in the file's hash set: size / part size + 1 (the empty last part of an exact multiple
// counts); a hash set of 1 is never sent, the file hash is then the part hash.
uint32_t Ed2kHashCount(int64_t size);
// Where part `index` starts and its length.
int64_t Ed2kPartStart(uint32_t index);
int64_t Ed2kPartLength(int64_t size, uint32_t index);

// The file hash a hash set gives; false when the count does not fit the size.
bool Ed2kFileHashFromParts(int64_t size, const std::vector<Md4Digest>& parts, Md4Digest& fileHash);

// Hashes a file fed in order: the part hashes (with the empty last part where it counts) and the
// file hash.
class Ed2kHasher {
  public:
    void Update(const void* data, size_t size);
    // After the whole file: its hash set (one entry for a small file) and its hash.
    std::vector<Md4Digest> PartHashes();
    Md4Digest FileHash();

  private:
    void FinishPart();
    Md4 part_;
    int64_t inPart_ = 0;
    int64_t total_ = 0;
    bool done_ = false;
    std::vector<Md4Digest> parts_;
};

} // namespace haul
