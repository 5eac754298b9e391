/*
 * Takes browser payloads from WM_COPYDATA, copies them and posts the copies back to itself, then
 * decodes each one into a typed message for the handler. Ended fetch items and finished
 * measurements arrive at the same window as posted pointers. A pointer is entered in a shared
 * registry before it is posted, and the receiving case takes it out before touching it; a value
 * not found there is ignored. WM_DESTROY empties these registries before the handler is torn down.
 */
#include "repair/remote_message_window.h"

#include <cstdlib>
#include <cstring>
#include <memory>

#include "common/system.h"
#include "repair/ipc_message.h"
#include "repair/repair_handler.h"
#include "repair/report_win.h"

namespace pixmend {

HWND RemoteMessageWindow::Create() {
    return tk::Window::Create(nullptr, nullptr, WS_POPUP, WS_EX_TOOLWINDOW);
}

void RemoteMessageWindow::GetClassInfo(WNDCLASSEXW& wc) const {
    tk::Window::GetClassInfo(wc);
    wc.lpszClassName = kRemoteWindowClass;
    wc.style = CS_HREDRAW | CS_VREDRAW | CS_DBLCLKS;
    // A class brush may be a system colour index plus one; the addition keeps index 0 distinct
    // from a null brush.
    wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_WINDOW + 1));
    wc.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
}

void RemoteMessageWindow::ProcessPayload(RepairHandler& handler, const std::uint8_t* data,
                                         std::size_t length) {
    const Bytes payload(data, length);
    switch (PayloadType(payload)) {
    case kRepairRequest:
        if (auto m = RepairRequest::Parse(payload))
            handler.HandleRepairRequest(*m);
        break;
    case kPendingForward:
        if (auto m = PendingForward::Parse(payload))
            handler.HandlePendingForward(*m);
        break;
    case kClientRegistration:
        if (auto m = ClientRegistration::Parse(payload))
            handler.HandleClientRegistration(*m);
        break;
    default:
        break;
    }
}

tk::MsgResult RemoteMessageWindow::OnMessage(UINT message, WPARAM wp, LPARAM lp) {
    switch (message) {
    case WM_CREATE:
        // The browser may run at low integrity; without this its WM_COPYDATA would be dropped.
        om::allow_window_message(WM_COPYDATA, true);
        // The handler is initialised before the report gets a pointer to it, since the report
        // calls back through that pointer.
        handler_.Initialize(hwnd());
        RepairReport::Instance().SetWindow(hwnd(), &handler_);
        return 0;

    case WM_COPYDATA: {
        const auto* cds = reinterpret_cast<const COPYDATASTRUCT*>(lp);
        if (!cds || !cds->lpData)
            return 0;
        // The sender's buffer is valid only during its SendMessage: copy, then handle later.
        void* copy = std::malloc(cds->cbData ? cds->cbData : 1);
        // An empty payload still gets one byte: malloc(0) may return null, which would look like a
        // failed allocation here.
        if (!copy)
            return 0;
        std::memcpy(copy, cds->lpData, cds->cbData);
        // The entry must exist when the posted message is handled; otherwise that case would
        // ignore the copy and nobody would free it.
        PostedPayloads().Add(copy);
        if (!::PostMessageW(hwnd(), WM_PX_PROCESS_MESSAGE, reinterpret_cast<WPARAM>(copy),
                            static_cast<LPARAM>(cds->cbData))) {
            // No message carries the copy now, so its entry and its memory are given up here.
            PostedPayloads().Take(copy);
            std::free(copy);
        }
        return 1;
    }

    case WM_PX_PROCESS_MESSAGE: {
        // Only a copy made above: another process can post this message with any value.
        if (!wp || !PostedPayloads().Take(reinterpret_cast<const void*>(wp)))
            return 0;
        auto* data = reinterpret_cast<std::uint8_t*>(wp);
        try {
            // The cast restores cbData: where LPARAM has 32 bits, a length above 0x7FFFFFFF
            // travels as a negative number.
            ProcessPayload(handler_, data, static_cast<DWORD>(lp));
        } catch (...) {
            // Out of memory while decoding: the message is dropped like any invalid one.
        }
        // Placed after the try block so that the copy is also freed when decoding threw.
        std::free(data);
        return 1;
    }

    case WM_PX_ITEM_FINISHED: {
        auto* item = reinterpret_cast<IFetchItem*>(wp);
        if (item && PostedItems().Take(item)) {
            handler_.ItemFinished(item, lp != 0);
            item->Release();
        }
        return 0;
    }

    case WM_PX_ITEM_MEASURED: {
        auto* item = reinterpret_cast<MeasuredItem*>(wp);
        if (item && PostedMeasurements().Take(item)) {
            // Deletes the measurement even if ItemMeasured throws.
            const std::unique_ptr<MeasuredItem> owned(item);
            handler_.ItemMeasured(*owned);
        }
        return 0;
    }

    case WM_DESTROY:
        // What was posted and not handled goes with the window.
        for (const void* item : PostedMeasurements().TakeAll())
            delete static_cast<const MeasuredItem*>(item);
        for (const void* copy : PostedPayloads().TakeAll())
            std::free(const_cast<void*>(copy));
        // These references go before TearDown, which stops the component that made the items.
        for (const void* item : PostedItems().TakeAll())
            static_cast<IFetchItem*>(const_cast<void*>(item))->Release();
        RepairReport::Instance().ForgetWindow();
        handler_.TearDown();
        return 0;

    default:
        return tk::kNotHandled;
    }
}

} // namespace pixmend
