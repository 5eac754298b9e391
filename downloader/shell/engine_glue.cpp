/*
 * Forwards the shell's task calls to the engine's task operations and returns their results
 * unchanged, keeping no state of its own. Seed-file tasks are the exception: they fail here
 * without reaching the engine.
 */
#include "downloader/shell/engine_glue.h"

#include "downloader/engine/task_manager.h"
#include "downloader/tasklist/task_list_view.h"

namespace pd::engine_glue {

bool Load() {
    return pd::LoadEngine();
}
void Unload() {
    pd::UnloadEngine();
}
bool ClassifyLink(const std::wstring& link, LONG& kind) {
    // The pd:: prefix is essential: an unqualified call would find the function of the same name
    // in this namespace and call itself.
    return pd::ClassifyLink(link, kind);
}
std::wstring NameFromLink(const std::wstring& link) {
    return pd::NameFromLink(link);
}
HRESULT NewWebTaskRow(const std::wstring& link, const std::wstring& name, const std::wstring& referrer,
                      const std::wstring& cookie, const std::wstring& folder, LONG openWhenDone,
                      std::unique_ptr<TaskRow>& row) {
    return pd::NewWebTaskRow(link, name, referrer, cookie, folder, openWhenDone, row);
}
HRESULT NewEd2kTaskRow(const std::wstring& link, const std::wstring& referrer, const std::wstring& folder,
                       LONG openWhenDone, std::unique_ptr<TaskRow>& row) {
    return pd::NewEd2kTaskRow(link, referrer, folder, openWhenDone, row);
}
// `row` is left untouched, so callers must test the result before using it.
HRESULT NewBtTaskRow(const std::wstring&, std::unique_ptr<TaskRow>&) {
    return E_FAIL;
}
void LoadTaskRows([[maybe_unused]] TaskListView& list) {
    // Each row's ownership moves on to the list.
    pd::LoadTaskRows([&list](std::unique_ptr<TaskRow> row) { list.AddRow(std::move(row)); });
}
IDownloadEngine* Engine() {
    // The raw pointer carries no reference of its own, so callers must not release it.
    return pd::Engine().get();
}
bool AnythingLeft() {
    return pd::AnythingLeft();
}
LONG RunningCount() {
    return pd::RunningCount();
}
void StartTask(ITask* task) {
    pd::StartTask(task);
}
void DeleteTask(ITask* task, bool deleteFile) {
    pd::DeleteTask(task, deleteFile);
}

} // namespace pd::engine_glue
