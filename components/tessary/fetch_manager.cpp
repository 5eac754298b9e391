/*
 * Queues submitted items, runs up to kFetches of them at once and tells the sinks about their
 * states. Enqueue puts an item into items_ and queue_, TakeReady moves it to running_, Fetch
 * starts its transfer, and Fetched ends it, after which StartReady fills the free place. These
 * lists are guarded by lock_, which is not held while sinks are notified, since they may call
 * back. Start creates the network service and the two threads, StopNow takes them down in a fixed
 * order, and a stopped manager cannot start again. FetchEntry hands out one manager.
 */
#include "components/tessary/fetch_manager.h"

#include <bcrypt.h>
#include <olectl.h>

#include <algorithm>

#include "common/text.h"
#include "components/tessary/events_point_win.h"
#include "components/tessary/fetch_cache_win.h"
#include "components/tessary/fetch_item.h"
#include "components/tessary/http_transfer_win.h"
#include "components/tessary/module.h"
#include "toolkit/handles.h"

namespace tessary {
namespace {

// If the system generator fails, the performance counter mixed with the process identifier still
// gives different processes different values in most cases; the number need not be secret for the
// fallback to work as an identifier.
uint32_t RandomHalf() {
    uint32_t value = 0;
    if (!BCRYPT_SUCCESS(::BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(&value), sizeof(value),
                                          BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
        LARGE_INTEGER counter{};
        ::QueryPerformanceCounter(&counter);
        value = static_cast<uint32_t>(counter.QuadPart) ^ (::GetCurrentProcessId() << 16);
    }
    return value;
}

// Sinks with a reference each, so that none is released while it is being called.
class SinkList {
  public:
    // Takes over references the caller has already added; it adds none itself.
    explicit SinkList(std::vector<IFetchEvents*> sinks) : sinks_(std::move(sinks)) {}
    ~SinkList() {
        for (IFetchEvents* sink : sinks_)
            sink->Release();
    }
    SinkList(const SinkList&) = delete;
    SinkList& operator=(const SinkList&) = delete;
    const std::vector<IFetchEvents*>& sinks() const { return sinks_; }

  private:
    std::vector<IFetchEvents*> sinks_;
};

// The manager whose fetch this thread is running (its item counts as running); and whether this
// thread belongs to the network core, which must not wait for its own threads to end.
thread_local FetchManager* t_inFetch = nullptr;
thread_local bool t_coreThread = false;

// Both members keep something alive until the helper thread is done: the service it stops and the
// module whose code it runs.
struct StopJob {
    std::shared_ptr<net::NetService> service;
    HMODULE pin;
};

DWORD WINAPI StopService(void* param) {
    auto* job = static_cast<StopJob*>(param);
    HMODULE pin = job->pin;
    job->service->Stop();
    // Must be deleted by hand at this point, because the call below does not return. That call
    // frees the module and ends the thread in one step; with a plain FreeLibrary the thread could
    // return into unloaded code.
    delete job;
    ::FreeLibraryAndExitThread(pin, 0);
}

// Puts the old value back instead of clearing it, so nested use works: a fetch started inside
// another fetch's callback leaves the outer mark as it was.
template <class T> class Scoped {
  public:
    Scoped(T& place, T value) : place_(place), old_(place) { place_ = value; }
    ~Scoped() { place_ = old_; }
    Scoped(const Scoped&) = delete;
    Scoped& operator=(const Scoped&) = delete;

  private:
    T& place_;
    T old_;
};

} // namespace

FetchManager::FetchManager() : idHigh_(RandomHalf()) {
    ObjectCreated();
}

FetchManager::~FetchManager() {
    // Does little when Stop has already run, since the lists, threads and service were moved out
    // by then.
    StopNow();
    ObjectDestroyed();
}

HRESULT FetchManager::QueryInterface(REFIID iid, void** out) {
    if (!out)
        return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IFetchManager) {
        *out = static_cast<IFetchManager*>(this);
    } else if (iid == IID_IFetchBatch) {
        *out = static_cast<IFetchBatch*>(this);
    } else if (iid == IID_IConnectionPointContainer) {
        *out = static_cast<IConnectionPointContainer*>(this);
    } else if (iid == IID_FetchManagerSelf) {
        *out = this;
    } else {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
}

ULONG FetchManager::AddRef() {
    return ++refs_;
}

ULONG FetchManager::Release() {
    ULONG left = --refs_;
    if (left == 0)
        delete this;
    return left;
}

HRESULT FetchManager::CreateItem(IFetchItem** item) {
    if (!item)
        return E_POINTER;
    *item = nullptr;
    uint32_t low = ++idLow_;
    // The random half goes into the upper 32 bits: a half of 0x0000000A and a count of 1 give
    // 0x0000000A00000001. ManagerFolder names the folder by the same half.
    uint64_t id = (static_cast<uint64_t>(idHigh_) << 32) | low;
    if (id == kNoItem || low == 0)
        return E_FAIL; // the all-ones value means "no item" to callers
    *item = new (std::nothrow) FetchItem(id);
    return *item ? S_OK : E_OUTOFMEMORY;
}

HRESULT FetchManager::Start() {
    std::lock_guard hold(lock_);
    if (stopping_)
        return E_UNEXPECTED;
    if (started_)
        return S_FALSE;
    cacheRoot_ = CacheRoot();
    // May be empty when no folder can be made. Start still succeeds then, and Fetch fails every
    // item.
    cacheFolder_ = ManagerFolder(cacheRoot_, idHigh_);
    net_ = net::NetService::Start(2);
    // started_ is still false here, so Start may be called again after this failure.
    if (!net_)
        return E_FAIL;
    net::HttpOptions options;
    options.proxy = net::ProxyRules::Parse(net::ReadProxySettings());
    options.connectTimeoutMs = 15000;
    options.ioTimeoutMs = 30000;
    options.maxIdlePerHost = kFetches;
    http_ = net::HttpClient::Create(net_, options);
    started_ = true;
    try {
        // The new thread needs lock_ first, so it does not look at the queue before Start has
        // returned.
        dispatcher_ = std::thread(&FetchManager::DispatchLoop, this);
        pruner_ = std::thread([this] {
            PruneCache(cacheRoot_, cacheFolder_, [this] {
                std::lock_guard check(lock_);
                return stopping_;
            });
        });
    } catch (...) {
        // When only the pruner could not be started, the manager works without cleaning the cache.
        if (!dispatcher_.joinable())
            return E_OUTOFMEMORY; // items wait; Stop fails them
    }
    return S_OK;
}

HRESULT FetchManager::Stop(LONG) {
    // StopNow waits for running fetches and joins the dispatcher, so a call from either would wait
    // for itself.
    if (t_inFetch == this || dispatcher_.get_id() == std::this_thread::get_id())
        return RPC_E_WRONG_THREAD; // from a sink
    StopNow();
    return S_OK;
}

// Runs in steps: refuse new work and empty the lists under the lock, cancel what runs, wait for
// threads and fetches, report the waiting items, and only then release items, sinks and the
// network. Callbacks of transfers use the manager without a reference of their own, so nothing may
// be torn down before the wait is over.
void FetchManager::StopNow() {
    std::vector<FetchItem*> known;
    std::vector<Running> running;
    std::vector<FetchItem*> waiting;
    std::thread dispatcher, pruner;
    std::shared_ptr<net::HttpClient> http;
    {
        std::lock_guard hold(lock_);
        stopping_ = true;
        // The references that items_ held pass to known and are released near the end.
        for (auto& [id, item] : items_)
            known.push_back(item);
        items_.clear();
        byUrl_.clear();
        waiting.assign(queue_.begin(), queue_.end());
        queue_.clear();
        for (const Running& r : running_) {
            // The fetch may end and drop its own reference as soon as the lock is free, so this
            // list needs one too.
            r.item->AddRef();
            running.push_back(r);
        }
        // The threads are moved out to be joined without the lock; the dispatcher needs lock_ to
        // see stopping_, and joining under it would never end.
        dispatcher.swap(dispatcher_);
        pruner.swap(pruner_);
        http = http_;
    }
    wake_.notify_all();
    for (Running& r : running) {
        r.item->Cancel();
        if (r.transfer)
            r.transfer->Cancel();
        r.item->Release();
    }
    // Every connection ends now, whatever its server does; the fetches end failed.
    if (http)
        http->AbortAll();
    for (std::thread* thread : {&dispatcher, &pruner}) {
        if (thread->get_id() == std::this_thread::get_id()) {
            thread->detach(); // the last reference went inside a sink; that thread ends by itself
        } else if (thread->joinable()) {
            thread->join();
        }
    }
    {
        // A fetch whose sink stops us is still running on this thread.
        const size_t own = t_inFetch == this ? 1 : 0;
        std::unique_lock hold(lock_);
        // Fetched removes its entry only after the sinks have returned, so from here on no other
        // thread is inside a sink call for a fetch.
        idle_.wait(hold, [&] { return running_.size() <= own; });
    }
    // Comes before the loop that releases known, which holds the references of these items, and
    // before the sinks are let go.
    for (FetchItem* item : waiting)
        Announce(item, kStateFailed);
    for (FetchItem* item : known) {
        // Without this, a late SetExtraText on an item the caller still holds would wake a manager
        // that is gone.
        item->SetOwner(nullptr);
        item->Release();
    }
    std::vector<std::pair<DWORD, IFetchEvents*>> sinks;
    std::shared_ptr<net::NetService> service;
    {
        std::lock_guard hold(lock_);
        sinks.swap(sinks_);
        http_.reset();
        // The exchange leaves net_ null, so only one call gets the service and stops it.
        service = std::exchange(net_, nullptr);
    }
    for (auto& [cookie, sink] : sinks)
        sink->Release();
    http.reset();
    if (!service)
        return;
    if (t_coreThread) {
        // The core's threads cannot end while this one, one of them, waits for them: another
        // thread stops them, holding the module loaded until it has ended.
        auto* job = new (std::nothrow) StopJob{service, nullptr};
        // Any function address in this module serves to find it. The call adds a module reference,
        // which StopService gives back; if no thread can be made, it is freed here.
        if (job && ::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                                        reinterpret_cast<LPCWSTR>(&RandomHalf), &job->pin)) {
            tk::UniqueHandle thread(::CreateThread(nullptr, 0, StopService, job, 0, nullptr));
            if (thread)
                return;
            ::FreeLibrary(job->pin);
        }
        delete job;
        return; // the service stops with its last reference
    }
    service->Stop();
}

HRESULT FetchManager::FindItem(BSTR url, IFetchItem** item) {
    if (!item)
        return E_POINTER;
    *item = nullptr;
    // The text must equal the submitted URL exactly, and a null url is looked up as the empty
    // string. When nothing is found, the result is S_FALSE with a null item.
    std::wstring key = url ? std::wstring(url, ::SysStringLen(url)) : std::wstring();
    std::lock_guard hold(lock_);
    auto found = byUrl_.find(key);
    if (found == byUrl_.end())
        return S_FALSE;
    *item = found->second;
    (*item)->AddRef();
    return S_OK;
}

// Moves the given items to the front of the queue in the given order; those running, finished or
// unknown are passed over. With the queue A, B, C, D and the identifiers C, A, first A and then C
// goes to the front, giving C, A, B, D.
HRESULT FetchManager::ApplyToItems(const ULONGLONG* ids, ULONG count) {
    if (count == 0)
        return S_OK;
    if (!ids)
        return E_POINTER;
    {
        std::lock_guard hold(lock_);
        // Backwards, so that the first identifier ends up first in the queue.
        for (ULONG i = count; i-- > 0;) {
            auto at = std::find_if(queue_.begin(), queue_.end(),
                                   [&](FetchItem* item) { return item->Id() == ids[i]; });
            if (at == queue_.end())
                continue;
            FetchItem* item = *at;
            queue_.erase(at);
            queue_.push_front(item);
        }
    }
    wake_.notify_all();
    return S_OK;
}

HRESULT FetchManager::ReleaseItems(const ULONGLONG* ids, ULONG count) {
    if (count == 0)
        return S_OK;
    if (!ids)
        return E_POINTER;
    std::vector<std::pair<FetchItem*, bool>> released; // item, still waiting in the queue
    {
        std::lock_guard hold(lock_);
        for (ULONG i = 0; i < count; ++i) {
            auto found = items_.find(ids[i]);
            if (found == items_.end())
                continue;
            FetchItem* item = found->second;
            items_.erase(found);
            auto url = byUrl_.find(item->SubmittedUrl());
            // Several items can share a URL while byUrl_ knows just one, so the entry goes only if
            // it is this item's.
            if (url != byUrl_.end() && url->second == item)
                byUrl_.erase(url);
            auto queued = std::find(queue_.begin(), queue_.end(), item);
            bool waiting = queued != queue_.end();
            if (waiting)
                queue_.erase(queued);
            // The reference from items_ passes to this list and is released after the lock is
            // free. An identifier given twice is not found the second time.
            released.emplace_back(item, waiting);
        }
    }
    for (auto [item, waiting] : released) {
        item->SetOwner(nullptr);
        // The flag is set before the transfer is looked up. Fetch stores the transfer and then
        // reads the flag under the same lock, so either the lookup below finds the transfer or
        // Fetch sees the flag and cancels it.
        item->Cancel(); // a running fetch ends failed and deletes its partial file
        std::shared_ptr<Transfer> transfer;
        {
            std::lock_guard hold(lock_);
            for (const Running& r : running_) {
                if (r.item == item)
                    transfer = r.transfer;
            }
        }
        if (transfer)
            transfer->Cancel();
        // A waiting item has no fetch that could report its end, so it is announced here.
        if (waiting)
            Announce(item, kStateFailed);
        item->Release();
    }
    return S_OK;
}

HRESULT FetchManager::EnumConnectionPoints(IEnumConnectionPoints** points) {
    if (points)
        *points = nullptr;
    return E_NOTIMPL;
}

HRESULT FetchManager::FindConnectionPoint(REFIID iid, IConnectionPoint** point) {
    if (!point)
        return E_POINTER;
    *point = nullptr;
    if (iid != IID_IFetchEvents)
        return CONNECT_E_NOCONNECTION;
    *point = NewEventsPoint(this);
    return *point ? S_OK : E_OUTOFMEMORY;
}

HRESULT FetchManager::Advise(IUnknown* sink, DWORD* cookie) {
    if (!cookie)
        return E_POINTER;
    *cookie = 0;
    if (!sink)
        return E_POINTER;
    IFetchEvents* events = nullptr;
    // The reference QueryInterface adds is the one sinks_ keeps, until Unadvise or StopNow
    // releases it.
    if (FAILED(sink->QueryInterface(IID_IFetchEvents, reinterpret_cast<void**>(&events))) || !events) {
        return CONNECT_E_CANNOTCONNECT;
    }
    std::lock_guard hold(lock_);
    if (stopping_) {
        events->Release();
        return E_UNEXPECTED;
    }
    *cookie = nextCookie_++;
    sinks_.emplace_back(*cookie, events);
    return S_OK;
}

HRESULT FetchManager::Unadvise(DWORD cookie) {
    IFetchEvents* sink = nullptr;
    {
        std::lock_guard hold(lock_);
        auto found =
            std::find_if(sinks_.begin(), sinks_.end(), [&](const auto& s) { return s.first == cookie; });
        if (found == sinks_.end())
            return CONNECT_E_NOCONNECTION;
        sink = found->second;
        sinks_.erase(found);
    }
    // Released outside the lock, as the sink's destructor may call the manager. An announcement
    // that copied the list earlier can still reach the sink after Unadvise has returned.
    sink->Release();
    return S_OK;
}

// Returns S_OK even for an item it cannot take; the caller learns of that through the failed
// state.
HRESULT FetchManager::Enqueue(FetchItem* item) {
    item->SetOwner(this); // before anyone can find the item, so that forgetting it clears this
    bool accepted;
    {
        std::lock_guard hold(lock_);
        accepted = !stopping_;
        if (accepted) {
            // This reference belongs to items_; byUrl_ and queue_ hold plain pointers that are
            // valid only as long as the item is in items_.
            item->AddRef();
            items_.emplace(item->Id(), item);
            byUrl_.emplace(item->SubmittedUrl(),
                           item); // the first item of a URL stays the one FindItem returns
        }
    }
    if (!accepted) {
        item->SetOwner(nullptr);
        Announce(item, kStateFailed);
        return S_OK;
    }
    // Anything but an http or https address fails here, before the network or the disk sees it.
    if (!ParseWebUrl(om::to_u16(item->SubmittedUrl()))) {
        // The item stays in items_, so FindItem still returns it until it is released.
        Announce(item, kStateFailed);
        return S_OK;
    }
    // Announced before a fetch can take the item, so that "queued" never follows "connecting".
    Announce(item, kStateQueued);
    bool queued = false;
    {
        std::lock_guard hold(lock_);
        // The sinks just ran without the lock and may have released the item or stopped the
        // manager; queueing it now would leave a pointer without a reference.
        if (items_.count(item->Id())) {
            queue_.push_back(item);
            queued = true;
        }
    }
    if (!queued) {
        Announce(item, kStateFailed); // released or stopped meanwhile
        return S_OK;
    }
    wake_.notify_one();
    return S_OK;
}

// One item became ready: the dispatcher looks whether it may start.
void FetchManager::Wake() {
    { std::lock_guard hold(lock_); } // the dispatcher between its check and its wait sees the change
    wake_.notify_one();
}

// ChangeState lets one caller through per change, so a state is not announced twice. The sinks are
// copied with a reference each and called without lock_, which lets them call Advise, ReleaseItems
// or FindItem.
void FetchManager::Announce(FetchItem* item, LONG state) {
    if (!item->ChangeState(state))
        return;
    std::vector<IFetchEvents*> copy;
    {
        std::lock_guard hold(lock_);
        for (auto& [cookie, sink] : sinks_) {
            sink->AddRef();
            copy.push_back(sink);
        }
    }
    SinkList sinks(std::move(copy));
    for (IFetchEvents* sink : sinks.sinks())
        sink->OnItemEvent(state, item);
}

// The caller must hold lock_. When nothing can start, soonest is the earliest time at which a
// queued item becomes ready, or max when there is nothing to time. An item still waiting for its
// text does not block ready ones behind it.
FetchItem* FetchManager::TakeReady(std::chrono::steady_clock::time_point& soonest) {
    soonest = std::chrono::steady_clock::time_point::max();
    if (stopping_ || running_.size() >= kFetches)
        return nullptr;
    auto now = std::chrono::steady_clock::now();
    for (auto at = queue_.begin(); at != queue_.end(); ++at) {
        FetchItem* item = *at;
        if (item->ReadyToStart(now)) {
            queue_.erase(at);
            // A second reference for running_, so ReleaseItems may drop the first during the
            // fetch. The transfer stays null until Fetch has started it.
            item->AddRef();
            running_.push_back({item, nullptr});
            return item;
        }
        soonest = std::min(soonest, item->ReadyAt());
    }
    return nullptr;
}

void FetchManager::DispatchLoop() {
    std::unique_lock hold(lock_);
    while (!stopping_) {
        auto soonest = std::chrono::steady_clock::time_point::max();
        if (FetchItem* item = TakeReady(soonest)) {
            // Fetch takes lock_ itself and calls sinks, so it must run unlocked. The loop then
            // looks at stopping_ again.
            hold.unlock();
            Fetch(item);
            hold.lock();
        } else if (soonest == std::chrono::steady_clock::time_point::max() || running_.size() >= kFetches) {
            // No deadline is needed: a new item, an arriving text, the end of a fetch or a stop
            // changes the situation, and each leads to a new look at the queue.
            wake_.wait(hold);
        } else {
            // Sleeps until the earliest item has waited long enough, or until Wake reports its
            // text sooner.
            wake_.wait_until(hold, soonest);
        }
    }
}

// Runs after a fetch has ended and fills free places from that thread. It loops because several
// places may be free, and because Fetch can end an item at once, which frees its place again.
void FetchManager::StartReady() {
    for (;;) {
        FetchItem* item;
        bool later;
        {
            std::lock_guard hold(lock_);
            auto soonest = std::chrono::steady_clock::time_point::max();
            item = TakeReady(soonest);
            later = !item && soonest != std::chrono::steady_clock::time_point::max();
        }
        if (later)
            wake_.notify_one(); // a place is free for an item still waiting for its page: the dispatcher
                                // times it
        if (!item)
            return;
        Fetch(item);
    }
}

// The item is in running_ with a reference; Fetched ends it.
void FetchManager::Fetch(FetchItem* item) {
    FetchItem::Job job = item->TakeJob();
    auto url = ParseWebUrl(om::to_u16(job.url));
    std::shared_ptr<net::HttpClient> http;
    {
        std::lock_guard hold(lock_);
        // The copy keeps the client alive through this call even if StopNow resets http_
        // meanwhile.
        http = http_;
    }
    if (!url || item->Cancelled() || cacheFolder_.empty() || !http) {
        Fetched(item, TransferResult{});
        return;
    }
    {
        // While this is set, a sink that calls Stop gets RPC_E_WRONG_THREAD instead of waiting for
        // its own fetch.
        Scoped<FetchManager*> inFetch(t_inFetch, this);
        Announce(item, kStateConnecting);
    }
    TransferJob transfer{std::move(*url), std::move(job.page), std::move(job.cookieFolder),
                         job.mode,        cacheFolder_,        CacheFileBase(item->Id())};
    // The manager outlives its fetches (StopNow waits for them), so they hold no reference.
    auto receiving = [this, item] {
        // Marks the thread as one of the network core's, so that StopNow, if it runs here, leaves
        // stopping the service to another thread.
        Scoped<bool> core(t_coreThread, true);
        Scoped<FetchManager*> inFetch(t_inFetch, this);
        Announce(item, kStateReceiving);
    };
    auto done = [this, item](const TransferResult& result) {
        Scoped<bool> core(t_coreThread, true);
        AddRef(); // a sink's last Release ends the manager after this fetch, not inside it
        // Fetched has to come first, because it frees the place in running_ that StartReady fills.
        Fetched(item, result);
        StartReady();
        Release();
    };
    auto running = Transfer::Start(http, std::move(transfer), cookies_, receiving, done);
    bool cancel = false;
    {
        std::lock_guard hold(lock_);
        // If the transfer has already ended, Fetched has removed the entry; then nothing is stored
        // and there is nothing to cancel.
        for (Running& r : running_) {
            if (r.item == item) {
                r.transfer = running;
                cancel = item->Cancelled();
            }
        }
    }
    if (cancel)
        running->Cancel(); // released or stopped before the transfer could be found
}

void FetchManager::Fetched(FetchItem* item, const TransferResult& result) {
    {
        Scoped<FetchManager*> inFetch(t_inFetch, this);
        // A file completed just as the item was cancelled is deleted below, and the item ends
        // failed.
        if (result.ok && !item->Cancelled()) {
            // Set before the announcement, so a sink can read the folder and file name from inside
            // the event.
            item->SetResult(cacheFolder_, result.name);
            Announce(item, kStateFinished);
        } else {
            if (result.ok)
                ::DeleteFileW((cacheFolder_ + result.name).c_str());
            item->SetResult(cacheFolder_, std::wstring());
            Announce(item, kStateFailed);
        }
    }
    {
        std::lock_guard hold(lock_);
        // The entry must exist, as erasing the end iterator is undefined: TakeReady adds one for
        // each Fetch, and only this line removes it. It goes after the announcement, so StopNow
        // waits for the sinks too.
        running_.erase(
            std::find_if(running_.begin(), running_.end(), [&](const Running& r) { return r.item == item; }));
    }
    idle_.notify_all();
    // Gives back the reference TakeReady added; the item may be destroyed here.
    item->Release();
}

FetchEntry::FetchEntry() : manager_(new FetchManager()) {
    ObjectCreated();
}

FetchEntry::~FetchEntry() {
    // The manager lives on if a caller still holds it from GetManager; otherwise it stops and is
    // destroyed here.
    manager_->Release();
    ObjectDestroyed();
}

HRESULT FetchEntry::QueryInterface(REFIID iid, void** out) {
    if (!out)
        return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IFetchEntry) {
        *out = static_cast<IFetchEntry*>(this);
        AddRef();
        return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
}

ULONG FetchEntry::AddRef() {
    return ++refs_;
}

ULONG FetchEntry::Release() {
    ULONG left = --refs_;
    if (left == 0)
        delete this;
    return left;
}

// Every call returns the same manager, with a new reference for the caller.
HRESULT FetchEntry::GetManager(IFetchManager** manager) {
    if (!manager)
        return E_POINTER;
    *manager = manager_;
    manager_->AddRef();
    return S_OK;
}

} // namespace tessary
