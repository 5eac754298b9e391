// The one-second tick against a fake list: status scan, power-off request, finish actions and
// removal of the rows whose files were opened.
#include "downloader/tasklist/tick_logic.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace pd {
namespace {

// Rows start as state 1, running. In these tests 11 is a completed row and 12 a failed one.
struct FakeRow {
    RowFlags flags;
    int state = 1;
    bool torrent = false;
    bool opens = true; // the shell opens its file
    std::string name;
};

class FakeList : public TickHost {
  public:
    // Each row sits in its own heap block, so the address of its flags, and a FakeRow& kept by a
    // test, stays valid while other rows are inserted or erased. IndexOfRow depends on this.
    std::vector<std::unique_ptr<FakeRow>> rows;
    bool anythingLeft = true, tipOn = true;
    BtOpenResult btResult = BtOpenResult::AddedOnTop;
    std::vector<std::string> log;

    // New rows go in at index 0, so a test's last Add is rows[0] and the list reads in reverse
    // order of the calls.
    FakeRow& Add(std::string name, int state) {
        rows.insert(rows.begin(), std::make_unique<FakeRow>());
        rows.front()->name = std::move(name);
        rows.front()->state = state;
        return *rows.front();
    }
    std::vector<std::string> Names() const {
        std::vector<std::string> out;
        for (auto& r : rows)
            out.push_back(r->name);
        return out;
    }

