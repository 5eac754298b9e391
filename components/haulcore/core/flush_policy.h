// When written bytes are flushed to disk and then counted as done. A byte is counted only after
// its flush, so a kill never leaves the store claiming bytes the disk does not hold; each flush
// stalls the writer (and under wine the whole process) for a time that grows with what it has to
// write, so flushes come at most every two seconds, or sooner after 256 MiB: a kill loses at most
// that much progress, a flush never has more than 256 MiB to write, and a fast transfer pays one
// flush per 256 MiB instead of one per buffer.
#pragma once

#include <cstdint>

namespace haul {

inline constexpr int64_t kFlushAfterMs = 2000;
inline constexpr int64_t kFlushAfterBytes = int64_t{256} << 20;

inline bool FlushDue(int64_t msSinceFlush, int64_t unflushedBytes) {
    return unflushedBytes > 0 && (msSinceFlush >= kFlushAfterMs || unflushedBytes >= kFlushAfterBytes);
}

} // namespace haul
