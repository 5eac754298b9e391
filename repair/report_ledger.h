// The bookkeeping behind the repair report: one WindowRecord per browser window that asked for
// images, what each still waits for, its counters, the paths to report, and the idle rule that ends
// the process. Portable and free of timers and COM: RepairReport (report_win.h) owns one ledger,
// runs the timers and writes each pass into the shared block, committing it once written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pixmend {

using WindowId = std::uint64_t; // a browser window handle, opaque here
using ItemId = std::uint64_t;   // a fetch item's identifier

struct WindowRecord {
    WindowId window = 0;
    std::vector<ItemId> pending; // no duplicates, in order of request
    std::uint32_t tid = 0;       // of the window's first request; never changed
    std::uint32_t total = 0;
    std::uint32_t repaired = 0;
    std::uint32_t unrepaired = 0;
    std::vector<std::u16string> paths; // ended since the last report; "" for failed items
    bool reported = true;
};

// What one report pass writes for one record: its node's counters and its new images.
struct NodeUpdate {
    std::uint32_t tid;
    std::uint32_t total;
    std::uint32_t repaired;
    std::uint32_t unrepaired;
    std::vector<std::u16string> imagePaths; // non-empty paths only, in order
};

enum class IdleAction { StayBusy, ClearBusy, Shutdown };

class ReportLedger {
  public:
    void Add(std::uint32_t tid, WindowId window, ItemId id);
    // Windows whose records waited for id, in record order; their counters are updated.
    std::vector<WindowId> Complete(ItemId id, bool success, std::u16string_view path);
    void RemovePending(WindowId window, ItemId id);
    void CountFailure(WindowId window);
    // Deletes the window's record; returns the items that no other request waits for any more.
    std::vector<ItemId> DropWindow(WindowId window);
    // The pending lists of every record of the window that has one, for forwarding.
    std::vector<std::vector<ItemId>> ForwardPending(WindowId window) const;
    IdleAction IdleCheck();

    // The changed records for one report pass, with at most maxImages image paths in all (the
    // oldest first). Nothing is marked: a pass that could not be written leaves everything as it
    // was.
    std::vector<NodeUpdate> PeekReportPass(std::size_t maxImages = SIZE_MAX) const;
    // Marks what PeekReportPass(maxImages) returned as written: those paths go, and records with
    // no path left and nothing pending count as reported.
    void CommitReportPass(std::size_t maxImages = SIZE_MAX);
    // Peek and commit in one.
    std::vector<NodeUpdate> TakeReportPass();

    bool Empty() const { return records_.empty(); }
    const std::vector<WindowRecord>& Records() const { return records_; }
    std::vector<WindowId> Windows() const;
    std::uint32_t ItemCount(ItemId id) const;
    bool Busy() const { return busy_; }

  private:
    WindowRecord* Find(WindowId window);
    void RaiseCount(ItemId id);

    struct ItemCountEntry {
        ItemId id;
        std::uint32_t count;
    };
    std::vector<WindowRecord> records_;  // in order of creation
    std::vector<ItemCountEntry> counts_; // in order of first use
    bool busy_ = false;
};

// The report block (KVIREmbedDetect, 16384 data bytes) as the browser and Pixmend share it.
inline constexpr std::size_t kReportBlockSize = 16384;
inline constexpr std::size_t kReportMaxUnits = 8190; // a text of this many units or more is not written

// The document a pass starts from: the UTF-16 text at byte offset 4, up to its first NUL unit and
// never past the end of the block.
std::u16string ReportStartText(const std::uint8_t* block, std::size_t blockSize);

// Writes the text at offset 0 followed by four zero bytes; false (nothing written) when the text
// has kReportMaxUnits units or more, or would not fit the block.
bool WriteReportText(std::uint8_t* block, std::size_t blockSize, std::u16string_view xml);

} // namespace pixmend
