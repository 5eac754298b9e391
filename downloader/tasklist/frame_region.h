// Turns a rendered 32-bit frame into the rectangles of a window region: every pixel that is not
// the key colour belongs to the window. Runs of one pixel row become one rectangle each; they are
// handed over in batches of at most kRegionBatch rectangles so no single region-data block grows
// without bound.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

#include "downloader/tasklist/row_layout.h"

namespace pd {

// Opaque (127, 0, 127) as a 32-bit BGRA pixel value.
inline constexpr uint32_t kFrameKeyColour = 0xFF7F007Fu;
inline constexpr size_t kRegionBatch = 2000;
inline constexpr size_t kRegionBlockGrowth = 100;

// One batch: its rectangles and their bounding rectangle.
using RegionBatchSink = std::function<void(std::span<const RowRect> rects, const RowRect& bounds)>;

// pixels: top row first, `stride` bytes per row (at least width * 4). Calls `sink` once per full
// batch and once for the rest (not at all when every pixel is the key colour). Returns the number
// of rectangles.
size_t ScanFrameRegion(const uint8_t* pixels, int width, int height, int stride, uint32_t key,
                       const RegionBatchSink& sink);

} // namespace pd
