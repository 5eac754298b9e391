// What a transfer has on disk, as byte ranges of the target file, and how fast it goes. One
// connection fills one range from the front; several connections fill several ranges.
#pragma once
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace haul {

class ByteRanges {
  public:
    using Range = std::pair<int64_t, int64_t>; // [first, end)

    void Add(int64_t first, int64_t end); // merges with touching ranges
    void Clear() { ranges_.clear(); }
    int64_t Total() const; // bytes covered
    // Bytes covered from 0 without a gap: where a single connection resumes.
    int64_t ContiguousFromStart() const;
    // The first gap at or after `from`, up to `limit` (limit < 0: open-ended); null when none.
    std::optional<Range> FirstGap(int64_t from, int64_t limit) const;
    // Keeps only what lies below `size` (the bytes a file really holds).
    void Truncate(int64_t size);
    const std::vector<Range>& Get() const { return ranges_; }

    std::string Serialize() const; // "0-100,200-300"
    static std::optional<ByteRanges> Parse(std::string_view text);

  private:
    std::vector<Range> ranges_; // sorted, disjoint, not touching
};

// Bytes per second over the last few seconds.
class SpeedMeter {
  public:
    explicit SpeedMeter(int64_t windowMs = 3000) : windowMs_(windowMs) {}
    void Add(int64_t nowMs, int64_t bytes);
    int64_t Rate(int64_t nowMs);
    void Reset() { samples_.clear(); }

  private:
    int64_t windowMs_;
    std::deque<std::pair<int64_t, int64_t>> samples_;
};

} // namespace haul
