// Entry points of the in-process server. There is no registration: callers load the DLL by path
// and ask DllGetClassObject for the one class.
#include <windows.h>

#include <atomic>
#include <new>

#include "components/tessary/fetch_manager.h"
#include "components/tessary/module.h"

namespace tessary {
namespace {

std::atomic<long> g_objects{0};
std::atomic<long> g_locks{0};

class EntryFactory final : public IClassFactory {
  public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (!out)
            return E_POINTER;
        if (iid == IID_IUnknown || iid == IID_IClassFactory) {
            *out = static_cast<IClassFactory*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    // A static object: references only keep the DLL loaded.
    ULONG STDMETHODCALLTYPE AddRef() override {
        ++g_locks;
        return 2;
    }
    ULONG STDMETHODCALLTYPE Release() override {
        --g_locks;
        return 1;
    }
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        if (outer)
            return CLASS_E_NOAGGREGATION;
        FetchEntry* entry = new (std::nothrow) FetchEntry();
        if (!entry)
            return E_OUTOFMEMORY;
        HRESULT hr = entry->QueryInterface(iid, out);
        entry->Release();
        return hr;
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override {
        if (lock) {
            ++g_locks;
        } else {
            --g_locks;
        }
        return S_OK;
    }
};

EntryFactory g_factory;

} // namespace

void ObjectCreated() {
    ++g_objects;
}
void ObjectDestroyed() {
    --g_objects;
}

} // namespace tessary

extern "C" {

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH)
        ::DisableThreadLibraryCalls(instance);
    return TRUE;
}

HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID clsid, REFIID iid, void** out) {
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (clsid != tessary::kClsidFetchEntry)
        return CLASS_E_CLASSNOTAVAILABLE;
    try {
        return tessary::g_factory.QueryInterface(iid, out);
    } catch (...) {
        return E_UNEXPECTED;
    }
}

HRESULT STDAPICALLTYPE DllCanUnloadNow() {
    return tessary::g_objects == 0 && tessary::g_locks == 0 ? S_OK : S_FALSE;
}

} // extern "C"
