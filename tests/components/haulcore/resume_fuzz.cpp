// Outside input reaching the resume code: the Content-Range, Retry-After and date headers of any
// server, and byte ranges read back from a store that may be damaged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

#include "components/haulcore/core/resume_retry.h"
#include "components/haulcore/core/resume_validator.h"
#include "components/haulcore/core/segment_planner.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto cr = haul::ParseContentRange(text)) {
        if (cr->first >= 0 && cr->last < cr->first)
            abort();
        if (cr->total >= 0 && cr->last >= cr->total)
            abort();
    }
    haul::ParseRetryAfter(text, 1700000000);
    haul::ParseHttpDate(text);

    // The same bytes as a file size and held ranges: whatever they say, a plan built from them tiles
    // the file and counts exactly the held bytes, and every schedule ends with the file complete.
    if (size < 8)
        return 0;
    int64_t total = 0;
    memcpy(&total, data, 8);
    total = total < 0 ? -(total + 1) : total;
    total %= int64_t{1} << 40;
    std::vector<std::pair<int64_t, int64_t>> done;
    for (size_t i = 8; i + 16 <= size; i += 16) {
        int64_t a = 0, b = 0;
        memcpy(&a, data + i, 8);
        memcpy(&b, data + i + 8, 8);
        done.emplace_back(a, b);
    }
    auto segs = haul::SegmentsFromDone(total, done);
    if (segs.empty())
        return 0;
    int64_t held = 0; // the ranges were accepted, so they lie inside [0, total) in order
    for (const auto& [a, b] : done)
        held += b - a;
    if (!haul::ValidSegments(total, segs))
        abort();
    haul::SegmentPlanner plan(total, true, segs, haul::SegmentSettings{4, 1 << 16});
    if (plan.Written() != held)
        abort();
    int guard = 0;
    while (!plan.Complete() && ++guard < 100000) {
        auto a = plan.Acquire();
        if (!a)
            abort(); // nothing owned, something missing: work must be available
        int64_t n = plan.Claim(a->id, int64_t{1} << 62);
        plan.Commit(a->id, n);
        plan.Release(a->id);
    }
    if (!plan.Complete() || plan.Written() != total)
        abort();
    return 0;
}
