// The content identifier of a file on disk, for any file: reading through the file system gives
// the same status and digest as reading the same bytes from memory, whatever the size.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "repair/content_id.h"

namespace {

// Reads the fuzzer's buffer without copying it, so the buffer must outlive this object.
class MemoryFile final : public pixmend::CidFile {
  public:
    MemoryFile(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    std::optional<std::uint64_t> Size() override { return size_; }
    std::size_t Read(void* buffer, std::size_t bytes) override {
        // Clamping pos_ to size_ keeps the subtraction from wrapping round after a seek beyond the
        // end.
        const size_t n = std::min(bytes, size_ - std::min(pos_, size_));
        // An empty input may come with a null pointer, which memcpy must not be given even for 0
        // bytes.
        if (n)
            std::memcpy(buffer, data_ + pos_, n);
        pos_ += n;
        return n;
    }
    bool Seek(std::uint64_t offset) override {
        pos_ = static_cast<size_t>(offset);
        return offset <= size_;
    }

  private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

// The process id keeps fuzzers running side by side from overwriting each other's file. An unset
// or empty TMPDIR falls back to /tmp.
std::string ScratchPath() {
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir && *dir ? dir : "/tmp") + "/pd-fuzz-cid-" + std::to_string(::getpid());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path = ScratchPath();
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return 0;
    // A failed write skips the input, since a truncated file would look like a mismatch.
    const bool written = std::fwrite(data, 1, size, f) == size;
    std::fclose(f);
    if (!written)
        return 0;
    uint8_t fromDisk[pixmend::kCidSize], fromMemory[pixmend::kCidSize];
    std::uint32_t length = sizeof fromDisk;
    const std::u16string path16(path.begin(), path.end());
    const int32_t diskStatus = pixmend::compute_cid(path16, fromDisk, &length);
    MemoryFile memory(data, size);
    const int32_t memoryStatus = pixmend::compute_cid(memory, fromMemory);
    std::remove(path.c_str());
    if (diskStatus != memoryStatus)
        __builtin_trap();
    // Digests are compared on success alone; after a failure the equal status is enough.
    if (diskStatus == pixmend::kCidOk &&
        (length != pixmend::kCidSize || std::memcmp(fromDisk, fromMemory, sizeof fromDisk) != 0))
        __builtin_trap();
    // Works both ways: an empty file must fail, and one byte is enough to succeed.
    if ((diskStatus == pixmend::kCidOk) != (size > 0))
        __builtin_trap(); // every non-empty file has an identifier
    return 0;
}
