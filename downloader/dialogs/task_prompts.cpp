/*
 * Runs the modal dialogs that come before a task is made and passes their outcome to the row
 * makers of the engine layer. Each prompt is set up, shown and read back in that order, and the
 * answer is turned into a row after the dialog has closed. NewTaskRowByKind picks the prompt from
 * the link's kind, while ShowTaskProperties shows an existing task and makes no row.
 */
#include "downloader/dialogs/task_prompts.h"

#include "downloader/dialogs/bt_task_dialog.h"
#include "downloader/dialogs/run_or_save_dialog.h"
#include "downloader/engine/bt_rows.h"
#include "downloader/engine/prompt_rows.h"
#include "downloader/engine/task_manager.h"
#include "toolkit/com.h"

namespace pd {
namespace {

// Folder and name are copied whatever the result was; the row makers test the result before they
// use them.
PromptAnswer Ask(RunOrSaveDialog& prompt) {
    PromptAnswer answer;
    answer.result = prompt.DoModal(::GetActiveWindow());
    answer.folder = prompt.folder();
    answer.name = prompt.fileName();
    return answer;
}

} // namespace

HRESULT PromptWebTaskRow(const std::wstring& link, const std::wstring& name, const std::wstring& referrer,
                         const std::wstring& cookie, std::unique_ptr<TaskRow>& row) {
    // A filled row is refused before the dialog opens, so the user is not asked for an answer that
    // could not be stored.
    if (row)
        return E_FAIL;
    RunOrSaveDialog prompt;
    prompt.SetUpWebPrompt(link, name, referrer, cookie);
    return WebRowFromPrompt(link, referrer, cookie, Ask(prompt), row);
}

HRESULT PromptEd2kTaskRow(const std::wstring& link, const std::wstring& referrer,
                          std::unique_ptr<TaskRow>& row) {
    if (row)
        return E_FAIL;
    RunOrSaveDialog prompt;
    prompt.SetUpEd2kPrompt(link);
    return Ed2kRowFromPrompt(link, referrer, Ask(prompt), row);
}

HRESULT NewBtTaskRow(const std::wstring& seedFile, std::unique_ptr<TaskRow>& row) {
    if (row)
        return E_FAIL;
    BtTaskDialog dialog;
    dialog.SetUpNewTask(seedFile);
    // Any result other than IDOK ends here, before a task exists in the engine.
    if (dialog.DoModal(::GetActiveWindow()) != IDOK)
        return E_FAIL;
    // The choice below copies the flags, and the dialog object lives until the return, so they
    // stay valid after its window has closed.
    const std::vector<int32_t>& flags = dialog.selection();
    return BtRowFromChoice({dialog.seedPath(), dialog.folder(), dialog.title(), flags}, row);
}

HRESULT NewTaskRowByKind(LONG kind, const std::wstring& link, std::unique_ptr<TaskRow>& row) {
    switch (kind) {
    case engine::kKindWeb:
        // A bare link brings no referrer or cookie, so both go in empty; the proposed name may be
        // empty too.
        return PromptWebTaskRow(link, NameFromLink(link), L"", L"", row);
    case engine::kKindBt:
        return NewBtTaskRow(link, row);
    case engine::kKindEd2k:
        return PromptEd2kTaskRow(link, L"", row);
    default:
        return E_FAIL;
    }
}

void ShowTaskProperties(ITask* task, std::wstring localPath) {
    LONG kind = 0;
    if (!task || FAILED(task->GetKind(&kind)))
        return;
    if (kind == engine::kKindBt) {
        // Declared ahead of the view so that the reference outlives it: the view is given a raw
        // pointer and may use it while the dialog runs.
        tk::ComPtr<IBtTask> bt;
        if (FAILED(task->QueryInterface(IID_IBtTask, bt.put_void())) || !bt)
            return;
        tk::Bstr seed;
        bt->GetTorrentFile(seed.put());
        BtTaskDialog view;
        view.SetUpProperties(seed.str(), localPath, bt.get());
        view.DoModal(::GetActiveWindow());
        return;
    }
    if (kind != engine::kKindWeb && kind != engine::kKindEd2k)
        return;
    tk::Bstr name, folder;
    // Starts at 0 so that the view gets a defined size even if the engine call leaves it
    // unwritten.
    LONGLONG total = 0;
    task->GetFileName(name.put());
    task->GetTotalSize(&total);
    task->GetSavePath(folder.put());
    RunOrSaveDialog view;
    view.SetUpProperties(name.str(), total, folder.str());
    view.DoModal(::GetActiveWindow());
}

} // namespace pd
