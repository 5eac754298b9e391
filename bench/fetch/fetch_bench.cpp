// Pixmend fetch benchmark: plays the browser with W windows asking for N images in all, and
// measures the time from the first request to the last RepairResult.
//   fetch_bench.exe URL-PREFIX COUNT WINDOWS     (image i is URL-PREFIX + i + ".png")
// Prints "pixmend_ms MS repaired R failed F". Pixmend.exe and Tessary.dll lie beside it.
//   fetch_bench.exe URL-PREFIX COUNT dll      the same images through Tessary.dll alone:
// prints "dll_ms MS finished R failed F".
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

#include "common/share_memory.h"
#include "components/tessary/include/fetch_interfaces.h"
#include "toolkit/com.h"
#include "repair/ipc_message.h"
#include "repair/send_message_win.h"
#include "repair/wire_handle.h"

using namespace pixmend;

namespace {

// Plain ints are enough here: ClientProc runs on the thread that created the windows, which is
// also the one that reads these counters in wmain.
int g_repaired = 0;
int g_failed = 0;
// Time of the latest result, taken in ClientProc, so the polling interval and the shutdown in
// wmain don't count towards the measured time.
LARGE_INTEGER g_last{};

LRESULT CALLBACK ClientProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_COPYDATA && lp) {
        const auto* cds = reinterpret_cast<const COPYDATASTRUCT*>(lp);
        auto message = ParseIpcMessage(Bytes(static_cast<const std::uint8_t*>(cds->lpData), cds->cbData));
        // Other message kinds are ignored, though the sender still gets 1 for them. A result with
        // an empty path counts as failed.
        if (auto* r = std::get_if<RepairResult>(&message)) {
            (r->path.empty() ? g_failed : g_repaired)++;
            ::QueryPerformanceCounter(&g_last);
        }
        return 1;
    }
    return ::DefWindowProcW(hwnd, msg, wp, lp);
}

// Counts final states; signals when all arrived.
class CountingSink final : public IFetchEvents {
  public:
    // The event is manual-reset, so it stays signalled even when the last image arrives before the
    // wait begins.
    explicit CountingSink(int expected)
        : expected_(expected), done_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (iid == IID_IUnknown || iid == IID_IFetchEvents) {
            *out = static_cast<IFetchEvents*>(this);
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    // The sink lives on the stack of RunComponentAlone, so the reference counts are constants and
    // a Release can't delete it. Its lifetime rests on the Unadvise there.
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE OnItemEvent(LONG state, IFetchItem*) override {
        // Only states 11 (finished) and 12 (failed) count; an item may report others on its way.
        // With expected_ 3, two 11s and one 12 bring the sum to 3 and signal the event.
        if (state != 11 && state != 12)
            return S_OK;
        (state == 11 ? finished : failed)++;
        if (finished + failed == expected_)
            ::SetEvent(done_);
        return S_OK;
    }
    HANDLE done() const { return done_; }
    // Atomic because the main thread blocks without pumping messages, so events that arrive during
    // its wait come from other threads.
    std::atomic<int> finished{0}, failed{0};

  private:
    const int expected_;
    HANDLE done_;
};

// Runs without Pixmend.exe: gets the class factory straight from the DLL's export, so no COM
// registration is needed, then subscribes a sink, submits the items and blocks until the sink has
// counted them or five minutes have passed. Returns 5 when the component can't be created, 0 when
// all items finished, otherwise 1.
int RunComponentAlone(const std::wstring& prefix, int count) {
    wchar_t self[MAX_PATH];
    std::wstring dll(self, ::GetModuleFileNameW(nullptr, self, MAX_PATH));
    // Keeps the path up to and including the last backslash: for "C:\b\fetch_bench.exe" rfind
    // gives 4, so the first 5 characters, "C:\b\", stay.
    dll = dll.substr(0, dll.rfind(L'\\') + 1) + L"Tessary.dll";
    HMODULE module = ::LoadLibraryW(dll.c_str());
    using GetClassObject = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
    auto get = module ? reinterpret_cast<GetClassObject>(
                            reinterpret_cast<void*>(::GetProcAddress(module, "DllGetClassObject")))
                      : nullptr;
    tk::ComPtr<IClassFactory> factory;
    tk::ComPtr<IFetchEntry> entry;
    tk::ComPtr<IFetchManager> manager;
    // The order matters: each call uses the pointer that the one before it filled, and the short
    // circuit stops at the first failure.
    if (!get || FAILED(get(tessary::kClsidFetchEntry, IID_IClassFactory, factory.put_void())) ||
        FAILED(factory->CreateInstance(nullptr, IID_IFetchEntry, entry.put_void())) ||
        FAILED(entry->GetManager(manager.put())))
        return 5;
    manager->Start();
    CountingSink sink(count);
    tk::ComPtr<IConnectionPointContainer> container;
    tk::ComPtr<IConnectionPoint> point;
    DWORD cookie = 0;
    manager.As(IID_IConnectionPointContainer, container.put_void());
    container->FindConnectionPoint(IID_IFetchEvents, point.put());
    // Subscribed before the first Submit, so that no final state can be missed.
    point->Advise(&sink, &cookie);
    LARGE_INTEGER frequency, start, end;
    ::QueryPerformanceFrequency(&frequency);
    ::QueryPerformanceCounter(&start);
    // Holds a reference to each item until the function returns, after Stop.
    std::vector<tk::ComPtr<IFetchItem>> items;
    for (int i = 0; i < count; ++i) {
        tk::ComPtr<IFetchItem> item;
        manager->CreateItem(item.put());
        item->SetUrl(tk::Bstr(prefix + std::to_wstring(i) + L".png").get());
        item->SetCookieFolder(tk::Bstr(L"\\").get());
        item->SetMode(1);
        item->Submit(manager.get());
        item->SetExtraText(tk::Bstr(L"http://bench.example/page").get());
        items.push_back(std::move(item));
    }
    ::WaitForSingleObject(sink.done(), 300000);
    ::QueryPerformanceCounter(&end);
    // Counter ticks divided by ticks per second, times 1000: a difference of 25,000,000 at
    // 10,000,000 per second gives 2500 ms.
    const double ms =
        1000.0 * static_cast<double>(end.QuadPart - start.QuadPart) / static_cast<double>(frequency.QuadPart);
    std::printf("dll_ms %.0f finished %d failed %d\n", ms, sink.finished.load(), sink.failed.load());
    // Must come before the return, since the sink is a local object and the connection point was
    // given its address.
    point->Unadvise(cookie);
    manager->Stop(0);
    return sink.finished == count ? 0 : 1;
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: fetch_bench URL-PREFIX COUNT WINDOWS\n");
        return 2;
    }
    const std::wstring prefix = argv[1];
    const int count = _wtoi(argv[2]);
    if (std::wstring(argv[3]) == L"dll")
        return RunComponentAlone(prefix, count);
    const int windows = _wtoi(argv[3]);

