#include "repair/measure_later_win.h"

#include <new>

#include "repair/posted_pointers.h"
#include "repair/repair_handler.h"

namespace pixmend {
namespace {

struct MeasureJob {
    HWND window;
    std::unique_ptr<MeasuredItem> item;
};

DWORD WINAPI Measure(void* context) {
    std::unique_ptr<MeasureJob> job(static_cast<MeasureJob*>(context));
    job->item->size = MeasureImage(job->item->path);
    MeasuredItem* item = job->item.release();
    PostedMeasurements().Add(item);
    // Whoever takes the pointer from the table owns it: the window, its WM_DESTROY, or this thread
    // when the window is gone.
    if (!::PostMessageW(job->window, WM_PX_ITEM_MEASURED, reinterpret_cast<WPARAM>(item), 0) &&
        PostedMeasurements().Take(item))
        delete item;
    return 0;
}

} // namespace

std::unique_ptr<MeasuredItem> MeasureLater(HWND window, std::unique_ptr<MeasuredItem> item) {
    auto* job = new (std::nothrow) MeasureJob{window, std::move(item)};
    if (!job)
        return item;
    if (::QueueUserWorkItem(Measure, job, WT_EXECUTELONGFUNCTION))
        return nullptr;
    item = std::move(job->item);
    delete job;
    return item;
}

} // namespace pixmend
