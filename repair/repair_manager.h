// RepairManager: binds the fetch component Tessary.dll from Pixmend's own folder, turns every
// image URL of a RepairRequest into a fetch item, and when an item ends measures the fetched file
// and answers every browser window that waits for it. The per-window bookkeeping is RepairReport's.
// Lifetime: one per process (GetRepairManager), created during WM_CREATE and kept until the
// process ends; the component is released in TearDown (WM_DESTROY). Main thread only, except the
// events object, whose callback runs on the component's threads and only posts to the window, and
// the measuring of a fetched file (MeasureLater), which posts its result to the window.
#pragma once
#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "components/tessary/include/fetch_interfaces.h"
#include "repair/image_measure.h"
#include "repair/repair_handler.h"
#include "toolkit/com.h"

namespace pixmend {

inline constexpr char kCookiePathBlockName[] = "KVIRCookiePath";
inline constexpr std::uint32_t kCookiePathBlockSize = 520;

// The cookie folder as the browser wrote it, with every trailing "\" and then every trailing "/"
// removed and one "\" appended ("" becomes "\").
std::wstring NormalizeCookieFolder(std::wstring folder);

class RepairManager final : public RepairHandler {
  public:
    bool Initialize(HWND window) override;
    void TearDown() override;

    void HandleRepairRequest(const RepairRequest& message) override;
    void HandleClientRegistration(const ClientRegistration& message) override;
    void HandlePendingForward(const PendingForward& message) override;
    void ItemFinished(IFetchItem* item, bool success) override;
    void ItemMeasured(const MeasuredItem& item) override;

    void ApplyToItems(const std::uint64_t* ids, std::uint32_t count) override;
    void ReleaseItems(const std::uint64_t* ids, std::uint32_t count) override;

    // The item's identifier, or tessary::kNoItem when no item could be made (counted as a failure).
    std::uint64_t Request(const std::u16string& url, const std::u16string& extraText, HWND window,
                          std::uint32_t tid);

    bool Bound() const { return static_cast<bool>(manager_); }
    const std::wstring& CookieFolder() const { return cookieFolder_; }

  private:
    tk::ComPtr<IFetchEntry> entry_;
    tk::ComPtr<IFetchManager> manager_;
    tk::ComPtr<IFetchEvents> events_;
    DWORD adviceCookie_ = 0;
    HWND window_ = nullptr;
    std::wstring cookieFolder_ = L"\\";
    std::vector<HWND> clients_;
};

} // namespace pixmend
