/*
 * Builds one window region from a frame by turning each batch of the pixel scan into a partial
 * region and uniting the parts. A single RegionBlock serves all batches, so its memory is
 * allocated once and then only grows. Any failed part discards the whole result.
 */
#include "downloader/tasklist/frame_region_win.h"

#include <cstring>

#include "downloader/tasklist/frame_region.h"
#include "toolkit/handles.h"

namespace pd {

namespace {

// Region data in movable global memory: the header and room for the rectangles, grown in
// steps of 100.
class RegionBlock {
  public:
    // If this first allocation fails, capacity_ stays 0 and Make tries to grow again before it
    // writes.
    RegionBlock() { Grow(pd::kRegionBlockGrowth); }
    ~RegionBlock() {
        if (memory_)
            ::GlobalFree(memory_);
    }
    // A copy would free the same memory handle twice.
    RegionBlock(const RegionBlock&) = delete;
    RegionBlock& operator=(const RegionBlock&) = delete;

    HRGN Make(std::span<const pd::RowRect> rects, const pd::RowRect& bounds) {
        // Grows in steps until the batch fits: 250 rectangles take the capacity from 100 over 200
        // to 300.
        while (capacity_ < rects.size()) {
            if (!Grow(capacity_ + pd::kRegionBlockGrowth))
                return nullptr;
        }
        // The block is movable, so its address is valid only between lock and unlock and is
        // fetched anew on each call.
        auto* data = static_cast<RGNDATA*>(::GlobalLock(memory_));
        if (!data)
            return nullptr;
        data->rdh.dwSize = sizeof(RGNDATAHEADER);
        data->rdh.iType = RDH_RECTANGLES;
        data->rdh.nCount = static_cast<DWORD>(rects.size());
        data->rdh.nRgnSize = 0;
        data->rdh.rcBound = RECT{bounds.left, bounds.top, bounds.right, bounds.bottom};
        RECT* out = reinterpret_cast<RECT*>(data->Buffer);
        for (size_t i = 0; i < rects.size(); ++i)
            out[i] = RECT{rects[i].left, rects[i].top, rects[i].right, rects[i].bottom};
        // Counts only the rectangles in use, not the capacity: two of them give 32 + 2 * 16 = 64
        // bytes.
        const DWORD size = static_cast<DWORD>(sizeof(RGNDATAHEADER) + rects.size() * sizeof(RECT));
        HRGN region = ::ExtCreateRegion(nullptr, size, data);
        ::GlobalUnlock(memory_);
        return region;
    }

  private:
    bool Grow(size_t rects) {
        const SIZE_T bytes = sizeof(RGNDATAHEADER) + rects * sizeof(RECT);
        HGLOBAL next =
            memory_ ? ::GlobalReAlloc(memory_, bytes, GMEM_MOVEABLE) : ::GlobalAlloc(GMEM_MOVEABLE, bytes);
        if (!next)
            return false;
        // Reached only on success. A failed reallocation leaves the old block valid, so the old
        // handle and capacity are kept and the destructor still frees it.
        memory_ = next;
        capacity_ = rects;
        return true;
    }
    HGLOBAL memory_ = nullptr;
    size_t capacity_ = 0;
};

} // namespace

HRGN CreateFrameRegion(const void* pixels, int width, int height, int stride) {
    if (!pixels)
        return nullptr;
    RegionBlock block;
    HRGN result = nullptr;
    bool failed = false;
    pd::ScanFrameRegion(static_cast<const uint8_t*>(pixels), width, height, stride, pd::kFrameKeyColour,
                        [&](std::span<const pd::RowRect> rects, const pd::RowRect& bounds) {
                            // The scan cannot be stopped from here, so after a failure the
                            // remaining batches are just ignored.
                            if (failed)
                                return;
                            HRGN part = block.Make(rects, bounds);
                            if (!part) {
                                failed = true;
                                return;
                            }
                            // The first part becomes the result itself; later ones are merged into
                            // it and deleted. 4500 runs arrive as 2000, 2000 and 500, giving one
                            // creation and two merges.
                            if (!result) {
                                result = part;
                            } else {
                                ::CombineRgn(result, result, part, RGN_OR);
                                ::DeleteObject(part);
                            }
                        });
    if (failed && result) {
        // A partial region would cut real parts of the window away.
        ::DeleteObject(result);
        result = nullptr;
    }
    return result;
}

HRGN CreateFrameRegion(skin::Bitmap frame) {
    const skin::Info info = skin::GetBitmapInfo(frame);
    if (!frame || info.status != 0)
        return nullptr;
    return CreateFrameRegion(skin::GetBitmapBuffer(frame), info.width, info.height, info.stride);
}

} // namespace pd
