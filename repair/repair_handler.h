// The seam where the fetch side of Pixmend (RepairManager, repair_manager.cpp) plugs into the
// process frame.
//
// RemoteMessageWindow decodes every WM_COPYDATA payload with the protocol readers and hands each
// valid message to the process's one RepairHandler; invalid payloads never reach it. It also
// forwards WM_PX_ITEM_FINISHED. RepairReport calls ApplyToItems and ReleaseItems back. Every call
// arrives on the main thread. The handler uses RepairReport (report_win.h) for the bookkeeping and
// send_message (send_message_win.h) for the replies; the source window of a message is
// HwndFromWire(message.source) (wire_handle.h).
//
// Item completion: whoever learns that an item ended posts WM_PX_ITEM_FINISHED to the window with
// wParam = the IFetchItem pointer holding one reference taken for the message, lParam = 1 for
// state 11 (finished), 0 for state 12 (failed), after adding the pointer to PostedItems(). The
// window calls ItemFinished and then releases that reference itself; the handler must not release
// it. A successful item's file is measured off the main thread (measure_later_win.h), which posts
// WM_PX_ITEM_MEASURED with wParam = the MeasuredItem after adding it to PostedMeasurements(); the
// window hands it to ItemMeasured and then deletes it. A wParam of these messages that this
// process did not post is ignored.
#pragma once
#include <windows.h>
#include <unknwn.h>

#include <cstdint>

#include "components/tessary/include/fetch_interfaces.h"
#include "repair/image_measure.h"
#include "repair/ipc_message.h"
#include "repair/posted_pointers.h"

namespace pixmend {

inline constexpr UINT WM_PX_PROCESS_MESSAGE =
    WM_USER + 1;                                         // wParam: heap copy of a payload, lParam: its length
inline constexpr UINT WM_PX_ITEM_FINISHED = WM_USER + 2; // wParam: IFetchItem*, lParam: 1 finished / 0 failed
inline constexpr UINT WM_PX_ITEM_MEASURED = WM_USER + 3; // wParam: MeasuredItem*

class RepairHandler {
  public:
    // WM_CREATE, before RepairReport is created. The result is not used: an unbound handler
    // answers every requested image as failed.
    virtual bool Initialize(HWND window) = 0;
    // WM_DESTROY, after RepairReport forgot the window.
    virtual void TearDown() = 0;

    virtual void HandleRepairRequest(const RepairRequest& message) = 0;
    virtual void HandleClientRegistration(const ClientRegistration& message) = 0;
    virtual void HandlePendingForward(const PendingForward& message) = 0;
    virtual void ItemFinished(IFetchItem* item, bool success) = 0;
    // The item's windows get their answers.
    virtual void ItemMeasured(const MeasuredItem& item) = 0;

    // From RepairReport: identifiers as 64-bit values (low half first in memory).
    virtual void ApplyToItems(const std::uint64_t* ids, std::uint32_t count) = 0;
    virtual void ReleaseItems(const std::uint64_t* ids, std::uint32_t count) = 0;

  protected:
    ~RepairHandler() = default;
};

// The process's one RepairManager, created on first use and kept until the process ends.
RepairHandler& GetRepairManager();

} // namespace pixmend
