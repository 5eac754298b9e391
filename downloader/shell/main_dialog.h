// MainDialog: the one top-level window of Pelidrop (dialog template 129). It receives the requests
// of the browser, of a second instance, of the menu strip and of the task list, and turns them
// into engine tasks.
// Lifetime: one object with static storage duration, created before the command line is read so
// that start-up can leave pending requests on it; it owns its window (modeless), the task list
// and the menu strip, which are created in the init handler and destroyed with the window.
#pragma once

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "downloader/dialogs/menu_strip.h"
#include "downloader/shell/handoff.h"
#include "downloader/tasklist/main_frame.h"
#include "toolkit/dialog.h"

namespace pd {

class TaskListView;
struct TaskRow;

class MainDialog : public tk::Dialog {
  public:
    MainDialog();
    ~MainDialog() override;

    // Left by start-up before the window exists.
    bool pendingDownload = false;
    bool directDownload = false;
    bool pendingBatch = false;
    std::wstring batchFolder;
    std::vector<BatchEntry> batchEntries;

    // Operations start-up performs on the created window (the same as messages 1125 and 1132, and
    // the batch creation of 1139). 0 on success, -1 on failure.
    LRESULT AutoCreateTask();
    LRESULT CreateBatchTasks();
    LRESULT DirectDownload();

    bool listLoaded() const { return listLoaded_; }

  protected:
    tk::MsgResult OnMessage(UINT message, WPARAM wp, LPARAM lp) override;

  private:
    void OnInit();
    void ShowTitleAndIcons();
    void CreateMenuStrip();
    void CreateTaskList();
    // Sized to the 595 x 398 client area, centred over the owner or the primary work area.
    void CentreOverOwnerOrWorkArea();
    void OnDestroy();
    void OnClose();
    void OnTimer(UINT_PTR id);
    LRESULT OnPowerOffWhenDone(WPARAM wp);
    LRESULT OnClearCompleted();
    LRESULT OnCreateTaskFromLink(WPARAM kind, LPARAM dialog);
    LRESULT OnBatchDownload();

    // A browser or batch row: on top only once the list was loaded (else the load brings it in),
    // started unless already complete. False when there is no list.
    bool PlaceRequestRow(std::unique_ptr<TaskRow> row);
    // A row from a dialog: always on top, then started.
    void PlaceDialogRow(std::unique_ptr<TaskRow> row);
    long RunningCount() const;

    MainFrame frame_;
    // Null when the list control could not be subclassed.
    std::unique_ptr<TaskListView> list_;
    // Created in the init handler, placed by the frame, destroyed with the window.
    MenuStrip menuStrip_;
    bool listLoaded_ = false;
};

// The process's main window object.
MainDialog& TheMainDialog();

} // namespace pd
