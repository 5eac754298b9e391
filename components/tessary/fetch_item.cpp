/*
 * Holds what a caller asks for and what the fetch gives back, behind one lock shared by the COM
 * setters and the manager's calls. Submit seals the URL, mode and cookie folder and hands the item
 * to the manager, which copies the inputs with TakeJob, moves the state with ChangeState and
 * stores the file with SetResult. The extra text may still arrive after Submit, and its arrival
 * wakes the manager.
 */
#include "components/tessary/fetch_item.h"

#include <new>

#include "components/tessary/fetch_manager.h"
#include "components/tessary/module.h"

namespace tessary {
namespace {

// The caller owns the returned string and frees it with SysFreeString. An empty text gives an
// allocated empty string, so null always means out of memory.
HRESULT ReturnText(const std::wstring& text, BSTR* out) {
    if (!out)
        return E_POINTER;
    *out = ::SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    return *out ? S_OK : E_OUTOFMEMORY;
}

// A null BSTR is a valid empty string. Taking the length from SysStringLen keeps embedded null
// characters.
std::wstring FromBstr(BSTR text) {
    return text ? std::wstring(text, ::SysStringLen(text)) : std::wstring();
}

} // namespace

FetchItem::FetchItem(uint64_t id) : id_(id) {
    ObjectCreated();
}

FetchItem::~FetchItem() {
    ObjectDestroyed();
}

HRESULT FetchItem::QueryInterface(REFIID iid, void** out) {
    if (!out)
        return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IFetchItem) {
        *out = static_cast<IFetchItem*>(this);
    } else if (iid == IID_IFetchItemState) {
        *out = static_cast<IFetchItemState*>(this);
    } else {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
}

ULONG FetchItem::AddRef() {
    return ++refs_;
}

ULONG FetchItem::Release() {
    ULONG left = --refs_;
    if (left == 0)
        delete this;
    return left;
}

HRESULT FetchItem::SetUrl(BSTR url) {
    std::lock_guard hold(lock_);
    if (sealed_)
        return E_UNEXPECTED;
    url_ = FromBstr(url);
    return S_OK;
}

HRESULT FetchItem::GetUrl(BSTR* url) {
    std::lock_guard hold(lock_);
    return ReturnText(url_, url);
}

HRESULT FetchItem::SetMode(LONG mode) {
    if (mode != kModeAny && mode != kModeImage)
        return E_INVALIDARG;
    std::lock_guard hold(lock_);
    if (sealed_)
        return E_UNEXPECTED;
    mode_ = mode;
    return S_OK;
}

HRESULT FetchItem::SetCookieFolder(BSTR folder) {
    std::lock_guard hold(lock_);
    if (sealed_)
        return E_UNEXPECTED;
    cookieFolder_ = FromBstr(folder);
    return S_OK;
}

HRESULT FetchItem::GetSaveFolder(BSTR* folder) {
    std::lock_guard hold(lock_);
    return ReturnText(saveFolder_, folder);
}

HRESULT FetchItem::GetFileName(BSTR* name) {
    std::lock_guard hold(lock_);
    return ReturnText(fileName_, name);
}

HRESULT FetchItem::Submit(IFetchManager* manager) {
    if (!manager)
        return E_POINTER;
    FetchManager* ours = nullptr;
    // The private identifier yields the FetchManager object itself, with a reference that every
    // path below must release.
    if (FAILED(manager->QueryInterface(IID_FetchManagerSelf, reinterpret_cast<void**>(&ours))) || !ours) {
        return E_INVALIDARG; // only our own managers can run our items
    }
    {
        std::lock_guard hold(lock_);
        if (sealed_) {
            ours->Release();
            return E_UNEXPECTED;
        }
        // Sealing under the lock also makes a second Submit fail, so an item is queued at most
        // once.
        sealed_ = true; // URL, mode and cookie folder are fixed from here on
        submitted_ = std::chrono::steady_clock::now();
        submittedUrl_ = url_;
    }
    // Called without lock_, because Enqueue comes back through SetOwner and ChangeState, which
    // take it; the mutex is not recursive.
    HRESULT hr = ours->Enqueue(this);
    ours->Release();
    return hr;
}

HRESULT FetchItem::GetId(ULONGLONG* id) {
    if (!id)
        return E_POINTER;
    *id = id_;
    return S_OK;
}

HRESULT FetchItem::SetNoExtraText(LONG) {
    std::lock_guard hold(lock_);
    page_.clear();
    extraKnown_ = true;
    // Wake takes the manager's lock while this item's lock is held. The manager must therefore
    // never take an item's lock under its own. Holding lock_ here also keeps owner_ alive, since a
    // stopping manager first has to clear it through SetOwner.
    if (owner_)
        owner_->Wake();
    return S_OK;
}

HRESULT FetchItem::SetExtraText(BSTR text) {
    std::lock_guard hold(lock_);
    page_ = FromBstr(text); // read only when the fetch starts
    extraKnown_ = true;
    if (owner_)
        owner_->Wake();
    return S_OK;
}

HRESULT FetchItem::GetState(LONG* state) {
    if (!state)
        return E_POINTER;
    std::lock_guard hold(lock_);
    *state = state_;
    return S_OK;
}

FetchItem::Job FetchItem::TakeJob() {
    std::lock_guard hold(lock_);
    return Job{url_, cookieFolder_, page_, mode_};
}

std::wstring FetchItem::Url() {
    std::lock_guard hold(lock_);
    return url_;
}

LONG FetchItem::State() {
    std::lock_guard hold(lock_);
    return state_;
}

bool FetchItem::ChangeState(LONG state) {
    std::lock_guard hold(lock_);
    // Finished and failed are final, so when a cancel and a normal end compete, the first to get
    // here decides.
    if (state_ == state || state_ == kStateFinished || state_ == kStateFailed)
        return false;
    state_ = state;
    return true;
}

void FetchItem::SetResult(const std::wstring& folder, const std::wstring& name) {
    std::lock_guard hold(lock_);
    saveFolder_ = folder;
    fileName_ = name;
}

void FetchItem::SetOwner(FetchManager* owner) {
    std::lock_guard hold(lock_);
    owner_ = owner;
}

// Takes no lock, as the manager calls it under its own. An item submitted at 0 ms without extra
// text becomes ready at 200 ms; submitted_ is set before the item is queued and does not change
// afterwards.
bool FetchItem::ReadyToStart(std::chrono::steady_clock::time_point now) const {
    return extraKnown_.load() || now >= ReadyAt();
}

} // namespace tessary
