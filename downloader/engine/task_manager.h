// The task operations of Pelidrop over the download engine: binding it at start and releasing it
// at exit, classifying links, creating tasks with their list rows, loading the engine's tasks into
// the list, and the call sequences behind start, pause, delete and redownload. There is no manager
// object: the engine reference is process-wide and the operations are free functions, all called
// on the user-interface thread.
#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <string>

#include "components/haulcore/include/engine_interfaces.h"
#include "downloader/engine/task_row.h"
#include "toolkit/com.h"

namespace pd {

// Binds Haulcore.dll by file name (or the given path), runs its start-up calls; true when loaded.
bool LoadEngine();
bool LoadEngine(const wchar_t* dllPath);
// Shuts the engine down, releases it and frees the library; harmless when not loaded.
void UnloadEngine();
// A new reference to the engine; null before LoadEngine and after UnloadEngine.
tk::ComPtr<IDownloadEngine> Engine();

// A link as the engine reads it, in one pass: its kind and, for web and eD2k links, the file name
// the engine proposes (may be empty).
struct ParsedLink {
    LONG kind = 0; // engine::kKindWeb, kKindEd2k or kKindBt
    std::wstring name;
};
// False for anything that is none of the three kinds.
bool ParseLink(const std::wstring& link, ParsedLink& parsed);
// 16 web or FTP link, 48 eD2k link, 32 seed file; false for anything else.
bool ClassifyLink(const std::wstring& link, LONG& kind);
// The engine's proposed file name for a web link; empty when it proposes none.
std::wstring NameFromLink(const std::wstring& link);

// Every operation that yields a row needs an empty `row` (otherwise E_FAIL) and fills it. The
// rows' tasks are added to the engine, not started: the caller starts them once they are placed.
HRESULT CreateWebTask(const std::wstring& link, const std::wstring& name, const std::wstring& referrer,
                      const std::wstring& cookie, const std::wstring& folder, tk::ComPtr<ITask>& task);
// localPath is the folder joined with the name the engine made of `name`.
HRESULT NewWebTaskRow(const std::wstring& link, const std::wstring& name, const std::wstring& referrer,
                      const std::wstring& cookie, const std::wstring& folder, LONG openWhenDone,
                      std::unique_ptr<TaskRow>& row);
// The file name is the one in the link.
HRESULT CreateEd2kTask(const std::wstring& link, const std::wstring& folder, const std::wstring& referrer,
                       tk::ComPtr<ITask>& task);
// `name`: the link's file name as ParseLink gave it.
HRESULT NewEd2kTaskRow(const std::wstring& link, const std::wstring& name, const std::wstring& referrer,
                       const std::wstring& folder, LONG openWhenDone, std::unique_ptr<TaskRow>& row);

// Once, after the main window exists: one row per engine task, each handed to `addOnTop`
// (the list inserts at index 0, so the engine's last task ends up first).
void LoadTaskRows(const std::function<void(std::unique_ptr<TaskRow>)>& addOnTop);
// The load above has run (requests arriving earlier are left to it).
bool TaskRowsLoaded();

// The sequences behind the list's commands.
HRESULT StartTask(ITask* task);
HRESULT PauseTask(ITask* task);
HRESULT DeleteTask(ITask* task, bool deleteFile);
bool IsTaskRunning(ITask* task);
// Redownload: the row counts as unfinished again, the engine restarts the task from 0.
HRESULT Redownload(TaskRow& row);
// True while the engine has running or pending tasks.
bool AnythingLeft();
LONG RunningCount();

// Folder and name joined with one backslash between them.
std::wstring JoinFolderAndName(const std::wstring& folder, const std::wstring& name);

} // namespace pd
