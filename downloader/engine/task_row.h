// One task as the program lists it: the engine's task, where its file goes and the finish flags.
// The task operations make rows; the task list owns them (the item's parameter value points to
// the TaskRow, and the list frees it when the item goes). A row holds one reference to its task.
#pragma once

#include <windows.h>

#include <string>

#include "components/haulcore/include/engine_interfaces.h"
#include "downloader/engine/row_flags.h"
#include "toolkit/com.h"

namespace pd {

struct TaskRow : RowFlags {
    // Full path of the target file for most link tasks, the save folder for BitTorrent rows; may
    // stay empty.
    std::wstring localPath;
    tk::ComPtr<ITask> engineTask;
};

} // namespace pd
