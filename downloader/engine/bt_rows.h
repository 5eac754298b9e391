// The BitTorrent task made from a confirmed BT dialog: the seed file, the folder, the seed's title
// as the task's name and one selection flag per file of the seed. UI thread only, like every task
// operation.
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "downloader/engine/task_row.h"

namespace pd {

struct BtTaskChoice {
    std::wstring seedPath;
    std::wstring folder;
    std::wstring title;
    std::vector<int32_t> flags; // one per file of the seed, 1 = download
};

// The task, with its seed, folder, name and selection set, added to the engine (not started).
// `task` must be empty.
HRESULT CreateBtTask(const BtTaskChoice& choice, tk::ComPtr<ITask>& task);
// A row for that task: its localPath is the chosen folder. `row` must be empty.
HRESULT BtRowFromChoice(const BtTaskChoice& choice, std::unique_ptr<TaskRow>& row);

} // namespace pd
