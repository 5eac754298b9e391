/*
 * Turns the answer of a run-or-save prompt into a task that has been added to the engine, plus a
 * row that owns a reference to it. A web link either takes over the probe task or gets a task of
 * its own, and the probe is ended on both ways as well as on cancel. The row's path is read back
 * from the engine after the folder and name were set, and the caller's row is filled last.
 */
#include "downloader/engine/prompt_rows.h"

#include "downloader/engine/task_manager.h"

namespace pd {
namespace {

// Sets the one flag that depends on the answer; the rest keep the defaults of a new TaskRow.
std::unique_ptr<TaskRow> PromptRow(const PromptAnswer& answer) {
    auto row = std::make_unique<TaskRow>();
    row->openWhenDone = answer.result == kPromptOpenDirectly ? 1 : 0;
    return row;
}

// Where the file goes as the engine made it (it makes names safe, and its folders end in "\").
std::wstring EnginePath(ITask* task) {
    tk::Bstr folder, name;
    task->GetSavePath(folder.put());
    task->GetFileName(name.put());
    return JoinFolderAndName(folder.str(), name.str());
}

bool Confirmed(const PromptAnswer& answer) {
    return answer.result == kPromptSave || answer.result == kPromptOpenDirectly;
}

} // namespace

void DropProbe() {
    if (auto engine = Engine())
        engine->EndProbe(1);
}

HRESULT WebRowFromPrompt(const std::wstring& link, const std::wstring& referrer, const std::wstring& cookie,
                         const PromptAnswer& answer, std::unique_ptr<TaskRow>& row) {
    auto engine = Engine();
    if (row || !engine)
        return E_FAIL;
    // A cancel must still end the probe, since the prompt may have left one with the engine.
    if (!Confirmed(answer)) {
        engine->EndProbe(1);
        return E_FAIL;
    }
    auto fresh = PromptRow(answer);
    const LONG open = fresh->openWhenDone;
    tk::ComPtr<ITask> task;
    // The result code is not needed: a task left null by a failed call, or by a link such as
    // "a.zip?id=1" that skips it, leads to the else branch.
    if (link.find(L'?') == std::wstring::npos)
        engine->TakeProbeTask(task.put());
    if (task) {
        // Folder, name and flag go in before EndProbe(0), because that call adds the task and it
        // should be complete by then.
        task->SetSavePath(answer.folder.c_str());
        task->SetFileName(answer.name.c_str());
        task->SetOpenWhenDone(open);
        // Adds the probe task to the engine's tasks.
        if (FAILED(engine->EndProbe(0)))
            return E_FAIL;
    } else {
        // A query link, or no probe could be made: a task of its own.
        engine->EndProbe(1);
        if (FAILED(CreateWebTask(link, answer.name, referrer, cookie, answer.folder, task)))
            return E_FAIL;
        task->SetOpenWhenDone(open);
        if (FAILED(engine->AddTask(task.get())))
            return E_FAIL;
    }
    // The path has to be read before the move below, which leaves task null.
    fresh->localPath = EnginePath(task.get());
    fresh->engineTask = std::move(task);
    row = std::move(fresh);
    return S_OK;
}

HRESULT Ed2kRowFromPrompt(const std::wstring& link, const std::wstring& referrer, const PromptAnswer& answer,
                          std::unique_ptr<TaskRow>& row) {
    auto engine = Engine();
    if (row || !engine)
        return E_FAIL;
    if (!Confirmed(answer)) {
        engine->EndProbe(1);
        return E_FAIL;
    }
    auto fresh = PromptRow(answer);
    tk::ComPtr<ITask> task;
    // This gives the task the name found in the link, so the confirmed name has to be set
    // afterwards.
    if (FAILED(CreateEd2kTask(link, answer.folder, referrer, task)))
        return E_FAIL;
    // The name the user confirmed, not the link's own.
    task->SetFileName(answer.name.c_str());
    task->SetOpenWhenDone(fresh->openWhenDone);
    if (FAILED(engine->AddTask(task.get())))
        return E_FAIL;
    fresh->localPath = EnginePath(task.get());
    fresh->engineTask = std::move(task);
    row = std::move(fresh);
    return S_OK;
}

} // namespace pd
