/*
 * Tracks which windows wait for which items and prepares their counters and paths for the report.
 * An id enters a pending list in Add, is counted as ended in Complete and leaves in RemovePending,
 * in that order. A report pass is read with PeekReportPass and marked with CommitReportPass, which
 * needs the same limit and no change to the ledger in between. Nothing here locks, so callers must
 * keep to one thread. Two free functions at the end convert the report text from and to the
 * block's bytes.
 */
#include "repair/report_ledger.h"

#include <algorithm>

namespace pixmend {

// The pointer leads into records_ and is invalid once a record is added or erased; use it at once
// and do not store it.
WindowRecord* ReportLedger::Find(WindowId window) {
    for (auto& r : records_)
        if (r.window == window)
            return &r;
    return nullptr;
}

void ReportLedger::RaiseCount(ItemId id) {
    for (auto& c : counts_)
        if (c.id == id) {
            ++c.count;
            return;
        }
    counts_.push_back({id, 1});
}

void ReportLedger::Add(std::uint32_t tid, WindowId window, ItemId id) {
    busy_ = true;
    if (WindowRecord* r = Find(window)) {
        // An id that is still pending does not raise total again. Adding id 7 twice gives total 1;
        // after RemovePending, a third Add makes it 2.
        if (std::find(r->pending.begin(), r->pending.end(), id) == r->pending.end()) {
            r->pending.push_back(id);
            ++r->total;
            r->reported = false;
        }
        RaiseCount(id);
        return;
    }
    WindowRecord r;
    r.window = window;
    r.tid = tid;
    r.pending.push_back(id);
    r.total = 1;
    r.reported = false;
    RaiseCount(id);
    records_.push_back(std::move(r));
}

// Leaves the id in the pending lists, so a second call before RemovePending would count the same
// end twice.
std::vector<WindowId> ReportLedger::Complete(ItemId id, bool success, std::u16string_view path) {
    std::vector<WindowId> windows;
    for (auto& r : records_) {
        if (std::find(r.pending.begin(), r.pending.end(), id) == r.pending.end())
            continue;
        if (success)
            ++r.repaired;
        else
            ++r.unrepaired;
        r.reported = false;
        r.paths.emplace_back(path);
        windows.push_back(r.window);
    }
    return windows;
}

void ReportLedger::RemovePending(WindowId window, ItemId id) {
    if (WindowRecord* r = Find(window)) {
        auto it = std::find(r->pending.begin(), r->pending.end(), id);
        if (it != r->pending.end())
            r->pending.erase(it);
    }
}

// A window without a record is ignored; no record is made for it.
void ReportLedger::CountFailure(WindowId window) {
    if (WindowRecord* r = Find(window))
        ++r->unrepaired;
}

std::vector<ItemId> ReportLedger::DropWindow(WindowId window) {
    std::vector<ItemId> released;
    auto rec = std::find_if(records_.begin(), records_.end(),
                            [&](const WindowRecord& r) { return r.window == window; });
    if (rec == records_.end())
        return released;
    // Only items whose count falls to 0 are returned. If windows A and B each asked once for id 7,
    // its count is 2: dropping A leaves 1 and returns nothing, dropping B then returns 7.
    for (ItemId id : rec->pending) {
        auto c =
            std::find_if(counts_.begin(), counts_.end(), [&](const ItemCountEntry& e) { return e.id == id; });
        if (c == counts_.end())
            continue;
        if (--c->count == 0) {
            counts_.erase(c);
            released.push_back(id);
        }
    }
    // Comes last because the loop above reads the record's pending list.
    records_.erase(rec);
    return released;
}

std::vector<std::vector<ItemId>> ReportLedger::ForwardPending(WindowId window) const {
    std::vector<std::vector<ItemId>> lists;
    for (const auto& r : records_)
        if (r.window == window && !r.pending.empty())
            lists.push_back(r.pending);
    return lists;
}

// After any Add, shutdown takes two checks in a row with nothing pending: the first clears busy_,
// the second returns Shutdown. An Add in between sets busy_ and starts this over. A ledger that
// never had an Add returns Shutdown at the first check.
IdleAction ReportLedger::IdleCheck() {
    const bool anyPending = std::any_of(records_.begin(), records_.end(),
                                        [](const WindowRecord& r) { return !r.pending.empty(); });
    if (anyPending) {
        busy_ = true;
        return IdleAction::StayBusy;
    }
    if (busy_) {
        busy_ = false;
        return IdleAction::ClearBusy;
    }
    return IdleAction::Shutdown;
}

std::vector<NodeUpdate> ReportLedger::PeekReportPass(std::size_t maxImages) const {
    std::vector<NodeUpdate> updates;
    // Shared by all records, not per record. With a limit of 3, paths {a, "", b} and {c, d} give a
    // and b for the first record and c for the second; d waits for a later pass.
    std::size_t room = maxImages;
    for (const auto& r : records_) {
        if (r.reported)
            continue;
        NodeUpdate u{r.tid, r.total, r.repaired, r.unrepaired, {}};
        for (const auto& p : r.paths) {
            if (p.empty())
                continue;
            // Only the path list is cut short; the record still gets its update with the current
            // counters.
            if (room == 0)
                break;
            u.imagePaths.push_back(p);
            --room;
        }
        updates.push_back(std::move(u));
    }
    return updates;
}

void ReportLedger::CommitReportPass(std::size_t maxImages) {
    std::size_t room = maxImages;
    for (auto& r : records_) {
        if (r.reported)
            continue;
        // The written paths, and the failures ("") among and before them, are done with.
        auto next = r.paths.begin();
        // The same walk as in PeekReportPass, so what is erased is what was returned. Empty paths
        // use no room and go even when room is 0.
        while (next != r.paths.end() && (next->empty() || room > 0)) {
            if (!next->empty())
                --room;
            ++next;
        }
        r.paths.erase(r.paths.begin(), next);
        // A record with items pending stays unreported, so it appears in every pass until the last
        // one has ended.
        if (r.pending.empty() && r.paths.empty())
            r.reported = true;
    }
}

std::vector<NodeUpdate> ReportLedger::TakeReportPass() {
    std::vector<NodeUpdate> updates = PeekReportPass();
    CommitReportPass();
    return updates;
}

std::vector<WindowId> ReportLedger::Windows() const {
    std::vector<WindowId> windows;
    for (const auto& r : records_)
        windows.push_back(r.window);
    return windows;
}

std::uint32_t ReportLedger::ItemCount(ItemId id) const {
    for (const auto& c : counts_)
        if (c.id == id)
            return c.count;
    return 0;
}

std::u16string ReportStartText(const std::uint8_t* block, std::size_t blockSize) {
    std::u16string text;
    if (!block || blockSize < 4)
        return text;
    // Reads whole units only, low byte first: a block of 7 bytes yields the unit at offsets 4 and
    // 5, and the odd last byte is left out.
    for (std::size_t i = 4; i + 1 < blockSize; i += 2) {
        const char16_t c = static_cast<char16_t>(block[i] | (block[i + 1] << 8));
        if (c == 0)
            break;
        text.push_back(c);
    }
    return text;
}

bool WriteReportText(std::uint8_t* block, std::size_t blockSize, std::u16string_view xml) {
    // Each unit takes two bytes and the terminator four. In a block of 16384 bytes the longest
    // accepted text, 8189 units, takes 8189 * 2 + 4 = 16382. All checks come before the first
    // write, so a refused text leaves the block as it was.
    if (!block || xml.size() >= kReportMaxUnits || xml.size() * 2 + 4 > blockSize)
        return false;
    std::uint8_t* p = block;
    // Bytes are split by hand, low byte first, so the layout does not depend on the host and
    // matches how ReportStartText joins them.
    for (char16_t c : xml) {
        *p++ = static_cast<std::uint8_t>(c);
        *p++ = static_cast<std::uint8_t>(c >> 8);
    }
    std::fill(p, p + 4, std::uint8_t{0});
    return true;
}

} // namespace pixmend
