// BtTaskDialog (template 107, "新建BT任务"): the files of a seed file, each with a tick, the size of
// the ticked files and the save folder. For a new task "开始下载" (1) hands back the seed path, the
// folder, the seed's title and one selection flag per file; it creates no task
// (downloader/engine/bt_rows.h does). In properties mode it shows a BitTorrent task's chosen files
// read-only: the ticks still change the total shown, nothing reaches the task or the settings.
// The seed file is read by the engine (OpenTorrent), never by the dialog.
// Lifetime: modal, the object on the caller's stack.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "components/haulcore/include/engine_interfaces.h"
#include "downloader/dialogs/seed_file_list.h"
#include "downloader/dialogs/seed_selection.h"
#include "toolkit/com.h"
#include "toolkit/dialog.h"
#include "toolkit/handles.h"

namespace pd {

inline constexpr wchar_t kDefaultSaveFolder[] = L"C:\\VIReruduzo\\";

class BtTaskDialog : public tk::Dialog {
  public:
    BtTaskDialog();

    // Before DoModal: a new task for the seed file, or the properties of `task`, whose seed file
    // is `seedPath`, showing `folder`.
    void SetUpNewTask(const std::wstring& seedPath);
    void SetUpProperties(const std::wstring& seedPath, const std::wstring& folder, IBtTask* task);

    // After 1 ("开始下载").
    const std::wstring& seedPath() const { return seedPath_; }
    const std::wstring& folder() const { return folder_; }
    const std::wstring& title() const { return title_; }
    // One flag per file of the seed, 1 = download.
    const std::vector<int32_t>& selection() const { return selection_.flags(); }
    const SeedSelection& files() const { return selection_; }

    // Client-pixel rectangles of the painted links.
    static constexpr RECT kChangeFolder{338, 35, 388, 52};
    static constexpr RECT kCheckAll{10, 230, 33, 247};
    static constexpr RECT kInvert{40, 230, 63, 247};

  protected:
    tk::MsgResult OnMessage(UINT message, WPARAM wp, LPARAM lp) override;

  private:
    void OnInit();
    void Fill();
    void ShowTotal();
    void Paint(HDC dc);
    bool OverLink(POINT pt) const;
    void OnClick(POINT pt);
    void ChooseFolder();
    void OnStart();
    void End(INT_PTR result);

    bool properties_ = false;
    std::wstring seedPath_, title_, settingsFolder_, folder_;
    tk::ComPtr<IBtTask> task_;
    SeedSelection selection_;
    SeedFileList list_;
    tk::UniqueBrush staticBrush_;
    tk::UniqueFont linkFont_;
};

} // namespace pd
