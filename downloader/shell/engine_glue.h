// The task operations the shell calls on the download engine: binding it at start, classifying a
// browser's link, and creating, starting and loading tasks with their list rows.
// One place where the shell meets the engine's task operations (downloader/engine/task_manager.h),
// so that the main window and start-up keep to the calls they make.
#pragma once

#include <windows.h>

#include <memory>
#include <string>

#include "components/haulcore/include/engine_interfaces.h"
#include "downloader/engine/task_row.h"

class TaskListView;

namespace pd::engine_glue {

// Binds Haulcore.dll (by file name) and runs its start-up calls; false when that fails.
bool Load();
// Shuts the engine down and frees the library; harmless when not loaded.
void Unload();
// Web (16), eD2k (48) or seed file (32); false when the engine knows none of them.
bool ClassifyLink(const std::wstring& link, LONG& kind);
// The engine's file name for a web link; empty when it proposes none.
std::wstring NameFromLink(const std::wstring& link);
// A web task added to the engine and started, with its row (`row` must be empty).
HRESULT NewWebTaskRow(const std::wstring& link, const std::wstring& name, const std::wstring& referrer,
                      const std::wstring& cookie, const std::wstring& folder, LONG openWhenDone,
                      std::unique_ptr<TaskRow>& row);
// An eD2k task added to the engine (not started), with its row.
HRESULT NewEd2kTaskRow(const std::wstring& link, const std::wstring& referrer, const std::wstring& folder,
                       LONG openWhenDone, std::unique_ptr<TaskRow>& row);
// A seed-file task through the BT dialog; fails while the program has no BT dialog.
HRESULT NewBtTaskRow(const std::wstring& seedFile, std::unique_ptr<TaskRow>& row);
// Every engine task as a row on the list, the engine's last task on top.
void LoadTaskRows(TaskListView& list);
// The bound engine, borrowed (the binding holds it until Unload); null before Load. The task
// list's commands call it for the engine's results.
IDownloadEngine* Engine();
bool AnythingLeft();
LONG RunningCount();
void StartTask(ITask* task);
void DeleteTask(ITask* task, bool deleteFile);

} // namespace pd::engine_glue
