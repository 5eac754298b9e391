/*
 * Pumps a thread's messages, offering them to filters before dispatch and running idle handlers
 * while the queue is empty. A process-wide table maps thread ids to loops, so code such as a
 * modeless dialog can find its thread's loop and join it as a filter. The table is shared between
 * threads and guarded by a mutex. The lists inside a loop have no lock, so they are to be changed
 * on the loop's own thread.
 */
#include "toolkit/app_module.h"

#include <commctrl.h>

#include <algorithm>

namespace tk {
namespace {
// Refuses null and duplicates. As an item is listed at most once, a single RemoveItem call drops
// it completely.
template <class T> bool AddUnique(std::vector<T*>& list, T* item) {
    if (!item || std::find(list.begin(), list.end(), item) != list.end())
        return false;
    list.push_back(item);
    return true;
}

template <class T> bool RemoveItem(std::vector<T*>& list, T* item) {
    auto it = std::find(list.begin(), list.end(), item);
    if (it == list.end())
        return false;
    list.erase(it);
    return true;
}

// Messages after which idle handlers run again; the frequent, repetitive ones do not count.
bool IsIdleMessage(const MSG& msg, POINT& last_mouse, UINT& last_mouse_message) {
    // A mouse message can arrive without any movement. The first one at (10, 5) counts, but a
    // repeat of the same message at (10, 5) does not, so a resting mouse cannot keep restarting
    // idle work.
    if (msg.message == WM_MOUSEMOVE || msg.message == WM_NCMOUSEMOVE) {
        if (last_mouse.x == msg.pt.x && last_mouse.y == msg.pt.y && last_mouse_message == msg.message) {
            return false;
        }
        last_mouse = msg.pt;
        last_mouse_message = msg.message;
        return true;
    }
    return msg.message != WM_PAINT && msg.message != 0x0118; // 0x0118: the caret's timer
}
} // namespace

bool MessageLoop::AddMessageFilter(MessageFilter* filter) {
    return AddUnique(filters_, filter);
}
bool MessageLoop::RemoveMessageFilter(MessageFilter* filter) {
    return RemoveItem(filters_, filter);
}
bool MessageLoop::AddIdleHandler(IdleHandler* handler) {
    return AddUnique(idle_handlers_, handler);
}
bool MessageLoop::RemoveIdleHandler(IdleHandler* handler) {
    return RemoveItem(idle_handlers_, handler);
}

bool MessageLoop::PreTranslateMessage(MSG& msg) {
    // A filter may remove itself, or others, while it runs (a modeless dialog that closes).
    const std::vector<MessageFilter*> snapshot = filters_;
    for (auto it = snapshot.rbegin(); it != snapshot.rend(); ++it) {
        // A filter removed during this pass may already be destroyed, so its pointer is only
        // compared with the live list before use. One added during the pass waits for the next
        // message.
        if (std::find(filters_.begin(), filters_.end(), *it) == filters_.end())
            continue;
        if ((*it)->PreTranslateMessage(msg))
            return true;
    }
    return false;
}

bool MessageLoop::OnIdle() {
    const std::vector<IdleHandler*> snapshot = idle_handlers_;
    bool more = false;
    for (IdleHandler* handler : snapshot) {
        if (std::find(idle_handlers_.begin(), idle_handlers_.end(), handler) == idle_handlers_.end()) {
            continue;
        }
        if (handler->OnIdle())
            more = true;
    }
    return more;
}

int MessageLoop::Run() {
    MSG msg{};
    // Starting as true gives idle handlers a pass before the first message if the queue is empty.
    bool idle = true;
    POINT last_mouse{-1, -1};
    UINT last_mouse_message = 0;
    for (;;) {
        // PM_NOREMOVE leaves the message for GetMessageW below. A waiting message interrupts idle
        // work, but idle stays true, so the handlers resume once the queue is empty again.
        while (idle && !::PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE)) {
            if (!OnIdle())
                idle = false;
        }
        // The BOOL has three outcomes: 0 for WM_QUIT, -1 for an error, and anything else for a
        // message.
        const BOOL r = ::GetMessageW(&msg, nullptr, 0, 0);
        if (r == 0)
            break;
        if (r == -1)
            return -1;
        if (!PreTranslateMessage(msg)) {
            ::TranslateMessage(&msg);
            ::DispatchMessageW(&msg);
        }
        if (IsIdleMessage(msg, last_mouse, last_mouse_message))
            idle = true;
    }
    return static_cast<int>(msg.wParam);
}

HRESULT AppModule::Init(HINSTANCE instance) {
    instance_ = instance;
    INITCOMMONCONTROLSEX icc{sizeof icc, ICC_WIN95_CLASSES | ICC_BAR_CLASSES | ICC_LISTVIEW_CLASSES |
                                             ICC_STANDARD_CLASSES | ICC_LINK_CLASS};
    return ::InitCommonControlsEx(&icc) ? S_OK : E_FAIL;
}

void AppModule::Term() {
    std::lock_guard<std::mutex> guard(lock_);
    loops_.clear();
    instance_ = nullptr;
}

bool AppModule::AddMessageLoop(MessageLoop* loop) {
    if (!loop)
        return false;
    std::lock_guard<std::mutex> guard(lock_);
    // emplace keeps an existing entry and reports false, so a nested ScopedMessageLoop neither
    // replaces nor later removes the outer loop.
    return loops_.emplace(::GetCurrentThreadId(), loop).second;
}

bool AppModule::RemoveMessageLoop() {
    std::lock_guard<std::mutex> guard(lock_);
    return loops_.erase(::GetCurrentThreadId()) != 0;
}

MessageLoop* AppModule::GetMessageLoop(DWORD thread_id) const {
    std::lock_guard<std::mutex> guard(lock_);
    auto it = loops_.find(thread_id);
    return it == loops_.end() ? nullptr : it->second;
}

AppModule& Module() {
    static AppModule module;
    return module;
}

} // namespace tk