    // Both blocks are opened before Pixmend.exe starts and stay open until wmain returns.
    om::win32::multiprocess::share_memory cookieBlock, reportBlock;
    cookieBlock.open("KVIRCookiePath", 520);
    reportBlock.open("KVIREmbedDetect", 16384);

    wchar_t self[MAX_PATH];
    std::wstring exe(self, ::GetModuleFileNameW(nullptr, self, MAX_PATH));
    exe = exe.substr(0, exe.rfind(L'\\') + 1) + L"Pixmend.exe";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!::CreateProcessW(exe.c_str(), nullptr, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
        return 3;
    HWND pixmend = nullptr;
    // Waits for the program's message window, up to 300 tries 50 ms apart, about 15 seconds;
    // without it there is nowhere to send requests and the exit code is 4.
    for (int i = 0; i < 300 && !pixmend; ++i) {
        pixmend = ::FindWindowW(L"KV_ImgRepair_RemoteMessage_Wnd", nullptr);
        if (!pixmend)
            ::Sleep(50);
    }
    if (!pixmend)
        return 4;

    WNDCLASSW wc{};
    wc.lpfnWndProc = ClientProc;
    wc.hInstance = ::GetModuleHandleW(nullptr);
    wc.lpszClassName = L"FetchBenchClient";
    ::RegisterClassW(&wc);
    std::vector<HWND> clients;
    for (int w = 0; w < windows; ++w) {
        clients.push_back(::CreateWindowExW(0, wc.lpszClassName, L"", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100,
                                            nullptr, nullptr, wc.hInstance, nullptr));
        // Each window registers before the clock starts, so neither process startup nor
        // registration is part of the result.
        ClientRegistration reg;
        reg.source = WireFromHwnd(clients.back());
        reg.destination = WireFromHwnd(pixmend);
        send_message(&reg);
    }

    LARGE_INTEGER frequency, start;
    ::QueryPerformanceFrequency(&frequency);
    ::QueryPerformanceCounter(&start);
    for (int w = 0; w < windows; ++w) {
        RepairRequest request;
        request.source = WireFromHwnd(clients[w]);
        request.destination = WireFromHwnd(pixmend);
        request.tid = static_cast<std::uint32_t>(w + 1);
        // Deals the images out in turn: with 10 images and 4 windows, window 0 asks for 0, 4 and
        // 8, window 1 for 1, 5 and 9, window 2 for 2 and 6, window 3 for 3 and 7. With more
        // windows than images, the surplus windows send a request without entries.
        for (int i = w; i < count; i += windows) {
            std::wstring url = prefix + std::to_wstring(i) + L".png";
            // wchar_t is 16 bits wide on Windows, so copying unit by unit loses nothing.
            request.entries.push_back({u"http://bench.example/page", std::u16string(url.begin(), url.end())});
        }
        send_message(&request);
    }
    const DWORD limit = ::GetTickCount() + 300000;
    MSG msg;
    // The 100 ms timeout lets the loop check its time limit even when no message comes.
    while (g_repaired + g_failed < count && ::GetTickCount() < limit) {
        ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 100, QS_ALLINPUT);
        // WM_COPYDATA is a sent message: it reaches ClientProc inside PeekMessageW and is not
        // returned in msg. Without this call the results would not be delivered.
        while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
            ::DispatchMessageW(&msg);
    }
    const double ms = 1000.0 * static_cast<double>(g_last.QuadPart - start.QuadPart) /
                      static_cast<double>(frequency.QuadPart);
    std::printf("pixmend_ms %.0f repaired %d failed %d\n", ms, g_repaired, g_failed);

    // Sends each client's registration again with flag 0, then gives the process 15 seconds to
    // exit by itself before it is terminated.
    for (HWND client : clients) {
        ClientRegistration reg;
        reg.source = WireFromHwnd(client);
        reg.destination = WireFromHwnd(pixmend);
        reg.flag = 0;
        send_message(&reg);
    }
    if (::WaitForSingleObject(pi.hProcess, 15000) != WAIT_OBJECT_0)
        ::TerminateProcess(pi.hProcess, 1);
    ::CloseHandle(pi.hThread);
    ::CloseHandle(pi.hProcess);
    return g_repaired == count ? 0 : 1;
}
