// SeedFileList: the BT dialog's owner-drawn list of a seed file's files (check box, file-type icon,
// name, size, progress), drawn from the dialog's SeedSelection. A click on a row flips its tick
// through WM_PD_FILE_CHECK_CHANGED to the dialog, which owns the selection.
// Lifetime: a member of the dialog; it subclasses the template's list control while the dialog's
// window lives.
#pragma once

#include <windows.h>

#include "downloader/dialogs/check_images.h"
#include "downloader/dialogs/seed_selection.h"
#include "toolkit/handles.h"
#include "toolkit/subclass.h"

namespace pd {

// To the dialog, sent: wParam the row, lParam the new state (1 ticked, 0 not).
inline constexpr UINT WM_PD_FILE_CHECK_CHANGED = WM_USER + 104; // 1128

class SeedFileList : public tk::Subclass {
  public:
    static constexpr int kRowHeight = 22;
    static constexpr int kCheckedCell = 3;
    static constexpr int kUncheckedCell = 1;

    // `selection` is the dialog's and outlives the list.
    bool Attach(HWND list, HWND dialog, const SeedSelection* selection);
    void LoadCheckImages() { checks_.Load(); }
    // The rows of the selection, one empty item each (the drawing reads the selection).
    void Fill();
    // Frees the items (the dialog's end).
    void Clear();

  protected:
    tk::MsgResult OnMessage(UINT message, WPARAM wp, LPARAM lp) override;

  private:
    void Draw(const DRAWITEMSTRUCT& item);
    void OnClick(int row);

    HWND dialog_ = nullptr;
    const SeedSelection* selection_ = nullptr;
    CheckImages checks_;
    tk::UniqueFont font_;
};

} // namespace pd
