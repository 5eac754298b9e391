// Pixmend's hidden window against other processes on the desktop: its internal messages carry
// pointers in wParam, and a value this process did not post is never freed, called or handed on.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <vector>

#include "repair/ipc_message.h"
#include "repair/measure_later_win.h"
#include "repair/remote_message_window.h"
#include "repair/repair_handler.h"
#include "repair/report_win.h"

namespace pixmend {
namespace {

class RecordingHandler final : public RepairHandler {
  public:
    bool Initialize(HWND) override { return false; }
    void TearDown() override {}
    void HandleRepairRequest(const RepairRequest&) override {}
    void HandleClientRegistration(const ClientRegistration& m) override { registrations.push_back(m.source); }
    void HandlePendingForward(const PendingForward&) override {}
    void ItemFinished(IFetchItem* item, bool) override { finished.push_back(item); }
    void ItemMeasured(const MeasuredItem& item) override { measured.push_back(item); }
    void ApplyToItems(const std::uint64_t*, std::uint32_t) override {}
    void ReleaseItems(const std::uint64_t*, std::uint32_t) override {}
    std::vector<std::uint32_t> registrations;
    std::vector<IFetchItem*> finished;
    std::vector<MeasuredItem> measured;
};

// Stands for an object of another process's choosing: counts what is done to it.
class Bait final : public IUnknown {
  public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override {
        ++calls;
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++calls; }
    ULONG STDMETHODCALLTYPE Release() override { return ++calls; }
    ULONG calls = 0;
};

void Pump() {
    MSG msg;
    for (int i = 0; i < 20; ++i) {
        while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
            ::DispatchMessageW(&msg);
        ::Sleep(10);
    }
}

TEST(RemoteMessageWindow, PointersItDidNotPostAreIgnored) {
    RecordingHandler handler;
    RemoteMessageWindow window(handler);
    HWND hwnd = window.Create();
    ASSERT_NE(hwnd, nullptr);

    ClientRegistration registration;
    registration.source = 0x1234;
    registration.destination = 1;
    auto bytes = registration.Serialize();
    ASSERT_TRUE(bytes);
    // A heap block holding a valid payload, and an object, posted as if this process had.
    auto* forged = static_cast<std::uint8_t*>(std::malloc(bytes->size()));
    std::memcpy(forged, bytes->data(), bytes->size());
    Bait bait;
    auto forgedMeasure = std::make_unique<MeasuredItem>();
    forgedMeasure->id = 77;
    ::PostMessageW(hwnd, WM_PX_PROCESS_MESSAGE, reinterpret_cast<WPARAM>(forged),
                   static_cast<LPARAM>(bytes->size()));
    ::PostMessageW(hwnd, WM_PX_ITEM_FINISHED, reinterpret_cast<WPARAM>(&bait), 1);
    ::PostMessageW(hwnd, WM_PX_ITEM_MEASURED, reinterpret_cast<WPARAM>(forgedMeasure.get()), 0);
    Pump();
    EXPECT_TRUE(handler.registrations.empty()) << "a forged payload was handled (and freed)";
    EXPECT_TRUE(handler.finished.empty()) << "a forged item was handed on";
    EXPECT_TRUE(handler.measured.empty()) << "a forged measurement was handed on (and deleted)";
    if (!handler.measured.empty())
        forgedMeasure.release();
    EXPECT_EQ(bait.calls, 0u);
    if (handler.registrations.empty())
        std::free(forged);

    // The real way in still works: the window's own copy is posted and handled once.
    COPYDATASTRUCT cds{};
    cds.dwData = 1;
    cds.cbData = static_cast<DWORD>(bytes->size());
    cds.lpData = const_cast<std::uint8_t*>(bytes->data());
    ASSERT_EQ(::SendMessageW(hwnd, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&cds)), 1);
    Pump();
    EXPECT_EQ(handler.registrations, std::vector<std::uint32_t>{0x1234});

    // A measurement made beside the window arrives once, with the size its file's header states.
    wchar_t temp[MAX_PATH];
    ::GetTempPathW(MAX_PATH, temp);
    const std::wstring gif =
        std::wstring(temp) + L"measure-later-" + std::to_wstring(::GetCurrentProcessId()) + L".gif";
    std::ofstream(gif.c_str(), std::ios::binary) << std::string("GIF89a\x2c\x01\x05\x00\x00\x00\x00", 13);
    auto item = std::make_unique<MeasuredItem>();
    item->id = 42;
    item->success = true;
    item->path = gif;
    EXPECT_EQ(MeasureLater(hwnd, std::move(item)), nullptr);
    for (int i = 0; i < 50 && handler.measured.empty(); ++i)
        Pump();
    ::DeleteFileW(gif.c_str());
    ASSERT_EQ(handler.measured.size(), 1u);
    EXPECT_EQ(handler.measured[0].id, 42u);
    EXPECT_EQ(handler.measured[0].path, gif);
    EXPECT_EQ(handler.measured[0].size.width, 300u);
    EXPECT_EQ(handler.measured[0].size.height, 5u);
    ::DestroyWindow(hwnd);
}

} // namespace
} // namespace pixmend