    int RowCount() override { return static_cast<int>(rows.size()); }
    RowFlags* RowAt(int i) override { return &rows[i]->flags; }
    // Finds a row by the address of its flags, because its index shifts when a BT task is put on
    // top or a row is removed. A row no longer in the list gives -1.
    int IndexOfRow(const RowFlags* row) override {
        for (size_t i = 0; i < rows.size(); ++i)
            if (&rows[i]->flags == row)
                return static_cast<int>(i);
        return -1;
    }
    int TaskState(int i) override { return rows[i]->state; }
    // The engine's own answer, set by the test independently of the row states so the two can
    // disagree.
    bool AnythingLeft() override { return anythingLeft; }
    void RepaintNow() override { log.push_back("repaint"); }
    void RequestPowerOffDialog() override { log.push_back("poweroff"); }
    bool OpenRowFile(int i) override {
        log.push_back("open " + rows[i]->name);
        return rows[i]->opens;
    }
    bool RowFileIsTorrent(int i) override { return rows[i]->torrent; }
    // On AddedOnTop the new row pushes every existing row down by one during the pass, so an index
    // the tick took before this call is off by one afterwards. The name is read before the
    // insertion, while i still points at the seed row.
    BtOpenResult OpenRowAsBtTask(int i) override {
        log.push_back("bt " + rows[i]->name);
        if (btResult == BtOpenResult::AddedOnTop)
            Add("bt-of-" + rows[i]->name, -1).flags.notifyPending = 1;
        return btResult;
    }
    bool CompletionTipEnabled() override { return tipOn; }
    void ShowCompletionTip(int i) override { log.push_back("tip " + rows[i]->name); }
    void RemoveRowKeepFile(int i) override {
        log.push_back("remove " + rows[i]->name);
        rows.erase(rows.begin() + i);
    }
    void InvalidateAll() override { log.push_back("invalidate all"); }
    void InvalidateChanged() override { log.push_back("invalidate"); }
};

using Log = std::vector<std::string>;

// Adding at the top gives running, done, failed, so the expected tips also fix the order of the
// pass: top to bottom.
TEST(TaskListTick, FinishedRowsGetOneTipAndRunningRowsNone) {
    FakeList list;
    list.Add("failed", 12);
    list.Add("done", 11);
    list.Add("running", 1);
    TickFlags flags;
    RunTick(list, flags);
    EXPECT_EQ(list.log, (Log{"tip done", "tip failed", "invalidate"}));
    // The mark stays set here, where shutdownWhenDone is off. The power-off test, with it on,
    // expects 0 after the tick.
    EXPECT_EQ(flags.somethingFinished, 1);
    EXPECT_EQ(list.rows[1]->flags.completed, 1);
    EXPECT_EQ(list.rows[2]->flags.failed, 1);
    EXPECT_EQ(list.rows[0]->flags.notifyPending, 0);

    list.log.clear();
    RunTick(list, flags); // nothing new: no tip again
    EXPECT_EQ(list.log, (Log{"invalidate"}));

    // With tips switched off the pending mark must still be cleared, or turning them on later
    // would announce old finishes.
    list.tipOn = false;
    list.rows[0]->state = 11;
    list.log.clear();
    RunTick(list, flags);
    EXPECT_EQ(list.log, (Log{"invalidate"}));
    EXPECT_EQ(list.rows[0]->flags.notifyPending, 0);
}

// The list is c, b, keep, a. Opening runs downwards with a repaint before each file, and removal
// follows the whole pass from the bottom up, a before b, so erasing one row does not shift those
// still to be removed.
TEST(TaskListTick, OpenWhenDoneOpensOnceAndRemovesOnlyOpenedRows) {
    FakeList list;
    list.Add("a", 11).flags.openWhenDone = 1;
    list.Add("keep", 1);
    FakeRow& b = list.Add("b", 11);
    b.flags.openWhenDone = 1;
    FakeRow& c = list.Add("c", 11);
    c.flags.openWhenDone = 1;
    c.opens = false; // missing file or no association: the row stays
    TickFlags flags;
    RunTick(list, flags);
    EXPECT_EQ(list.log, (Log{"repaint", "open c", "repaint", "open b", "repaint", "open a", "remove a",
                             "remove b", "invalidate"}));
    EXPECT_EQ(list.Names(), (std::vector<std::string>{"c", "keep"}));
    EXPECT_EQ(list.rows[0]->flags.openWhenDone, 0); // no retry
    list.log.clear();
    RunTick(list, flags); // the file did not open: the user is told once instead
    EXPECT_EQ(list.log, (Log{"tip c", "invalidate"}));
}

// The list starts as top, seed, opened. Opening the seed inserts bt-of-seed at 0, so "opened"
// moves from index 2 to 3 before it is handled. The removal must follow the row, not the old
// index, which by then belongs to the seed.
TEST(TaskListTick, FinishedSeedFileOpensBtTaskAndMarksStayAligned) {
    FakeList list;
    list.Add("opened", 11).flags.openWhenDone = 1;
    FakeRow& seed = list.Add("seed", 11);
    seed.torrent = true;
    list.Add("top", 1);
    TickFlags flags;
    RunTick(list, flags);
    EXPECT_EQ(list.log, (Log{"bt seed", "repaint", "open opened", "remove opened", "invalidate"}));
    EXPECT_EQ(list.Names(), (std::vector<std::string>{"bt-of-seed", "top", "seed"}));
}

// The list is opened, seed, late. The failed BT open ends the pass before "late", whose pending
// mark survives and gives its tip on the next tick. "opened" was already marked for removal and
// still goes.
TEST(TaskListTick, CancelledBtDialogStopsThePassButOpenedRowsStillGo) {
    FakeList list;
    list.Add("late", 12);
    FakeRow& seed = list.Add("seed", 11);
    seed.torrent = true;
    list.Add("opened", 11).flags.openWhenDone = 1;
    list.btResult = BtOpenResult::Failed;
    TickFlags flags;
    RunTick(list, flags);
    EXPECT_EQ(list.log, (Log{"repaint", "open opened", "bt seed", "remove opened", "invalidate"}));
    EXPECT_EQ(list.Names(), (std::vector<std::string>{"seed", "late"}));
    EXPECT_EQ(list.rows[0]->flags.notifyPending, 0); // the dialog is not offered every second
    list.log.clear();
    RunTick(list, flags);
    EXPECT_EQ(list.log, (Log{"tip late", "invalidate"}));
}

TEST(TaskListTick, PowerOffIsRequestedOnceAfterAFinishWhenNothingIsLeft) {
    FakeList list;
    list.Add("x", 1);
    TickFlags flags;
    flags.shutdownWhenDone = 1;
    RunTick(list, flags);
    EXPECT_EQ(list.log, (Log{"invalidate"}));

    // The finish is used up by this tick although no power-off follows: somethingFinished is back
    // to 0, so the engine going idle later is not enough for a request.
    list.rows[0]->state = 11;
    list.anythingLeft = true;
    list.log.clear();
    RunTick(list, flags); // finished, but the engine still has work: normal finish actions
    EXPECT_EQ(list.log, (Log{"tip x", "invalidate"}));
    EXPECT_EQ(flags.somethingFinished, 0);

    // Row x is still in state 11 here, but it was counted when it first finished. A row that stays
    // completed does not count as a new finish.
    list.Add("y", 1);
    list.anythingLeft = false;
    list.log.clear();
    RunTick(list, flags); // nothing newly finished: no request
    EXPECT_EQ(list.log, (Log{"invalidate"}));

    // Now a new finish, idle rows and an idle engine coincide. The power-off tick does not run the
    // finish actions, so y keeps its pending mark for the next tick.
    list.rows[0]->state = 12;
    list.log.clear();
    RunTick(list, flags);
    EXPECT_EQ(list.log, (Log{"invalidate all", "repaint", "poweroff"}));
    EXPECT_EQ(flags.somethingFinished, 0);
    list.log.clear();
    RunTick(list, flags);
    EXPECT_EQ(list.log, (Log{"tip y", "invalidate"})); // the tip the power-off tick skipped
}

// "Nothing left to download": no row queued (-1), connecting or waiting to retry (0), receiving
// (1) or finishing (2) in the scan, and the engine idle too. The countdown comes once, when the
// last of them ends, completed or failed.
TEST(TaskListTick, PowerOffWaitsForEveryRowThatStillWantsToDownload) {
    // The list is done at 0 and the waiting row at 1. On the first tick "done" is a new finish and
    // the engine is idle, so the other row's state is the one thing holding the request back.
    for (int waiting : {-1, 0, 1, 2}) {
        FakeList list;
        list.Add("other", waiting);
        list.Add("done", 11);
        list.anythingLeft = false; // the engine's counts can lag behind the rows
        TickFlags flags;
        flags.shutdownWhenDone = 1;
        RunTick(list, flags);
        EXPECT_EQ(list.log, (Log{"tip done", "invalidate"})) << "state " << waiting;

        // State 2 ends as completed and the others as failed, so both endings are shown to release
        // the request.
        list.rows[1]->state = waiting == 2 ? 11 : 12; // the last one ends
        list.log.clear();
        RunTick(list, flags);
        EXPECT_EQ(list.log, (Log{"invalidate all", "repaint", "poweroff"})) << "state " << waiting;
        list.log.clear();
        RunTick(list, flags);
        EXPECT_EQ(std::count(list.log.begin(), list.log.end(), "poweroff"), 0) << "once";
    }
}

// The paused row stays in state 10 through both ticks. The request comes when "last" goes from 1
// to 11, so a paused row does not hold it back.
TEST(TaskListTick, PausedRowsAreNotWaitedFor) {
    FakeList list;
    list.Add("paused", 10);
    list.Add("last", 1);
    list.anythingLeft = false;
    TickFlags flags;
    flags.shutdownWhenDone = 1;
    RunTick(list, flags);
    list.rows[0]->state = 11;
    list.log.clear();
    RunTick(list, flags);
    EXPECT_EQ(list.log, (Log{"invalidate all", "repaint", "poweroff"}));
}

} // namespace
} // namespace pd
