// The skinned task list: a subclass of the main window's list-view control (id 1000), newest
// task on top, 59-pixel owner-drawn rows, polled once a second.
// Lifetime: owned by MainDialog; the object owns the subclassing and the rows (through the
// items' parameter values), the skin images live as long as the process.
#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "downloader/engine/task_row.h"
#include "downloader/resources/main_messages.h"
#include "downloader/tasklist/completion_tip.h"
#include "downloader/dialogs/file_icon_cache.h"
#include "downloader/tasklist/row_layout.h"
#include "downloader/tasklist/row_look.h"
#include "downloader/tasklist/tick_logic.h"
#include "toolkit/subclass.h"

namespace pd {

class TaskListView : public tk::Subclass {
  public:
    // Follow-ups of a finish that other parts of the program provide once they exist. A hook that
    // is not set does nothing (and a missing seed-file hook counts as "no new row").
    struct Hooks {
        // Opens a finished seed file as a BitTorrent task; fills `row` with the new row.
        std::function<HRESULT(const std::wstring& seedFile, std::unique_ptr<TaskRow>& row)> newBtTaskRow;
        // Turns the completion-tip setting off ("不再提示此信息" in the tip).
        std::function<void()> turnTipsOff;
        // Powers the computer off once the countdown ends with it (the system's power-off in the
        // program, a recorder in tests).
        std::function<void()> powerOff;
        // The completion-tip setting ("CompleteTip").
        std::function<bool()> completionTipEnabled;
        // The engine has no running or pending task left.
        std::function<bool()> anythingLeft;
        // Deletes a task from the engine (file kept unless deleteFile).
        std::function<void(ITask* task, bool deleteFile)> deleteTask;
        // Starts a task (a new seed-file row).
        std::function<void(ITask* task)> startTask;
        // The engine, for the commands that report the engine's result (start, pause).
        std::function<IDownloadEngine*()> engine;
    };

    // What the list itself keeps about a row: where its parts were painted last (list client
    // coordinates) and which part the mouse is over.
    struct RowView {
        pd::RowHitRects hit;
        int hoverPart = pd::kHoverNone;
        // What the row showed when it was last painted; the tick repaints it only when its look
        // has changed since.
        std::optional<pd::RowLook> painted;
    };

    TaskListView() = default;
    ~TaskListView() override;

    // Subclasses the list-view control, inserts the "TaskList" column (570 wide), loads the skin
    // and starts the one-second tick. The owner-draw notifications must be reflected to it.
    bool Initialise(HWND listControl);
    void SetHooks(Hooks hooks) { hooks_ = std::move(hooks); }
    Hooks& hooks() { return hooks_; }

    // Inserts the row at index 0 (the newest task is on top). Returns the index, -1 on failure.
    // Items are added and removed only through AddRow and RemoveRow.
    int AddRow(std::unique_ptr<TaskRow> row);
    int RowCount() const;
    TaskRow* RowAt(int index) const;
    // Null when there is no row at the index.
    RowView* ViewAt(int index);
    // Index of the first row whose task is the same COM object, -1 if none.
    int FindRowOfTask(ITask* task) const;
    // Removes the row, deleting its task from the engine (and its file when deleteFile).
    void RemoveRow(int index, bool deleteFile);
    void SetShutdownWhenDone(bool on);
    bool shutdownWhenDone() const { return flags_.shutdownWhenDone != 0; }
    void SetPausePending(bool on) { pausePending_ = on; }
    int hoveredRow() const { return hoveredRow_; }
    POINT lastClickPoint() const { return lastClickPoint_; }
    // The completion tip, created hidden at initialisation.
    CompletionTip& completionTip() { return completionTip_; }

    // One tick without the timer around it (the timer handler and benchmarks call it).
    void Tick();
    // Paints one row into `dc` at `rect` (list client coordinates); used by the owner draw.
    void PaintRow(HDC dc, const RECT& rect, int index, bool selected);

  protected:
    tk::MsgResult OnMessage(UINT message, WPARAM wp, LPARAM lp) override;

  private:
    class Ticker;
    void LoadSkin();
    void OnDrawItem(const DRAWITEMSTRUCT& item);
    void OnMouseMove(POINT pt);
    void OnMouseLeave();
    void InvalidateRow(int index);
    void InvalidateRect(const pd::RowRect& rect);
    RECT ItemRect(int index) const;
    int HitTestRow(POINT pt) const;
    void FreeAllRows();
    void InvalidateChangedRows();
    void HideTipFor(ITask* task);
    void RunPowerOffCountdown();

    struct Entry {
        TaskRow* row;
        RowView view;
    };
    // The rows in item order. Each item's parameter value points to the same row; this copy
    // spares the tick a message to the control per row.
    std::vector<Entry> rows_;
    Hooks hooks_;
    pd::TickFlags flags_;
    bool pausePending_ = false;
    bool mouseTracking_ = false;
    int hoveredRow_ = -1;
    POINT lastClickPoint_{};
    bool initialised_ = false;
    bool countdownShown_ = false;
    // Declared last: its window goes first.
    CompletionTip completionTip_;
};

} // namespace pd
