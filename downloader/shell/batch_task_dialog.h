// BatchTaskDialog (template 209, "批量新建任务"): the links a page offered for a batch, each with a
// check box, the total size and the save folder; "开始下载" hands the ticked entries back in list
// order. It creates no task and stores nothing.
// BatchCheckList draws the owner-drawn rows and turns clicks on a row's check box into
// WM_PD_CHECK_CLICKED for the dialog.
// Lifetime: modal, on the caller's stack; the rows are the list object's and go with it.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "downloader/dialogs/check_images.h"
#include "downloader/shell/batch_sizes.h"
#include "downloader/shell/handoff.h"
#include "downloader/tasklist/link_label.h"
#include "toolkit/dialog.h"
#include "toolkit/subclass.h"

namespace pd {

inline constexpr UINT WM_PD_CHECK_CLICKED = 2034;   // wParam row index
inline constexpr UINT WM_PD_FILL_BATCH_LIST = 2225; // posted to itself at the end of the opening

struct BatchRow {
    BatchEntry entry;
    bool checked = true;
    HICON icon = nullptr; // the shared icon cache's, never destroyed here
};

class BatchCheckList : public tk::Subclass {
  public:
    static constexpr RECT kCheckRect{6, 3, 21, 18}; // relative to the row's top-left corner
    static constexpr RECT kIconRect{24, 4, 40, 20};
    static constexpr int kRowHeight = 24;

    ~BatchCheckList() override;

    bool Attach(HWND list, HWND dialog);
    void LoadCheckImages();
    void ReleaseCheckImages();

    std::vector<BatchRow>& rows() { return rows_; }
    // Repaints the check box of row `index`.
    void InvalidateCheck(int index) const;

  protected:
    tk::MsgResult OnMessage(UINT message, WPARAM wp, LPARAM lp) override;

  private:
    void Draw(const DRAWITEMSTRUCT& item) const;
    int RowAt(POINT pt) const;
    bool InCheck(int row, POINT pt) const;
    void OnMouseMove(POINT pt);
    void SetHover(int row, CheckHover state);

    HWND dialog_ = nullptr;
    CheckImages checks_;
    std::vector<BatchRow> rows_; // in list order
    int hoveredRow_ = -1;
    CheckHover hoverState_ = CheckHover::Normal;
};

class BatchTaskDialog : public tk::Dialog {
  public:
    // The save folder starts as the browser's last one (OMSaveDir.dat).
    BatchTaskDialog();

    void SetOffered(std::vector<BatchEntry> entries) { offered_ = std::move(entries); }
    const std::vector<BatchEntry>& confirmed() const { return confirmed_; }
    const std::wstring& folder() const { return folder_; }

  protected:
    tk::MsgResult OnMessage(UINT message, WPARAM wp, LPARAM lp) override;

  private:
    void OnInit();
    void Fill();
    void OnCheckClicked(int index);
    void SetAll(bool checked);
    void ChangeFolder();
    void OnStart();
    void Enable(const BatchCommandStates& states);

    std::wstring folder_;
    std::vector<BatchEntry> offered_;
    std::vector<BatchEntry> confirmed_;
    BatchCheckList list_;
    LinkLabel folderLink_, allLink_, invertLink_;
};

} // namespace pd
