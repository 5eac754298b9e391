// The list's one-second tick, apart from Windows: the status scan, the power-off request and the
// finish actions. The list implements TickHost over its rows and engine; tests drive it with a fake.
#pragma once

#include "downloader/engine/row_flags.h"
#include "downloader/tasklist/row_layout.h"

namespace pd {

enum class BtOpenResult { Failed, NoRow, AddedOnTop };

class TickHost {
  public:
    virtual int RowCount() = 0;
    // The row at an index, null when the item has no row or the row no task.
    virtual RowFlags* RowAt(int index) = 0;
    virtual int IndexOfRow(const RowFlags* row) = 0; // -1 when gone
    virtual int TaskState(int index) = 0;
    virtual bool AnythingLeft() = 0;
    virtual void RepaintNow() = 0;
    virtual void RequestPowerOffDialog() = 0;
    // Opens the row's file through the shell if it exists; true when the shell reports success.
    virtual bool OpenRowFile(int index) = 0;
    virtual bool RowFileIsTorrent(int index) = 0;
    // Opens the finished seed file as a BitTorrent task; a new row goes on top and is started.
    virtual BtOpenResult OpenRowAsBtTask(int index) = 0;
    virtual bool CompletionTipEnabled() = 0;
    virtual void ShowCompletionTip(int index) = 0;
    // Removes the row and deletes its task from the engine; the file stays.
    virtual void RemoveRowKeepFile(int index) = 0;
    // The whole list, to be repainted.
    virtual void InvalidateAll() = 0;
    // The rows whose look changed since they were last painted, to be repainted.
    virtual void InvalidateChanged() = 0;

  protected:
    ~TickHost() = default;
};

struct TickFlags {
    int somethingFinished = 0;
    int shutdownWhenDone = 0;
};

// One tick, without the timer handling around it.
void RunTick(TickHost& host, TickFlags& flags);

} // namespace pd
