/*
 * Keeps the set of byte ranges a transfer has covered and measures its recent speed. Ranges enter
 * through Add, which keeps the list sorted, disjoint and merged; the queries, Truncate and
 * Serialize all rely on that order. Parse rebuilds a set through Add as well, so stored text need
 * not be in order. SpeedMeter is separate and works on a sliding window of timed samples.
 */
#include "components/haulcore/core/progress.h"

#include <algorithm>
#include <limits>

namespace haul {
namespace {

bool ParseInt(std::string_view s, int64_t& out) {
    // 18 digits stay below 2^63, so the sum cannot overflow.
    if (s.empty() || s.size() > 18)
        return false;
    int64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + (c - '0');
    }
    out = v;
    return true;
}

} // namespace

void ByteRanges::Add(int64_t first, int64_t end) {
    if (first < 0 || end <= first)
        return;
    std::vector<Range> out;
    out.reserve(ranges_.size() + 1);
    Range add{first, end};
    bool placed = false;
    for (const Range& r : ranges_) {
        if (r.second < add.first) {
            out.push_back(r);
        } else if (add.second < r.first) {
            if (!placed)
                out.push_back(add), placed = true;
            out.push_back(r);
        } else {
            // Overlapping or touching ranges are absorbed into add, which is placed later. Adding
            // [100, 200) to [0, 100) and [200, 300) grows it to [0, 200), then [0, 300).
            add.first = std::min(add.first, r.first);
            add.second = std::max(add.second, r.second);
        }
    }
    if (!placed)
        out.push_back(add);
    ranges_ = std::move(out);
}

int64_t ByteRanges::Total() const {
    int64_t t = 0;
    for (const Range& r : ranges_)
        t += r.second - r.first;
    return t;
}

int64_t ByteRanges::ContiguousFromStart() const {
    return !ranges_.empty() && ranges_.front().first == 0 ? ranges_.front().second : 0;
}

std::optional<ByteRanges::Range> ByteRanges::FirstGap(int64_t from, int64_t limit) const {
    int64_t end = limit < 0 ? std::numeric_limits<int64_t>::max() : limit;
    int64_t pos = from;
    for (const Range& r : ranges_) {
        if (r.second <= pos)
            continue;
        if (r.first > pos)
            return Range{pos, std::min(r.first, end)};
        // pos lies inside this range or at its start, so the search goes on from its end.
        pos = r.second;
    }
    if (pos < end)
        return Range{pos, end};
    return std::nullopt;
}

void ByteRanges::Truncate(int64_t size) {
    std::vector<Range> out;
    for (Range r : ranges_) {
        // The list is sorted, so everything after this range is beyond size too.
        if (r.first >= size)
            break;
        r.second = std::min(r.second, size);
        out.push_back(r);
    }
    ranges_ = std::move(out);
}

std::string ByteRanges::Serialize() const {
    std::string out;
    for (const Range& r : ranges_) {
        if (!out.empty())
            out += ',';
        // The second number is exclusive: "0-100" stands for bytes 0 to 99.
        out += std::to_string(r.first) + '-' + std::to_string(r.second);
    }
    return out;
}

std::optional<ByteRanges> ByteRanges::Parse(std::string_view text) {
    ByteRanges out;
    while (!text.empty()) {
        size_t comma = text.find(',');
        std::string_view item = text.substr(0, comma);
        size_t dash = item.find('-');
        int64_t a = 0, b = 0;
        if (dash == std::string_view::npos || !ParseInt(item.substr(0, dash), a) ||
            !ParseInt(item.substr(dash + 1), b) || b <= a)
            return std::nullopt;
        // Overlaps and disorder in the text are merged here. Empty text gives an empty set, and
        // one trailing comma is accepted.
        out.Add(a, b);
        if (comma == std::string_view::npos)
            break;
        text = text.substr(comma + 1);
    }
    return out;
}

void SpeedMeter::Add(int64_t nowMs, int64_t bytes) {
    samples_.emplace_back(nowMs, bytes);
    // Only the front is checked, so times must not run backwards. A sample exactly windowMs_ old
    // still counts.
    while (!samples_.empty() && samples_.front().first < nowMs - windowMs_)
        samples_.pop_front();
}

int64_t SpeedMeter::Rate(int64_t nowMs) {
    while (!samples_.empty() && samples_.front().first < nowMs - windowMs_)
        samples_.pop_front();
    if (samples_.empty())
        return 0;
    int64_t bytes = 0;
    for (const auto& s : samples_)
        bytes += s.second;
    // Over the whole window once it is full; over the time seen so far at the start, but at
    // least one second so a first burst does not read as a huge rate.
    int64_t span = std::max<int64_t>(1000, std::min(windowMs_, nowMs - samples_.front().first));
    // 4000 bytes with the oldest sample 2000 ms back give 2000 per second; with the oldest 200 ms
    // back the span is raised to 1000 and the rate is 4000.
    return bytes * 1000 / span;
}

} // namespace haul
