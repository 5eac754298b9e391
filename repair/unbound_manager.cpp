// RepairManager as it runs when the fetch component is not part of the build: the unbound state.
// Registrations, unregistrations (with the rule that ends the process when no client is left) and
// forwards are kept as usual; every requested image is answered as failed.
#include <windows.h>

#include <algorithm>
#include <vector>

#include "repair/repair_handler.h"
#include "repair/report_win.h"
#include "repair/send_message_win.h"
#include "repair/wire_handle.h"

namespace pixmend {
namespace {

class UnboundRepairManager final : public RepairHandler {
public:
    bool Initialize(HWND window) override {
        m_window = window;
        return false;
    }
    void TearDown() override {}

    void HandleRepairRequest(const RepairRequest& m) override {
        if (m.action != 1)
            return;
        const HWND source = HwndFromWire(m.source);
        for (const auto& entry : m.entries) {
            // No item can be made: counted for the window's record, answered at once.
            RepairReport::Instance().CountFailure(source);
            RepairResult failed;
            failed.destination = m.source;
            failed.url = entry.url;
            send_message(&failed);
        }
    }

    void HandleClientRegistration(const ClientRegistration& m) override {
        const HWND source = HwndFromWire(m.source);
        std::erase(m_clients, source);
        if (m.flag != 0) {
            m_clients.push_back(source);
            return;
        }
        RepairReport::Instance().DropWindow(source);
        if (std::none_of(m_clients.begin(), m_clients.end(), [](HWND w) { return ::IsWindow(w); }))
            ::PostQuitMessage(0);
    }

    void HandlePendingForward(const PendingForward& m) override {
        RepairReport::Instance().ForwardPending(HwndFromWire(m.source));
    }

    void ItemFinished(IUnknown*, bool) override {}
    // No fetch manager: nothing to forward to or release.
    void ApplyToItems(const std::uint64_t*, std::uint32_t) override {}
    void ReleaseItems(const std::uint64_t*, std::uint32_t) override {}

private:
    HWND m_window = nullptr;
    std::vector<HWND> m_clients;
};

}  // namespace

RepairHandler& GetRepairManager() {
    static UnboundRepairManager manager;
    return manager;
}

}  // namespace pixmend
