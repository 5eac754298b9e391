// Measuring a fetched image beside the main thread. The read is bounded (the header alone), but it
// is still a read of a file that another process may keep from delivering, and the main thread is
// the only one Pixmend's window has.
#pragma once
#include <windows.h>

#include <memory>

#include "repair/image_measure.h"

namespace pixmend {

// Measures item->path on a thread of the system's pool, then adds the item to
// PostedMeasurements() and posts it to window as WM_PX_ITEM_MEASURED (repair_handler.h); the
// window owns it from then on. Gives the item back when no work could be queued.
std::unique_ptr<MeasuredItem> MeasureLater(HWND window, std::unique_ptr<MeasuredItem> item);

} // namespace pixmend
