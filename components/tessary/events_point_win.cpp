/*
 * Gives COM clients a connection point object for IFetchEvents that keeps no sinks itself. Advise
 * and Unadvise go straight to the manager, so a sink attached through one of these objects stays
 * attached after the object is gone and can be detached through another one of the same manager.
 */
#include "components/tessary/events_point_win.h"

#include <atomic>
#include <new>

#include "components/tessary/fetch_manager.h"
#include "components/tessary/module.h"

namespace tessary {
namespace {

class EventsPoint final : public IConnectionPoint {
  public:
    // The reference taken here keeps manager_ valid for every later call, until the destructor
    // returns it.
    explicit EventsPoint(FetchManager* manager) : manager_(manager) {
        manager_->AddRef();
        ObjectCreated();
    }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (!out)
            return E_POINTER;
        if (iid == IID_IUnknown || iid == IID_IConnectionPoint) {
            *out = static_cast<IConnectionPoint*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override {
        ULONG left = --refs_;
        if (left == 0)
            delete this;
        return left;
    }
    HRESULT STDMETHODCALLTYPE GetConnectionInterface(IID* iid) override {
        if (!iid)
            return E_POINTER;
        *iid = IID_IFetchEvents;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetConnectionPointContainer(IConnectionPointContainer** container) override {
        if (!container)
            return E_POINTER;
        // The manager is the container; its QueryInterface adds the reference the caller has to
        // release.
        return manager_->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(container));
    }
    HRESULT STDMETHODCALLTYPE Advise(IUnknown* sink, DWORD* cookie) override {
        return manager_->Advise(sink, cookie);
    }
    HRESULT STDMETHODCALLTYPE Unadvise(DWORD cookie) override { return manager_->Unadvise(cookie); }
    HRESULT STDMETHODCALLTYPE EnumConnections(IEnumConnections** connections) override {
        if (connections)
            *connections = nullptr;
        return E_NOTIMPL;
    }

  private:
    // Private, so that only Release can end the object. Releasing the manager may destroy it, if
    // this was its last reference.
    ~EventsPoint() {
        manager_->Release();
        ObjectDestroyed();
    }
    // Starts at one: the creator owns that reference without calling AddRef.
    std::atomic<ULONG> refs_{1};
    FetchManager* manager_;
};

} // namespace

IConnectionPoint* NewEventsPoint(FetchManager* manager) {
    return new (std::nothrow) EventsPoint(manager);
}

} // namespace tessary
