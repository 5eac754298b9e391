// RunOrSaveDialog (template 105): the prompt "你想运行或保存此文件吗?" for a web or eD2k link, and
// the read-only properties of a web or eD2k task. In prompt mode it starts the engine's size
// probe of a web link and shows the size when the engine's event arrives; it never waits on the
// network. It creates no task: the caller reads the final folder and name after "保存" (1) or
// "直接打开" (1004), and keeps or drops the probe (downloader/engine/prompt_rows.h).
// Lifetime: modal, the object on the caller's stack. Its event sink is a separate COM object that
// the engine may hold a little longer; it is cut off from the dialog when the window goes.
#pragma once

#include <windows.h>

#include <string>

#include "components/haulcore/include/engine_interfaces.h"
#include "toolkit/com.h"
#include "toolkit/dialog.h"
#include "toolkit/handles.h"

namespace pd {

class ProbeSink;

class RunOrSaveDialog : public tk::Dialog {
  public:
    RunOrSaveDialog();
    ~RunOrSaveDialog() override;

    // Set up before DoModal: a web link with its proposed name, referrer and cookie (kind 16), an
    // eD2k link (kind 48), or a task's properties.
    void SetUpWebPrompt(const std::wstring& link, const std::wstring& name, const std::wstring& referrer,
                        const std::wstring& cookie);
    void SetUpEd2kPrompt(const std::wstring& link);
    void SetUpProperties(const std::wstring& name, LONGLONG totalSize, const std::wstring& folder);

    // Final values after 1 or 1004.
    const std::wstring& folder() const { return folder_; }
    const std::wstring& fileName() const { return name_; }
    const std::wstring& link() const { return link_; }
    LONGLONG totalSize() const { return totalSize_; }

    // Client-pixel rectangle of the painted "更改".
    static constexpr RECT kChangeFolder{320, 80, 365, 132};

    // From the sink: an engine event for `task`.
    void OnTaskEvent(ITask* task, LONG event);

  protected:
    tk::MsgResult OnMessage(UINT message, WPARAM wp, LPARAM lp) override;
    void OnFinalMessage(HWND window) override;

  private:
    void OnInit();
    void InitProperties();
    void InitPrompt();
    void StartProbe();
    void StopListening();
    void SelectName();
    void Paint(HDC dc);
    bool InChangeFolder() const;
    void ChooseFolder();
    void OnSave();
    void OnOpenDirectly();
    void ShowSize(LONGLONG size);

    bool properties_ = false;
    LONG kind_ = 0;
    std::wstring link_, name_, referrer_, cookie_, folder_;
    LONGLONG totalSize_ = 0;
    tk::ComPtr<ITask> probe_;
    ProbeSink* sink_ = nullptr; // one reference while listening
    tk::UniqueBrush staticBrush_;
    tk::UniqueFont changeFont_;
};

} // namespace pd
