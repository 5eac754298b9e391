// The rows that follow a run-or-save prompt: the user's answer turned into an engine task. The
// prompt itself (downloader/dialogs) starts the size probe of a web link; these operations keep
// or drop that probe. UI thread only, like every task operation.
#pragma once

#include <windows.h>

#include <memory>
#include <string>

#include "downloader/engine/task_row.h"

namespace pd {

// Results of the prompt (template 105): "保存", "直接打开", anything else is a cancel.
inline constexpr INT_PTR kPromptSave = 1;
inline constexpr INT_PTR kPromptOpenDirectly = 1004;
inline constexpr INT_PTR kPromptCancel = 2;

struct PromptAnswer {
    INT_PTR result = kPromptCancel;
    std::wstring folder; // final save folder
    std::wstring name;   // final file name
};

// A confirmed web prompt. A link with "?" gets a fresh task (the probe is dropped: a query may
// not give the same answer twice); otherwise the probe task itself becomes the task, so the
// server is not asked again. A cancel drops the probe and fails. The row's task is added, not
// started (the caller starts it once the row is placed); `row` must be empty.
HRESULT WebRowFromPrompt(const std::wstring& link, const std::wstring& referrer, const std::wstring& cookie,
                         const PromptAnswer& answer, std::unique_ptr<TaskRow>& row);
// A confirmed eD2k prompt: the task is added, not started. A cancel fails.
HRESULT Ed2kRowFromPrompt(const std::wstring& link, const std::wstring& referrer, const PromptAnswer& answer,
                          std::unique_ptr<TaskRow>& row);
// Drops a probe the engine still holds (harmless when there is none).
void DropProbe();

} // namespace pd
