// One row of the task list. The list owns its rows: the item's parameter value points to the
// TaskRow, and the list frees it when the item goes. A row holds one reference to its task.
#pragma once

#include <windows.h>

#include <string>

#include "components/haulcore/include/engine_interfaces.h"
#include "downloader/tasklist/tick_logic.h"
#include "toolkit/com.h"

struct TaskRow : pd::RowFlags {
    // Full path of the target file for most link tasks, the save folder for BitTorrent rows; may
    // stay empty.
    std::wstring localPath;
    tk::ComPtr<ITask> engineTask;
};
