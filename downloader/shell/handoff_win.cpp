#include "downloader/shell/handoff_block.h"

#include <windows.h>

#include <algorithm>
#include <cstring>

#include "common/share_memory.h"

namespace pd {
namespace {

using om::win32::multiprocess::share_memory;

// The browser holds the lock only while it copies a request; a process that keeps it longer must
// not freeze the window that asked: the request then fails as a missing block does.
constexpr DWORD kLockWaitMs = 3000;

// Copies the data area (at most `limit` bytes) out of the block under its lock.
bool CopyArea(const char* name, std::uint32_t size, std::vector<std::byte>& copy) {
    share_memory block;
    if (!block.open(name, size, false, false))
        return false;
    void* data = block.lock(kLockWaitMs);
    if (!data) {
        block.close();
        return false;
    }
    const size_t bytes = std::min<size_t>(block.size(), size);
    copy.assign(static_cast<const std::byte*>(data), static_cast<const std::byte*>(data) + bytes);
    block.unlock();
    block.close();
    return true;
}

// The block must exist already: only the browser creates a batch.
bool WriteArea(const char* name, std::uint32_t size, const std::vector<std::byte>& area) {
    share_memory block;
    if (!block.open(name, size, true, false))
        return false;
    void* data = block.lock(kLockWaitMs);
    if (!data) {
        block.close();
        return false;
    }
    const size_t room = std::min<size_t>(block.size(), size);
    const bool fits = area.size() <= room;
    if (fits) {
        std::memset(data, 0, room);
        std::memcpy(data, area.data(), area.size());
    }
    block.unlock();
    block.close();
    return fits;
}

} // namespace

bool ReadSingleTaskRequest(SingleTaskRequest& request) {
    std::vector<std::byte> area;
    if (!CopyArea(kSingleTaskBlockName, kSingleTaskDataSize, area))
        return false;
    return DecodeSingleTaskRequest(area, request);
}

void ReadBatch(std::vector<BatchEntry>& entries) {
    entries.clear();
    std::vector<std::byte> area;
    if (CopyArea(kBatchBlockName, kBatchDataSize, area))
        entries = DecodeBatch(area);
}

bool WriteBatch(const std::vector<BatchEntry>& entries) {
    const std::vector<std::byte> image = EncodeBatch(entries);
    if (image.empty())
        return false;
    return WriteArea(kBatchBlockName, kBatchDataSize, image);
}

} // namespace pd
