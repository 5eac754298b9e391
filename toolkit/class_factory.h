// The class factory of our in-process COM servers, and the module count that DllCanUnloadNow
// answers from. Header only: each DLL (or program) that includes it has a count of its own.
//
// Lock rules, the same in every server:
// - every object the module hands out holds one module lock for its life (a ModuleRef member);
// - every outside reference to a class object holds one (the factory's AddRef and Release);
// - IClassFactory::LockServer(TRUE) takes one and LockServer(FALSE) gives it back.
// The module may unload only when the count is zero.
//
// ClassFactory<T> makes objects of T: default-constructible, born with one reference, answering
// the caller's interface in its QueryInterface. No exception leaves the factory: bad_alloc becomes
// E_OUTOFMEMORY, anything else E_UNEXPECTED.
#pragma once
#include <windows.h>
#include <unknwn.h>

#include <atomic>
#include <new>

namespace tk {

class ComModule {
  public:
    static void Lock() noexcept { count_.fetch_add(1); }
    static void Unlock() noexcept { count_.fetch_sub(1); }
    static LONG Count() noexcept { return count_.load(); }
    // The answer of DllCanUnloadNow.
    static HRESULT CanUnloadNow() noexcept { return count_.load() == 0 ? S_OK : S_FALSE; }

  private:
    static inline std::atomic<LONG> count_{0};
};

// One module lock for as long as it lives; a copy takes one more.
class ModuleRef {
  public:
    ModuleRef() noexcept { ComModule::Lock(); }
    ModuleRef(const ModuleRef&) noexcept { ComModule::Lock(); }
    ModuleRef& operator=(const ModuleRef&) noexcept { return *this; }
    ~ModuleRef() { ComModule::Unlock(); }
};

// Static: one per class for the life of the module; references only count module locks.
template <class T> class ClassFactory final : public IClassFactory {
  public:
    static ClassFactory& Instance() noexcept {
        static ClassFactory factory;
        return factory;
    }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) noexcept override {
        if (!out)
            return E_POINTER;
        if (!IsEqualIID(iid, IID_IUnknown) && !IsEqualIID(iid, IID_IClassFactory)) {
            *out = nullptr;
            return E_NOINTERFACE;
        }
        *out = static_cast<IClassFactory*>(this);
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() noexcept override {
        ComModule::Lock();
        return 2;
    }
    ULONG STDMETHODCALLTYPE Release() noexcept override {
        ComModule::Unlock();
        return 1;
    }
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** out) noexcept override {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        if (outer)
            return CLASS_E_NOAGGREGATION;
        try {
            T* object = new (std::nothrow) T();
            if (!object)
                return E_OUTOFMEMORY;
            const HRESULT hr = object->QueryInterface(iid, out);
            object->Release();
            return hr;
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        } catch (...) {
            return E_UNEXPECTED;
        }
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) noexcept override {
        if (lock)
            ComModule::Lock();
        else
            ComModule::Unlock();
        return S_OK;
    }

  private:
    ClassFactory() noexcept = default;
};

// DllGetClassObject of a server whose one class is `served`, made by T.
template <class T> HRESULT GetClassObject(REFCLSID wanted, REFCLSID served, REFIID iid, void** out) noexcept {
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!IsEqualCLSID(wanted, served))
        return CLASS_E_CLASSNOTAVAILABLE;
    return ClassFactory<T>::Instance().QueryInterface(iid, out);
}

} // namespace tk
