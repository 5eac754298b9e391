/*
 * Carries task events from worker threads to the thread that set the sink, using that thread's
 * message queue as the channel. PostTaskEvent wraps task and event in a heap object and posts its
 * pointer; once posted, the object belongs to the message, and Deliver or Forget frees it. A map
 * from thread id to window, guarded by g_windowsMu, gives a thread one window to reuse, and the
 * count beside it keeps the module locked while windows exist. Delivery needs a running message
 * loop on the sink's thread.
 */
#include "components/haulcore/dll/event_window_win.h"

#include <map>
#include <mutex>
#include <new>

#include "components/haulcore/dll/engine_core.h"

namespace haul {
namespace {

constexpr UINT kEventMessage = WM_APP + 0x31;
constexpr wchar_t kSinkClass[] = L"HaulcoreEventWindow";

struct PostedEvent {
    Task* task; // one reference
    LONG event;
};

std::mutex g_windowsMu;
std::map<DWORD, HWND> g_windows; // thread id -> its event window
int g_windowCount = 0;

void Deliver(HWND hwnd, PostedEvent* ev) {
    ITaskEventSink* sink = nullptr;
    {
        // The sink is chosen at delivery, not at posting: if another thread has set a new sink
        // meanwhile, sinkWindow differs and the event is dropped.
        std::lock_guard lk(ev->task->core->mu);
        if (!ev->task->f.deleted && ev->task->f.sinkWindow == hwnd)
            sink = ev->task->f.sink;
        if (sink)
            sink->AddRef();
    }
    if (sink) {
        // Called without the lock, because the sink may ask the task for its state or size, and
        // those getters lock core->mu themselves.
        sink->OnTaskEvent(ev->task->AsTask(), ev->event);
        sink->Release();
    }
    ev->task->Release();
    delete ev;
}

// Events still queued for this window are dropped with their references.
void Forget(HWND hwnd) {
    MSG m;
    while (PeekMessageW(&m, hwnd, kEventMessage, kEventMessage, PM_REMOVE)) {
        auto* ev = reinterpret_cast<PostedEvent*>(m.lParam);
        ev->task->Release();
        delete ev;
    }
    std::lock_guard lk(g_windowsMu);
    for (auto it = g_windows.begin(); it != g_windows.end(); ++it) {
        if (it->second == hwnd) {
            g_windows.erase(it);
            break;
        }
    }
    if (--g_windowCount == 0)
        tk::ComModule::Unlock();
}

LRESULT CALLBACK EventWindowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) noexcept {
    if (msg == kEventMessage) {
        Deliver(hwnd, reinterpret_cast<PostedEvent*>(lp));
        return 0;
    }
    if (msg == WM_NCDESTROY)
        Forget(hwnd);
    return DefWindowProcW(hwnd, msg, wp, lp);
}

} // namespace

HWND EventWindowForThisThread() {
    DWORD tid = GetCurrentThreadId();
    {
        std::lock_guard lk(g_windowsMu);
        auto it = g_windows.find(tid);
        if (it != g_windows.end())
            return it->second;
    }
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = EventWindowProc;
    wc.hInstance = g_module;
    wc.lpszClassName = kSinkClass;
    RegisterClassExW(&wc); // fails harmlessly when already registered
    HWND hwnd = CreateWindowExW(0, kSinkClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, g_module, nullptr);
    if (!hwnd)
        return nullptr;
    std::lock_guard lk(g_windowsMu);
    g_windows[tid] = hwnd;
    if (g_windowCount++ == 0)
        tk::ComModule::Lock();
    return hwnd;
}

void DestroyEventWindowOfThisThread() {
    // DestroyWindow sends WM_NCDESTROY before it returns, and Forget then locks g_windowsMu, so
    // the handle is copied out and the lock dropped first.
    HWND hwnd = nullptr;
    {
        std::lock_guard lk(g_windowsMu);
        auto it = g_windows.find(GetCurrentThreadId());
        if (it != g_windows.end())
            hwnd = it->second;
    }
    if (hwnd)
        DestroyWindow(hwnd);
}

void PostTaskEvent(HWND window, Task* t, LONG event) {
    auto* ev = new (std::nothrow) PostedEvent{t, event};
    if (!ev)
        return;
    // Taken before posting, since the window's thread may deliver and release before PostMessageW
    // returns.
    t->AddRef();
    if (!PostMessageW(window, kEventMessage, 0, reinterpret_cast<LPARAM>(ev))) {
        t->Release();
        delete ev;
    }
}

} // namespace haul
