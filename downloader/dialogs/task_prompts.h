// The task operations that ask the user first: the run-or-save prompt for a web or eD2k link, the
// BT dialog for a seed file, and the properties views of a listed task. Each dialog is modal and
// owned by the thread's active window; the rows are made by downloader/engine/prompt_rows.h.
#pragma once

#include <windows.h>

#include <memory>
#include <string>

#include "components/haulcore/include/engine_interfaces.h"
#include "downloader/engine/task_row.h"

namespace pd {

// The prompt for a web link (with its size probe); the row's task is added and started.
// Cancel fails and drops the probe. `row` must be empty.
HRESULT PromptWebTaskRow(const std::wstring& link, const std::wstring& name, const std::wstring& referrer,
                         const std::wstring& cookie, std::unique_ptr<TaskRow>& row);
// The prompt for an eD2k link with the link's name and size; the task is added.
HRESULT PromptEd2kTaskRow(const std::wstring& link, const std::wstring& referrer,
                          std::unique_ptr<TaskRow>& row);
// A seed file through the BT dialog; on "开始下载" the task is added with the chosen folder and
// files, not started. A cancel fails.
HRESULT NewBtTaskRow(const std::wstring& seedFile, std::unique_ptr<TaskRow>& row);
// 16 web, 48 eD2k: the prompt; 32: the BT dialog; other kinds fail.
HRESULT NewTaskRowByKind(LONG kind, const std::wstring& link, std::unique_ptr<TaskRow>& row);

// "查看属性": the read-only properties of a web, eD2k or BitTorrent task; other kinds show nothing.
// `localPath` is the row's path (the folder the BT view shows).
void ShowTaskProperties(ITask* task, std::wstring localPath);

} // namespace pd
