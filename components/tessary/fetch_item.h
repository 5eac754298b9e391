// One fetch item. The caller prepares it, submits it to a manager, and the manager fetches it.
// Reference counted; the manager keeps one reference while it knows the item, and one more while
// it fetches it. All members are safe to call from any thread.
#pragma once

#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

#include "components/tessary/include/fetch_interfaces.h"

namespace tessary {

class FetchManager;

class FetchItem final : public IFetchItem, public IFetchItemState {
  public:
    explicit FetchItem(uint64_t id);

    // IUnknown
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    // IFetchItem
    HRESULT STDMETHODCALLTYPE SetUrl(BSTR url) override;
    HRESULT STDMETHODCALLTYPE GetUrl(BSTR* url) override;
    HRESULT STDMETHODCALLTYPE SetMode(LONG mode) override;
    HRESULT STDMETHODCALLTYPE SetCookieFolder(BSTR folder) override;
    HRESULT STDMETHODCALLTYPE GetSaveFolder(BSTR* folder) override;
    HRESULT STDMETHODCALLTYPE GetFileName(BSTR* name) override;
    HRESULT STDMETHODCALLTYPE Submit(IFetchManager* manager) override;
    HRESULT STDMETHODCALLTYPE GetId(ULONGLONG* id) override;
    HRESULT STDMETHODCALLTYPE SetNoExtraText(LONG value) override;
    HRESULT STDMETHODCALLTYPE SetExtraText(BSTR text) override;
    // IFetchItemState
    HRESULT STDMETHODCALLTYPE GetState(LONG* state) override;

    // What a fetch needs, copied under the lock.
    struct Job {
        std::wstring url;
        std::wstring cookieFolder;
        std::wstring page; // the extra text; empty when there is none
        LONG mode = kModeAny;
    };
    Job TakeJob();

    uint64_t Id() const { return id_; }
    std::wstring Url();
    // The URL as it was when submitted; fixed from then on, so it is read without the lock.
    const std::wstring& SubmittedUrl() const { return submittedUrl_; }
    LONG State();
    // Moves to a new state; false (and nothing changes) when the state is final already or the
    // same, so that each change is announced exactly once.
    bool ChangeState(LONG state);
    void SetResult(const std::wstring& folder, const std::wstring& name);
    void SetOwner(FetchManager* owner); // null: the manager forgets the item

    // Until the extra text is known the item waits in the queue, at most kExtraTextWait.
    static constexpr std::chrono::milliseconds kExtraTextWait{200};
    bool ReadyToStart(std::chrono::steady_clock::time_point now) const;
    std::chrono::steady_clock::time_point ReadyAt() const { return submitted_ + kExtraTextWait; }

    // Cancellation is a flag the fetch checks at each step; the manager also aborts the item's
    // running transfer, so its connection ends at once.
    void Cancel() { cancelled_ = true; }
    bool Cancelled() const { return cancelled_.load(); }

  private:
    ~FetchItem();

    const uint64_t id_;
    std::atomic<ULONG> refs_{1};
    std::atomic<bool> cancelled_{false};
    std::atomic<bool> extraKnown_{false};
    std::chrono::steady_clock::time_point submitted_{};
    std::wstring submittedUrl_;

    std::mutex lock_;
    std::wstring url_;
    std::wstring cookieFolder_;
    std::wstring page_;
    std::wstring saveFolder_;
    std::wstring fileName_;
    LONG mode_ = kModeAny;
    LONG state_ = kStateNew;
    bool sealed_ = false;
    FetchManager* owner_ = nullptr;
};

} // namespace tessary
