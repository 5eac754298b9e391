// A minimal in-process COM server: one class, one interface, the toolkit's class factory and count.
#include <windows.h>

#include <atomic>

#include "common/folders.h"
#include "test_com.h"
#include "toolkit/class_factory.h"

namespace {

// A COM object that answers 42 is served through the standard DLL exports, with the toolkit
// supplying the factory and the module count. A client gets the factory from DllGetClassObject,
// creates the object there and releases it through its own reference count. TestModulePath stands
// apart and reports where the common library believes it is loaded.
class AnswerObject final : public ITestAnswer {
  public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (!out)
            return E_POINTER;
        if (iid == IID_IUnknown || iid == kIidTestAnswer) {
            *out = static_cast<ITestAnswer*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override {
        // The new count is kept in a local because refs_ is gone once the object deletes itself.
        const ULONG n = --refs_;
        if (n == 0)
            delete this;
        return n;
    }
    HRESULT STDMETHODCALLTYPE Answer(LONG* value) override {
        if (!value)
            return E_POINTER;
        *value = 42;
        return S_OK;
    }

  private:
    // Lives as long as the object and keeps the server counted as in use meanwhile.
    tk::ModuleRef module_;
    // Starts at 1, so the creator owns a reference without calling AddRef.
    std::atomic<ULONG> refs_{1};
};

} // namespace

extern "C" HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID clsid, REFIID iid, void** out) {
    return tk::GetClassObject<AnswerObject>(clsid, kClsidTestAnswer, iid, out);
}

extern "C" HRESULT STDAPICALLTYPE DllCanUnloadNow() {
    return tk::ComModule::CanUnloadNow();
}

extern "C" DWORD WINAPI TestModulePath(wchar_t* buffer, DWORD size) {
    const std::wstring path = om::get_module_path();
    // Equality fails too, as the terminator needs a place: 259 characters fit a buffer of 260, 260
    // do not.
    if (path.size() >= size)
        return 0;
    path.copy(buffer, path.size());
    buffer[path.size()] = L'\0';
    return static_cast<DWORD>(path.size());
}
