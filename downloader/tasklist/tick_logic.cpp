#include "downloader/tasklist/tick_logic.h"

#include <algorithm>
#include <vector>

namespace pd {

namespace {

// Marks newly finished rows. Returns whether any row's task still wants to download: queued or
// starting (-1), connecting or waiting to retry (0), receiving (1) or finishing (2).
bool ScanStates(TickHost& host, TickFlags& flags) {
    bool anyActive = false;
    const int count = host.RowCount();
    for (int i = 0; i < count; ++i) {
        RowFlags* row = host.RowAt(i);
        if (!row || row->completed || row->failed)
            continue;
        const int state = host.TaskState(i);
        if (state == kStateCompleted) {
            row->completed = 1;
        } else if (state == kStateFailed) {
            row->failed = 1;
        } else {
            anyActive = anyActive || state == kStateStarting || IsActiveState(state);
            continue;
        }
        row->notifyPending = 1;
        flags.somethingFinished = 1;
    }
    return anyActive;
}

// Runs the follow-up of every finish. Rows to remove are remembered by identity, not index: the
// seed-file dialog adds a row on top and lets other messages run, both of which move indices.
void FinishActions(TickHost& host) {
    std::vector<const RowFlags*> marked;
    for (int i = 0; i < host.RowCount(); ++i) {
        RowFlags* row = host.RowAt(i);
        if (!row)
            continue;
        if (row->completed && row->openWhenDone) {
            host.RepaintNow();
            row->openWhenDone = 0;
            if (host.OpenRowFile(i))
                marked.push_back(row);
        } else if (row->completed && row->notifyPending) {
            row->notifyPending = 0;
            if (host.RowFileIsTorrent(i)) {
                const BtOpenResult result = host.OpenRowAsBtTask(i);
                if (result != BtOpenResult::AddedOnTop) {
                    // Cancelled or failed: the other rows wait for the next tick; rows already opened
                    // still go.
                    break;
                }
                const int now = host.IndexOfRow(row);
                if (now < 0)
                    continue; // removed while the dialog was open; i now names the next row
                i = now;
            } else if (host.CompletionTipEnabled()) {
                host.ShowCompletionTip(i);
            }
        } else if (row->failed && row->notifyPending) {
            row->notifyPending = 0;
            if (host.CompletionTipEnabled())
                host.ShowCompletionTip(i);
        } else if (!row->completed && !row->failed) {
            row->notifyPending = 0;
        }
    }
    std::vector<int> indices;
    for (const RowFlags* row : marked) {
        const int index = host.IndexOfRow(row);
        if (index >= 0)
            indices.push_back(index);
    }
    std::sort(indices.begin(), indices.end(), std::greater<>());
    for (int index : indices)
        host.RemoveRowKeepFile(index);
}

} // namespace

void RunTick(TickHost& host, TickFlags& flags) {
    const bool rowsActive = ScanStates(host, flags);
    if (flags.somethingFinished && flags.shutdownWhenDone) {
        flags.somethingFinished = 0;
        // Nothing is left to download when no row was seen queued, starting, connecting, waiting
        // to retry, receiving or finishing in this scan, and the engine has no task running or
        // waiting for a slot either (a task it still counts may have no row yet). Asking both
        // keeps a task that finishes between the scan and the engine's answer from requesting the
        // countdown twice: it is seen active here and requests it at the next tick, once, when it
        // is marked finished. Paused tasks are not waited for.
        if (!rowsActive && !host.AnythingLeft()) {
            host.InvalidateAll();
            host.RepaintNow();
            host.RequestPowerOffDialog();
            return;
        }
    }
    FinishActions(host);
    host.InvalidateChanged();
}

} // namespace pd
