/*
 * Turns a confirmed BT choice into an engine task and wraps that task in a list row. The task is
 * configured completely before it is added, and the output pointers are filled as the last step,
 * so a failure leaves the caller's task and row empty.
 */
#include "downloader/engine/bt_rows.h"

#include "downloader/engine/task_manager.h"

namespace pd {

HRESULT CreateBtTask(const BtTaskChoice& choice, tk::ComPtr<ITask>& task) {
    auto engine = Engine();
    if (!engine || task)
        return E_FAIL;
    tk::ComPtr<ITask> created;
    if (FAILED(engine->CreateTask(engine::kKindBt, created.put())) || !created)
        return E_FAIL;
    tk::ComPtr<IBtTask> bt;
    if (FAILED(created.As(bt)) || !bt)
        return E_FAIL;
    // A task without its seed or with another selection than the one confirmed would fetch
    // what the user did not choose: each step must hold.
    if (FAILED(bt->SetTorrentFile(choice.seedPath.c_str())) ||
        FAILED(bt->SetSavePath(choice.folder.c_str())) || FAILED(bt->SetFileName(choice.title.c_str())))
        return E_FAIL;
    // The engine takes LONG, which is a different type from int32_t on Windows even at equal size,
    // so the flags are copied and not cast.
    const std::vector<LONG> flags(choice.flags.begin(), choice.flags.end());
    if (FAILED(bt->SetFileSelection(flags.data(), static_cast<LONG>(flags.size()))))
        return E_FAIL;
    // Stricter than FAILED: a success code other than kTaskAdded is also treated as not added.
    if (engine->AddTask(created.get()) != engine::kTaskAdded)
        return E_FAIL;
    task = std::move(created);
    return S_OK;
}

HRESULT BtRowFromChoice(const BtTaskChoice& choice, std::unique_ptr<TaskRow>& row) {
    if (row)
        return E_FAIL;
    tk::ComPtr<ITask> task;
    if (FAILED(CreateBtTask(choice, task)))
        return E_FAIL;
    auto fresh = std::make_unique<TaskRow>();
    fresh->localPath = choice.folder;
    fresh->engineTask = std::move(task);
    row = std::move(fresh);
    return S_OK;
}

} // namespace pd
