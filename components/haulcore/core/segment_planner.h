// Splits one file into byte ranges for several connections and keeps what each range has on disk.
// One planner belongs to one task; it is not thread-safe: the task's transfer guards it with its lock
// and holds that lock only for the calls, never across network or disk waits.
//
// A worker's life: Acquire a range, then for every buffer it received: Claim (how much of it still
// belongs to the range), write exactly that much at Offset, Commit what really reached the file; stop
// when Claim gives 0 (the range is done or was shortened by a split), then Release. Another worker that
// frees up takes over the far half of the largest range still being read (work stealing), so the end
// of a download is not left to one slow connection.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

namespace haul {

// End of a range whose file size is unknown.
constexpr int64_t kOpenEnd = std::numeric_limits<int64_t>::max();

// Bytes [begin, end) of the file, of which the first `written` are in the file.
struct SegmentProgress {
    int64_t begin = 0;
    int64_t end = 0;
    int64_t written = 0;

    int64_t Next() const { return begin + written; }
    int64_t Remaining() const { return end - Next(); }
    bool operator==(const SegmentProgress&) const = default;
};

struct SegmentSettings {
    int maxConnections = 8;
    // No range is split below this, so a small file uses one connection and the tail of a big one
    // is not cut into requests that cost more than they carry.
    int64_t minSegment = int64_t{1} << 20;
};

// True when `segments` tile [0, total) in order with sane progress (total < 0: one open range).
bool ValidSegments(int64_t total, const std::vector<SegmentProgress>& segments);
// Ranges for the bytes a file already holds (`done`: sorted, disjoint [first, end) pairs): each
// held range starts a segment that runs to the next held range. Empty when `done` does not fit.
std::vector<SegmentProgress> SegmentsFromDone(int64_t total,
                                              const std::vector<std::pair<int64_t, int64_t>>& done);

class SegmentPlanner {
  public:
    struct Assignment {
        int id = -1;
        int64_t from = 0;
        int64_t to = kOpenEnd; // exclusive; the request may ask for [from, to)
    };

    // A fresh file. total < 0 means the size is unknown; without ranges (or unknown size) the whole
    // file is one range read by one connection from 0.
    SegmentPlanner(int64_t total, bool ranges, SegmentSettings settings);
    // Continues recorded progress; `recorded` must pass ValidSegments (otherwise: a fresh plan).
    SegmentPlanner(int64_t total, bool ranges, std::vector<SegmentProgress> recorded,
                   SegmentSettings settings);

    // Work for a free connection, or nothing (all ranges taken and none worth splitting, or the
    // connection limit reached).
    std::optional<Assignment> Acquire();
    // How many of `available` received bytes the worker may write at Offset(id) now.
    int64_t Claim(int id, int64_t available);
    int64_t Offset(int id) const;
    // Bytes the worker's range still lacks (it may have been shortened by a split).
    int64_t Remaining(int id) const;
    // The worker wrote `n` bytes of its claim (fewer after a short write); the claim ends.
    void Commit(int id, int64_t n);
    // The worker stops (done, failed or shortened); its unread bytes go back to the pool.
    void Release(int id);
    // An open range hit the end of the body: the file size is now known.
    void EndOfBody(int id);
    // The server stopped honouring ranges: one range from 0. Only while no worker is active.
    void RestartSingle();

    bool Complete() const;
    int64_t Written() const;
    int64_t Total() const { return total_; }
    bool Ranges() const { return ranges_; }
    int Active() const { return active_; }
    const SegmentSettings& Settings() const { return settings_; }
    // Progress to persist: committed bytes only, complete neighbours merged. Take it BEFORE flushing
    // the file, then persist it after the flush: everything it counts is then on disk.
    std::vector<SegmentProgress> Snapshot() const;

  private:
    struct Slot {
        SegmentProgress seg;
        bool owned = false;
        int64_t claimed = 0; // bytes being written past Next()
    };
    void InitFresh();
    bool Valid(int id) const { return id >= 0 && static_cast<size_t>(id) < slots_.size(); }

    int64_t total_;
    bool ranges_;
    SegmentSettings settings_;
    std::vector<Slot> slots_;
    int active_ = 0;
};

} // namespace haul
