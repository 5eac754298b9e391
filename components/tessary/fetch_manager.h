// The fetch manager: a queue of submitted items, fetched kFetches at a time through the network
// core into the cache folder, and the connection point through which IFetchEvents sinks hear of
// every state change. A fetch runs on the core's completion threads (no thread waits for it); the
// end of one starts the next ready item there, and one dispatcher thread starts items that became
// ready otherwise (submitted, told their page, or done waiting for it). Reference counted; Stop
// (or the last Release) cancels unfinished work and waits for it, so no thread of ours outlives
// the manager.
//
// Lock order: an item's lock may be held while taking the manager's lock, never the reverse; no
// lock is held while a sink is called.
#pragma once

#include <windows.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "components/net/include/http_client.h"
#include "components/tessary/cookie_folder_win.h"
#include "components/tessary/http_transfer_win.h"
#include "components/tessary/include/fetch_interfaces.h"

namespace tessary {

class FetchItem;

// QueryInterface with this IID hands out the manager object itself (with a reference), so that
// an item can tell our managers from foreign ones.
inline constexpr IID IID_FetchManagerSelf = {
    0x99FC061C, 0x0E34, 0x4C6D, {0xAD, 0x9E, 0xED, 0xB8, 0x0A, 0xF9, 0x81, 0xCD}};

class FetchManager final : public IFetchManager, public IFetchBatch, public IConnectionPointContainer {
  public:
    // Fetches at the same time (each on a connection of its own).
    static constexpr size_t kFetches = 6;

    FetchManager();

    // IUnknown
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    // IFetchManager
    HRESULT STDMETHODCALLTYPE CreateItem(IFetchItem** item) override;
    HRESULT STDMETHODCALLTYPE Start() override;
    HRESULT STDMETHODCALLTYPE Stop(LONG reserved) override;
    HRESULT STDMETHODCALLTYPE FindItem(BSTR url, IFetchItem** item) override;
    // IFetchBatch
    HRESULT STDMETHODCALLTYPE ApplyToItems(const ULONGLONG* ids, ULONG count) override;
    HRESULT STDMETHODCALLTYPE ReleaseItems(const ULONGLONG* ids, ULONG count) override;
    // IConnectionPointContainer
    HRESULT STDMETHODCALLTYPE EnumConnectionPoints(IEnumConnectionPoints** points) override;
    HRESULT STDMETHODCALLTYPE FindConnectionPoint(REFIID iid, IConnectionPoint** point) override;

    // From items and the connection point.
    HRESULT Enqueue(FetchItem* item);
    void Wake();
    HRESULT Advise(IUnknown* sink, DWORD* cookie);
    HRESULT Unadvise(DWORD cookie);

  private:
    ~FetchManager();

    struct Running {
        FetchItem* item; // with a reference
        std::shared_ptr<Transfer> transfer;
    };

    void Announce(FetchItem* item, LONG state); // state change, then every sink hears of it
    void DispatchLoop();
    // Under lock_: the next item that may start (moved to running_, with a reference), or null;
    // soonest: when a waiting item becomes ready.
    FetchItem* TakeReady(std::chrono::steady_clock::time_point& soonest);
    void StartReady(); // starts what the free places allow, on this thread
    void Fetch(FetchItem* item);
    void Fetched(FetchItem* item, const TransferResult& result);
    void StopNow();

    std::atomic<ULONG> refs_{1};
    const uint32_t idHigh_; // random per manager: file names stay unique across processes
    std::atomic<uint32_t> idLow_{0};

    std::mutex lock_;
    std::condition_variable wake_;
    bool started_ = false;
    bool stopping_ = false;
    std::deque<FetchItem*> queue_;                       // borrowed from items_
    std::unordered_map<uint64_t, FetchItem*> items_;     // one reference each
    std::unordered_map<std::wstring, FetchItem*> byUrl_; // borrowed from items_
    std::vector<Running> running_;
    std::condition_variable idle_; // running_ became empty
    std::vector<std::pair<DWORD, IFetchEvents*>> sinks_;
    DWORD nextCookie_ = 1;
    std::thread dispatcher_;
    std::thread pruner_;

    // Set in Start before anything is fetched, cleared after every fetch ended.
    std::shared_ptr<net::NetService> net_; // the manager's connections, on two completion threads
    std::shared_ptr<net::HttpClient> http_;
    std::wstring cacheRoot_;   // the component's cache, ends with '\'
    std::wstring cacheFolder_; // this manager's folder in it, ends with '\'
    CookieFolders cookies_;
};

// The entry object of the component's class: it owns one manager.
class FetchEntry final : public IFetchEntry {
  public:
    FetchEntry();
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    HRESULT STDMETHODCALLTYPE GetManager(IFetchManager** manager) override;

  private:
    ~FetchEntry();
    std::atomic<ULONG> refs_{1};
    FetchManager* manager_;
};

} // namespace tessary
