/*
 * Turns image URLs into items of a COM fetch component and answers the waiting windows when the
 * items end. Request finds or creates an item and records the window with RepairReport. The end of
 * an item is posted to the window, either by the event sink or by Request itself, and comes back
 * as ItemFinished; a success is measured first, a failure goes straight to ItemMeasured, which
 * sends the replies. Initialize has to bind the component before this works: without a manager,
 * each request is counted and answered as failed.
 */
#include "repair/repair_manager.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <new>

#include "common/folders.h"
#include "common/share_memory.h"
#include "common/system.h"
#include "common/text.h"
#include "repair/image_measure.h"
#include "repair/measure_later_win.h"
#include "repair/report_win.h"
#include "repair/send_message_win.h"
#include "repair/wire_handle.h"

namespace pixmend {
namespace {

// Pixmend's own event sink. OnItemEvent may run on any thread of the component: it reads the
// item's state and, for a final one, posts WM_PX_ITEM_FINISHED with a reference for the message.
class FetchEvents final : public IFetchEvents {
  public:
    explicit FetchEvents(HWND window) : window_(window) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (!out)
            return E_POINTER;
        if (iid == IID_IUnknown || iid == IID_IFetchEvents) {
            *out = static_cast<IFetchEvents*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override {
        // The result of this decrement is kept, because refs_ must not be read again: another
        // thread may have changed it or deleted the object.
        const ULONG left = --refs_;
        if (left == 0)
            delete this;
        return left;
    }
    HRESULT STDMETHODCALLTYPE OnItemEvent(LONG, IFetchItem* item) override {
        PostIfFinal(window_, item);
        return 0;
    }

    // Shared with the request: an item that had ended already is reported the same way.
    static void PostIfFinal(HWND window, IFetchItem* item) {
        if (!item)
            return;
        tk::ComPtr<IFetchItemState> state;
        LONG value = 0;
        // An item that cannot tell its state is treated as not ended, so nothing is posted for it.
        if (FAILED(item->QueryInterface(IID_IFetchItemState, state.put_void())) ||
            FAILED(state->GetState(&value)))
            return;
        if (value != tessary::kStateFinished && value != tessary::kStateFailed)
            return;
        item->AddRef();
        // Must come before PostMessageW. This may run on a component thread, and the window's
        // thread can handle the message before the next line runs here; it would then ignore the
        // unknown pointer and the reference just taken would never be released.
        PostedItems().Add(item);
        if (!::PostMessageW(window, WM_PX_ITEM_FINISHED, reinterpret_cast<WPARAM>(item),
                            value == tessary::kStateFinished ? 1 : 0)) {
            PostedItems().Take(item);
            item->Release(); // the window is gone: nobody would release it
        }
    }

  private:
    // Private, so the object can only be deleted through Release and cannot live on the stack.
    ~FetchEvents() = default;
    // Starts at 1 for the creator's reference. It is atomic because the component may add and
    // release references on its own threads.
    std::atomic<ULONG> refs_{1};
    const HWND window_;
};

// The browser holds the block's lock only while it writes the folder; a process that keeps it
// longer must not freeze start-up: the folder then reads as from a missing block.
constexpr DWORD kLockWaitMs = 3000;

// Returns an empty string when the block is missing or its lock cannot be had;
// NormalizeCookieFolder then makes "\" of it.
std::wstring ReadCookieFolder() {
    om::win32::multiprocess::share_memory block;
    std::wstring folder;
    if (!block.open(kCookiePathBlockName, kCookiePathBlockSize, true))
        return folder;
    if (const auto* data = static_cast<const wchar_t*>(block.lock(kLockWaitMs))) {
        // Limited by both the path length and the block: 520 bytes give min(260, 520 / 2) = 260
        // units. Without a NUL the search ends at data + units, so a text that fills the block is
        // still read within bounds.
        const size_t units = std::min<size_t>(MAX_PATH, block.size() / sizeof(wchar_t));
        folder.assign(data, std::find(data, data + units, L'\0'));
        block.unlock();
    }
    block.close();
    return folder;
}

// Takes ownership of the BSTR and frees it. Null gives an empty string, and SysFreeString accepts
// null. The length comes from the BSTR itself, not from a terminator.
std::wstring TakeText(BSTR text) {
    std::wstring s = text ? std::wstring(text, ::SysStringLen(text)) : std::wstring();
    ::SysFreeString(text);
    return s;
}

// Looked up afresh for both Advise and Unadvise. The result is null when the manager offers no
// such connection point, so callers must test it.
tk::ComPtr<IConnectionPoint> EventsPoint(IFetchManager* manager) {
    tk::ComPtr<IConnectionPointContainer> container;
    tk::ComPtr<IConnectionPoint> point;
    if (SUCCEEDED(manager->QueryInterface(IID_IConnectionPointContainer, container.put_void())))
        container->FindConnectionPoint(IID_IFetchEvents, point.put());
    return point;
}

} // namespace

// The loops run once each, in this order: "C:\a/\" loses the backslash, then the slash, and ends
// as "C:\a\". In "C:\a\/" only the slash is removed before the final backslash is added.
std::wstring NormalizeCookieFolder(std::wstring folder) {
    while (!folder.empty() && folder.back() == L'\\')
        folder.pop_back();
    while (!folder.empty() && folder.back() == L'/')
        folder.pop_back();
    return folder + L'\\';
}

bool RepairManager::Initialize(HWND window) {
    window_ = window;
    // Read before the component is bound, so the folder is set even when binding fails.
    cookieFolder_ = NormalizeCookieFolder(ReadCookieFolder());

    // A full path into the program's own folder keeps the DLL search order from choosing another
    // file of the same name.
    const std::wstring path = om::combine_path(om::get_module_folder().c_str(), L"Tessary.dll");
    // The library stays loaded for the life of the process; load_module_object frees it again
    // when it yields no object.
    if (path.empty() ||
        !om::load_module_object(path.c_str(), tessary::kClsidFetchEntry, IID_IFetchEntry, entry_.put_void()))
        return false;
    // A success code with a null pointer counts as failure too. The other methods test manager_ to
    // learn whether the component is bound, so it must end up null here.
    if (!entry_ || FAILED(entry_->GetManager(manager_.put())) || !manager_) {
        manager_.reset();
        return false;
    }
    manager_->Start();
    events_.Attach(new (std::nothrow) FetchEvents(window_));
    if (!events_)
        return false;
    auto point = EventsPoint(manager_.get());
    DWORD cookie = 0;
    if (!point || FAILED(point->Advise(events_.get(), &cookie)))
        return false;
    // Stored only once Advise has succeeded; 0 tells TearDown that there is no connection to undo.
    adviceCookie_ = cookie;
    return true;
}

// The order matters: Unadvise needs the manager and ends the event calls, then the manager is
// stopped, and only then are the component's pointers released. A second call finds them empty and
// does nothing.
void RepairManager::TearDown() {
    if (adviceCookie_ && manager_) {
        if (auto point = EventsPoint(manager_.get()))
            point->Unadvise(adviceCookie_);
        adviceCookie_ = 0;
    }
    // Drops only this object's reference; the sink lives on for as long as the component holds one
    // of its own.
    events_.reset();
    if (manager_)
        manager_->Stop(0);
    entry_.reset();
    manager_.reset();
}

void RepairManager::HandleRepairRequest(const RepairRequest& m) {
    if (m.action != 1)
        return;
    const HWND source = HwndFromWire(m.source);
    for (const auto& entry : m.entries) {
        if (Request(entry.url, entry.extraText, source, m.tid) != tessary::kNoItem)
            continue;
        // No item exists, so no completion will ever be posted for this URL; the failure is
        // answered here, with path and size left at their defaults.
        RepairResult failed;
        failed.destination = m.source;
        failed.url = entry.url;
        send_message(&failed);
    }
}

std::uint64_t RepairManager::Request(const std::u16string& url, const std::u16string& extraText, HWND window,
                                     std::uint32_t tid) {
    tk::ComPtr<IFetchItem> item;
    bool created = false;
    if (manager_) {
        tk::Bstr urlText(om::to_wide(url));
        // An item already known for this URL is shared, so several windows can wait for one fetch.
        manager_->FindItem(urlText.get(), item.put());
        if (!item && SUCCEEDED(manager_->CreateItem(item.put())) && item) {
            item->SetUrl(urlText.get());
            item->SetCookieFolder(tk::Bstr(cookieFolder_).get());
            item->SetMode(tessary::kModeImage);
            item->Submit(manager_.get());
            created = true;
        }
    }
    if (!item) {
        RepairReport::Instance().CountFailure(window);
        return tessary::kNoItem;
    }
    // A found item keeps the extra text settings it already has. For a new one, a text of 0 to 2
    // units counts as none.
    if (created) {
        if (extraText.size() < 3)
            item->SetNoExtraText(1);
        else
            item->SetExtraText(tk::Bstr(om::to_wide(extraText)).get());
    }
    ULONGLONG id = tessary::kNoItem;
    item->GetId(&id);
    // Completion answers only windows that have the id pending, so the window is recorded first. A
    // completion posted meanwhile by the sink waits in the queue, because it is handled on this
    // same thread.
    RepairReport::Instance().Add(tid, window, id);
    // A found item may have ended before this request, with no further event to come, and the
    // window would wait for good. If the sink reports the same end as well, the later message
    // finds the id no longer pending and sends no second reply.
    FetchEvents::PostIfFinal(window_, item.get());
    return id;
}

void RepairManager::ItemFinished(IFetchItem* item, bool success) {
    if (!item)
        return;
    // Everything the reply needs is copied out of the item, so the measuring works without the COM
    // object.
    auto ended = std::make_unique<MeasuredItem>();
    ended->success = success;
    ULONGLONG id = tessary::kNoItem;
    item->GetId(&id);
    ended->id = id;
    BSTR url = nullptr;
    item->GetUrl(&url);
    ended->url = om::to_u16(TakeText(url));
    if (success) {
        BSTR name = nullptr, folder = nullptr;
        item->GetFileName(&name);
        item->GetSaveFolder(&folder);
        const std::wstring nameText = TakeText(name);
        const std::wstring folderText = TakeText(folder);
        ended->path = om::combine_path(folderText.c_str(), nameText.c_str());
        // Answered once measured (ItemMeasured); without a worker, answered with no size rather
        // than read here.
        ended = MeasureLater(window_, std::move(ended));
        // Null means that the measurement is under way and took the object with it; otherwise the
        // object came back and is answered below.
        if (!ended)
            return;
    }
    ItemMeasured(*ended);
}

void RepairManager::ItemMeasured(const MeasuredItem& item) {
    const std::vector<HWND> windows = RepairReport::Instance().Complete(item.id, item.success, item.path);
    for (HWND window : windows) {
        // Complete updates the counters but leaves the id pending. It has to be removed here, or
        // the idle check would find the window waiting for ever.
        RepairReport::Instance().RemovePending(window, item.id);
        RepairResult result;
        result.destination = WireFromHwnd(window);
        result.url = item.url;
        // Empty for a failed item, since ItemFinished sets the path only on success.
        result.path = om::to_u16(item.path);
        result.width = item.size.width;
        result.height = item.size.height;
        send_message(&result);
    }
}

void RepairManager::HandleClientRegistration(const ClientRegistration& m) {
    const HWND source = HwndFromWire(m.source);
    if (m.flag != 0) {
        // Erasing first keeps a single entry for a window that registers twice.
        std::erase(clients_, source);
        clients_.push_back(source);
        return;
    }
    RepairReport::Instance().DropWindow(source);
    std::erase(clients_, source);
    // Handles of windows that vanished without signing off do not keep the process alive. With A
    // and B registered and B already destroyed, A signing off leaves only B, IsWindow fails for
    // it, and the message loop is told to quit. An empty list quits as well.
    if (std::none_of(clients_.begin(), clients_.end(), [](HWND w) { return ::IsWindow(w) != FALSE; }))
        ::PostQuitMessage(0);
}

void RepairManager::HandlePendingForward(const PendingForward& m) {
    RepairReport::Instance().ForwardPending(HwndFromWire(m.source));
}

void RepairManager::ApplyToItems(const std::uint64_t* ids, std::uint32_t count) {
    tk::ComPtr<IFetchBatch> batch;
    // Without a bound manager or the batch interface the call does nothing. Both integer types are
    // unsigned and 64 bits wide, so the array is passed on without a copy.
    if (manager_ && SUCCEEDED(manager_->QueryInterface(IID_IFetchBatch, batch.put_void())) && batch)
        batch->ApplyToItems(reinterpret_cast<const ULONGLONG*>(ids), count);
}

void RepairManager::ReleaseItems(const std::uint64_t* ids, std::uint32_t count) {
    tk::ComPtr<IFetchBatch> batch;
    if (manager_ && SUCCEEDED(manager_->QueryInterface(IID_IFetchBatch, batch.put_void())) && batch)
        batch->ReleaseItems(reinterpret_cast<const ULONGLONG*>(ids), count);
}

RepairHandler& GetRepairManager() {
    // Built on the first call; C++ guarantees a single construction even if threads race for it.
    static RepairManager manager;
    return manager;
}

} // namespace pixmend
