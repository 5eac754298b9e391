/*
 * Scans the frame row by row and collects each run of non-key pixels as a rectangle one pixel
 * high, together with the bounds of the current batch. A full batch goes to the sink and the
 * collection starts afresh; the remainder follows after the last row.
 */
#include "downloader/tasklist/frame_region.h"

#include <climits>
#include <cstring>
#include <vector>

namespace pd {

namespace {
// Reversed extremes, so the first rectangle replaces all four sides; 0 suffices on the right and
// bottom because every run ends at 1 or more.
constexpr RowRect kEmptyBounds{INT_MAX, INT_MAX, 0, 0};
}

size_t ScanFrameRegion(const uint8_t* pixels, int width, int height, int stride, uint32_t key,
                       const RegionBatchSink& sink) {
    if (!pixels || width <= 0 || height <= 0 || stride < width * 4)
        return 0;
    std::vector<RowRect> block;
    block.reserve(kRegionBlockGrowth);
    RowRect bounds = kEmptyBounds;
    size_t total = 0;

    auto flush = [&] {
        if (block.empty())
            return;
        sink(std::span<const RowRect>(block.data(), block.size()), bounds);
        block.clear();
        bounds = kEmptyBounds;
    };

    const uint8_t* row = pixels;
    for (int y = 0; y < height; ++y, row += stride) {
        int x = 0;
        while (x < width) {
            uint32_t value;
            // Key pixels are skipped; a run is every non-key pixel up to the next key pixel.
            std::memcpy(&value, row + static_cast<size_t>(x) * 4, 4);
            if (value == key) {
                ++x;
                continue;
            }
            const int x1 = x;
            // In a row K A A K B K, with K the key, the runs become columns 1 to 3 and 4 to 5,
            // right edge exclusive.
            while (x < width) {
                std::memcpy(&value, row + static_cast<size_t>(x) * 4, 4);
                if (value == key)
                    break;
                ++x;
            }
            if (block.size() == block.capacity())
                block.reserve(block.capacity() + kRegionBlockGrowth);
            block.push_back({x1, y, x, y + 1});
            ++total;
            if (x1 < bounds.left)
                bounds.left = x1;
            if (y < bounds.top)
                bounds.top = y;
            if (x > bounds.right)
                bounds.right = x;
            if (y + 1 > bounds.bottom)
                bounds.bottom = y + 1;
            if (block.size() == kRegionBatch)
                flush();
        }
    }
    flush();
    return total;
}

} // namespace pd
