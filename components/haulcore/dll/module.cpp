// The in-process server: DllMain, the class factory of the engine class and the unload count.
#include <windows.h>

#include <new>

#include "components/haulcore/dll/engine.h"

namespace haul {

HMODULE g_module = nullptr;
namespace {
LONG g_locks = 0; // live objects and factory locks
}

void ModuleLock() {
    InterlockedIncrement(&g_locks);
}
void ModuleUnlock() {
    InterlockedDecrement(&g_locks);
}

namespace {

class ClassFactory final : public IClassFactory {
  public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (!out)
            return E_POINTER;
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IClassFactory)) {
            *out = static_cast<IClassFactory*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    // The factory is static: it lives as long as the module.
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** out) override try {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        if (outer)
            return CLASS_E_NOAGGREGATION;
        return CreateEngine(iid, out);
    } catch (...) {
        return E_FAIL;
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override try {
        lock ? ModuleLock() : ModuleUnlock();
        return S_OK;
    } catch (...) {
        return E_FAIL;
    }
};

ClassFactory g_factory;

} // namespace
} // namespace haul

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        haul::g_module = instance;
        DisableThreadLibraryCalls(instance);
    }
    return TRUE;
}

extern "C" HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID clsid, REFIID iid, void** out) {
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!IsEqualCLSID(clsid, CLSID_HaulcoreEngine))
        return CLASS_E_CLASSNOTAVAILABLE;
    return haul::g_factory.QueryInterface(iid, out);
}

extern "C" HRESULT STDAPICALLTYPE DllCanUnloadNow() {
    return haul::g_locks == 0 ? S_OK : S_FALSE;
}
