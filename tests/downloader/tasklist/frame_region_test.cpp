// Key-colour runs of a rendered frame become region rectangles, in batches of at most 2000.
#include "downloader/tasklist/frame_region.h"

#include <gtest/gtest.h>

#include <vector>

namespace pd {
namespace {

constexpr uint32_t K = kFrameKeyColour;
constexpr uint32_t W = 0xFFFFFFFFu;

struct Batches {
    std::vector<std::vector<RowRect>> rects;
    std::vector<RowRect> bounds;
    RegionBatchSink Sink() {
        return [this](std::span<const RowRect> r, const RowRect& b) {
            rects.emplace_back(r.begin(), r.end());
            bounds.push_back(b);
        };
    }
};

size_t Scan(const std::vector<uint32_t>& px, int w, int h, Batches& out, int stride = 0) {
    return ScanFrameRegion(reinterpret_cast<const uint8_t*>(px.data()), w, h, stride ? stride : w * 4, K,
                           out.Sink());
}

TEST(TaskListFrameRegion, RunsBetweenKeyPixelsBecomeOneRowRectangles) {
    // Cut corners as the frame has them, a hole in the middle, and a row of key colour only.
    const std::vector<uint32_t> px = {
        K, K, W, W,          W, K, //
        K, W, W, W,          W, W, //
        W, W, K, 0x007F007F, W, W, // same colour with zero alpha is not the key
        K, K, K, K,          K, K, //
    };
    Batches b;
    EXPECT_EQ(Scan(px, 6, 4, b), 4u);
    ASSERT_EQ(b.rects.size(), 1u);
    EXPECT_EQ(b.rects[0], (std::vector<RowRect>{{2, 0, 5, 1}, {1, 1, 6, 2}, {0, 2, 2, 3}, {3, 2, 6, 3}}));
    EXPECT_EQ(b.bounds[0], (RowRect{0, 0, 6, 3}));
}

TEST(TaskListFrameRegion, HonoursRowPaddingAndRejectsBadInput) {
    // Two pixels per row and one padding pixel that happens to be non-key.
    const std::vector<uint32_t> px = {W, K, W, K, W, W};
    Batches b;
    EXPECT_EQ(Scan(px, 2, 2, b, 12), 2u);
    EXPECT_EQ(b.rects[0], (std::vector<RowRect>{{0, 0, 1, 1}, {1, 1, 2, 2}}));

    Batches none;
    const std::vector<uint32_t> allKey(16, K);
    EXPECT_EQ(Scan(allKey, 4, 4, none), 0u);
    EXPECT_TRUE(none.rects.empty());
    EXPECT_EQ(ScanFrameRegion(nullptr, 4, 4, 16, K, none.Sink()), 0u);
    EXPECT_EQ(Scan(allKey, 4, 4, none, 8), 0u); // stride shorter than a row
}

TEST(TaskListFrameRegion, FlushesEveryTwoThousandRectanglesWithTheirOwnBounds) {
    // 2 runs per row, 1001 rows: 2002 rectangles, a full batch and a rest of 2.
    const int w = 5, h = 1001;
    std::vector<uint32_t> px(static_cast<size_t>(w) * h, W);
    for (int y = 0; y < h; ++y)
        px[static_cast<size_t>(y) * w + 2] = K;
    Batches b;
    EXPECT_EQ(Scan(px, w, h, b), 2002u);
    ASSERT_EQ(b.rects.size(), 2u);
    EXPECT_EQ(b.rects[0].size(), 2000u);
    EXPECT_EQ(b.rects[1].size(), 2u);
    EXPECT_EQ(b.bounds[0], (RowRect{0, 0, 5, 1000}));
    EXPECT_EQ(b.bounds[1], (RowRect{0, 1000, 5, 1001}));
    EXPECT_EQ(b.rects[1][1], (RowRect{3, 1000, 5, 1001}));
}

} // namespace
} // namespace pd
