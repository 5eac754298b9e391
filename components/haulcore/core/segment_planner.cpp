/*
 * Holds the download plan as a list of slots, each a byte range with its committed count, an owner
 * flag and the bytes now being written. Acquire hands out a slot's index as the id, and Claim,
 * Commit and Release then work on that slot. Splits only append slots, so an id stays good until
 * InitFresh rebuilds the list. Snapshot turns the slots back into the ordered form that
 * ValidSegments accepts and the second constructor can resume from.
 */
#include "components/haulcore/core/segment_planner.h"

#include <algorithm>

namespace haul {

namespace {
// Split points fall on this grid when there is room, so writes stay aligned to disk blocks.
constexpr int64_t kSplitAlign = 64 * 1024;
} // namespace

bool ValidSegments(int64_t total, const std::vector<SegmentProgress>& segments) {
    // With an unknown size there is one open range, and `written` below kOpenEnd keeps its
    // Remaining above zero.
    if (total < 0) {
        return segments.size() == 1 && segments[0].begin == 0 && segments[0].end == kOpenEnd &&
               segments[0].written >= 0 && segments[0].written < kOpenEnd;
    }
    // `at` is where the next segment must begin, so a gap, an overlap or a wrong order fails. A
    // total of 0 is matched by an empty list.
    int64_t at = 0;
    for (const SegmentProgress& s : segments) {
        if (s.begin != at || s.end <= s.begin || s.end > total)
            return false;
        if (s.written < 0 || s.written > s.end - s.begin)
            return false;
        at = s.end;
    }
    return at == total;
}

// For total 100 and done [10,20), [50,60) the result is [0,10) with 0 written, [10,50) with 10 and
// [50,100) with 10. A gap joins the range before it because `written` counts from a segment's
// start; only a gap at offset 0 needs a segment of its own.
std::vector<SegmentProgress> SegmentsFromDone(int64_t total,
                                              const std::vector<std::pair<int64_t, int64_t>>& done) {
    std::vector<SegmentProgress> segs;
    if (total <= 0)
        return segs;
    int64_t at = 0;
    for (const auto& [first, end] : done) {
        if (first < at || end <= first || end > total)
            return {};
        if (first > at) {
            if (!segs.empty()) {
                segs.back().end = first; // the gap belongs to the held range before it
            } else {
                segs.push_back(SegmentProgress{0, first, 0});
            }
        }
        segs.push_back(SegmentProgress{first, end, end - first});
        at = end;
    }
    if (at < total) {
        if (segs.empty()) {
            segs.push_back(SegmentProgress{0, total, 0});
        } else {
            segs.back().end = total;
        }
    }
    return segs;
}

SegmentPlanner::SegmentPlanner(int64_t total, bool ranges, SegmentSettings settings)
    : total_(total < 0 ? -1 : total), ranges_(ranges), settings_(settings) {
    // At least one connection and a minimum of 16 KiB keep the division and the clamp in InitFresh
    // valid.
    settings_.maxConnections = std::clamp(settings_.maxConnections, 1, 64);
    settings_.minSegment = std::max<int64_t>(settings_.minSegment, 16 * 1024);
    InitFresh();
}

SegmentPlanner::SegmentPlanner(int64_t total, bool ranges, std::vector<SegmentProgress> recorded,
                               SegmentSettings settings)
    : SegmentPlanner(total, ranges, settings) {
    // Without ranges the bytes on disk cannot be continued: the plan stays fresh.
    if (!ranges || !ValidSegments(total_, recorded))
        return;
    // The delegated constructor has already built a fresh plan, which the recorded segments
    // replace. Their slots start unowned and unclaimed.
    slots_.clear();
    for (const SegmentProgress& s : recorded)
        slots_.push_back(Slot{s});
}

void SegmentPlanner::InitFresh() {
    slots_.clear();
    active_ = 0;
    if (total_ < 0) {
        slots_.push_back(Slot{SegmentProgress{0, kOpenEnd, 0}});
        return;
    }
    // An empty file has no slots, so Complete is true at once.
    if (total_ == 0)
        return;
    int64_t parts = 1;
    if (ranges_) {
        parts = std::clamp<int64_t>(total_ / settings_.minSegment, 1, settings_.maxConnections);
    }
    int64_t begin = 0;
    for (int64_t i = 0; i < parts; ++i) {
        // The last part runs to total_ and takes the remainder of the division. With 10,000,000
        // bytes and 8 parts, the first end of 1,250,000 is rounded down to 1,245,184, which is 19
        // blocks of 64 KiB; rounding is skipped where it would leave the part empty.
        int64_t end = (i + 1 == parts) ? total_ : total_ / parts * (i + 1);
        if (i + 1 < parts && end - end % kSplitAlign > begin)
            end -= end % kSplitAlign;
        slots_.push_back(Slot{SegmentProgress{begin, end, 0}});
        begin = end;
    }
}

std::optional<SegmentPlanner::Assignment> SegmentPlanner::Acquire() {
    int limit = (ranges_ && total_ >= 0) ? settings_.maxConnections : 1;
    if (active_ >= limit)
        return std::nullopt;

    // Untaken work first, lowest offset first (the start of a file is useful early).
    int best = -1;
    for (size_t i = 0; i < slots_.size(); ++i) {
        const Slot& s = slots_[i];
        if (s.owned || s.seg.Remaining() <= 0)
            continue;
        if (best < 0 || s.seg.begin < slots_[best].seg.begin)
            best = static_cast<int>(i);
    }
    if (best >= 0) {
        Slot& s = slots_[best];
        s.owned = true;
        ++active_;
        return Assignment{best, s.seg.Next(), s.seg.end};
    }
    if (!ranges_ || total_ < 0)
        return std::nullopt;

    // Steal the far half of the largest range still being read.
    int victim = -1;
    int64_t victimLeft = 0;
    for (size_t i = 0; i < slots_.size(); ++i) {
        const Slot& s = slots_[i];
        if (!s.owned)
            continue;
        // Claimed bytes may be on their way to the file right now, so they stay with their owner
        // and do not count as free to steal.
        int64_t left = s.seg.end - (s.seg.Next() + s.claimed);
        if (left > victimLeft) {
            victim = static_cast<int>(i);
            victimLeft = left;
        }
    }
    // Twice the minimum is required so that both halves reach minSegment.
    if (victim < 0 || victimLeft < 2 * settings_.minSegment)
        return std::nullopt;
    Slot& v = slots_[victim];
    int64_t floor = v.seg.Next() + v.claimed;
    int64_t mid = floor + victimLeft / 2;
    // Rounding down shrinks the owner's half, so it is done only if that half still keeps
    // minSegment.
    if (mid - mid % kSplitAlign >= floor + settings_.minSegment)
        mid -= mid % kSplitAlign;
    Slot taken{SegmentProgress{mid, v.seg.end, 0}, true, 0};
    // The owner learns of its new end at its next Claim. `v` must not be used after the push_back
    // below, which may move the slots.
    v.seg.end = mid;
    slots_.push_back(taken);
    ++active_;
    return Assignment{static_cast<int>(slots_.size() - 1), taken.seg.begin, taken.seg.end};
}

int64_t SegmentPlanner::Claim(int id, int64_t available) {
    if (!Valid(id) || available <= 0)
        return 0;
    Slot& s = slots_[id];
    if (!s.owned)
        return 0;
    // With 10 bytes left in the range and 40 available, the claim is 10; the other 30 belong to
    // another range or lie past the end.
    int64_t n = std::min(available, s.seg.Remaining());
    s.claimed = std::max<int64_t>(n, 0);
    return s.claimed;
}

int64_t SegmentPlanner::Offset(int id) const {
    return Valid(id) ? slots_[id].seg.Next() : 0;
}

int64_t SegmentPlanner::Remaining(int id) const {
    return Valid(id) ? slots_[id].seg.Remaining() : 0;
}

void SegmentPlanner::Commit(int id, int64_t n) {
    if (!Valid(id))
        return;
    Slot& s = slots_[id];
    // Only claimed bytes can be committed, so `written` never counts more than Claim allowed.
    // After Release the claim is 0 and a late commit adds nothing.
    s.seg.written += std::clamp<int64_t>(n, 0, s.claimed);
    s.claimed = 0;
}

// Claimed but uncommitted bytes are dropped, and a later Acquire resumes the slot at Next(). The
// owned check keeps a second Release from lowering active_ again.
void SegmentPlanner::Release(int id) {
    if (!Valid(id) || !slots_[id].owned)
        return;
    slots_[id].owned = false;
    slots_[id].claimed = 0;
    --active_;
}

void SegmentPlanner::EndOfBody(int id) {
    if (!Valid(id) || total_ >= 0)
        return;
    Slot& s = slots_[id];
    // The size is taken from committed bytes, so the last Commit has to come before this call.
    s.seg.end = s.seg.Next();
    total_ = s.seg.end;
}

// Rebuilding the slots drops all progress and makes earlier ids meaningless. A known total_ is
// kept.
void SegmentPlanner::RestartSingle() {
    ranges_ = false;
    InitFresh();
}

bool SegmentPlanner::Complete() const {
    if (total_ < 0)
        return false;
    for (const Slot& s : slots_) {
        if (s.seg.Remaining() > 0)
            return false;
    }
    return true;
}

int64_t SegmentPlanner::Written() const {
    int64_t sum = 0;
    for (const Slot& s : slots_)
        sum += s.seg.written;
    return sum;
}

std::vector<SegmentProgress> SegmentPlanner::Snapshot() const {
    std::vector<SegmentProgress> segs;
    segs.reserve(slots_.size());
    for (const Slot& s : slots_) {
        // A body that ended with no bytes leaves the range [0, 0), which ValidSegments would
        // refuse.
        if (s.seg.end > s.seg.begin)
            segs.push_back(s.seg);
    }
    // Stolen ranges sit at the back of slots_, out of file order.
    std::sort(segs.begin(), segs.end(),
              [](const SegmentProgress& a, const SegmentProgress& b) { return a.begin < b.begin; });
    std::vector<SegmentProgress> merged;
    for (const SegmentProgress& s : segs) {
        // `written` describes a prefix, so only a complete left neighbour can merge: [0,100) with
        // 100 and [100,200) with 30 become [0,200) with 130. Had the left one only 40, joining
        // them would misplace the right one's bytes.
        if (!merged.empty() && merged.back().Remaining() == 0 && merged.back().end == s.begin) {
            merged.back().end = s.end;
            merged.back().written += s.written;
        } else {
            merged.push_back(s);
        }
    }
    return merged;
}

} // namespace haul
