// RepairReport: the per-window tallies of Pixmend, the XML report written into the browser's
// block KVIREmbedDetect once a second, and the idle check that ends the process after two quiet
// five-second checks. The bookkeeping is ReportLedger's; this class adds the two thread timers,
// the MSXML document and the shared block.
// Lifetime: one per process, created on first use (during WM_CREATE) and kept until the process
// ends. Main thread only.
#pragma once
#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "repair/report_ledger.h"

namespace pixmend {

class RepairHandler;

inline constexpr char kReportBlockName[] = "KVIREmbedDetect";

class RepairReport {
  public:
    // Creating the report starts IDLE_TIMER.
    static RepairReport& Instance();

    // The window that sends HelperExit; cleared in WM_DESTROY. The handler receives the items
    // to forward and to release (none: those calls do nothing).
    void SetWindow(HWND window, RepairHandler* handler);
    void ForgetWindow();

    void Add(std::uint32_t tid, HWND window, std::uint64_t id);
    // The windows that waited for the item, in record order.
    std::vector<HWND> Complete(std::uint64_t id, bool success, const std::wstring& path);
    void RemovePending(HWND window, std::uint64_t id);
    void CountFailure(HWND window);
    void DropWindow(HWND window);
    void ForwardPending(HWND window);

    void FlushReport();
    void IdleCheck();

    const ReportLedger& Ledger() const { return ledger_; }

  private:
    RepairReport();
    void StartReportTimer();
    void StopReportTimer();
    void StopIdleTimer();

    ReportLedger ledger_;
    HWND window_ = nullptr;
    RepairHandler* handler_ = nullptr;
    UINT_PTR idleTimer_ = 0;
    UINT_PTR reportTimer_ = 0;
};

// Builds the report text of one pass: the starting document (or "<root></root>") with the updates
// applied through the MSXML DOM. False when no document could be made.
bool BuildReportXml(const std::u16string& start, const std::vector<NodeUpdate>& updates, std::wstring& xml);

} // namespace pixmend
