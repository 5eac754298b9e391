// An in-process ITask whose figures a test sets directly.
#pragma once

#include <windows.h>

#include <string>

#include "components/haulcore/include/engine_interfaces.h"

// Hands out whatever its public fields hold through the ITask getters, so a test changes a field
// and the next reader of the interface sees the new figure. The setters write back into the same
// fields, while Restart and the reserved slots answer E_NOTIMPL. Lifetime is by reference count
// alone: an object starts with one reference, owned by whoever called Make, and the last Release
// deletes it.
class FakeTask final : public ITask {
  public:
    LONG kind = engine::kKindWeb, state = engine::kStatePaused, running = 0, openWhenDone = 0;
    LONGLONG id = 1, total = 0, done = 0, speed = 0;
    std::wstring folder = L"C:\\", name = L"file.bin";

    static FakeTask* Make() { return new FakeTask; }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        // ITask is reached by pointer, not by query: any id but IUnknown fails, with the result
        // already set to null.
        if (iid != IID_IUnknown)
            return E_NOINTERFACE;
        *out = static_cast<IUnknown*>(this);
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override {
        // The count is copied first because refs_ is gone once the object has deleted itself.
        const ULONG left = --refs_;
        if (left == 0)
            delete this;
        return left;
    }
    // The comma operator stores the value, then yields S_OK as the result.
    HRESULT STDMETHODCALLTYPE GetKind(LONG* v) override { return *v = kind, S_OK; }
    HRESULT STDMETHODCALLTYPE GetId(LONGLONG* v) override { return *v = id, S_OK; }
    HRESULT STDMETHODCALLTYPE GetState(LONG* v) override { return *v = state, S_OK; }
    HRESULT STDMETHODCALLTYPE GetTotalSize(LONGLONG* v) override { return *v = total, S_OK; }
    HRESULT STDMETHODCALLTYPE GetDoneSize(LONGLONG* v) override { return *v = done, S_OK; }
    HRESULT STDMETHODCALLTYPE GetSpeed(LONGLONG* v) override { return *v = speed, S_OK; }
    HRESULT STDMETHODCALLTYPE IsRunning(LONG* v) override { return *v = running, S_OK; }
    // Null turns into an empty string, as a std::wstring may not be assigned a null pointer.
    HRESULT STDMETHODCALLTYPE SetSavePath(LPCWSTR v) override { return folder = v ? v : L"", S_OK; }
    // The caller owns the returned string and frees it with SysFreeString.
    HRESULT STDMETHODCALLTYPE GetSavePath(BSTR* v) override {
        return *v = ::SysAllocString(folder.c_str()), S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetFileName(LPCWSTR v) override { return name = v ? v : L"", S_OK; }
    HRESULT STDMETHODCALLTYPE GetFileName(BSTR* v) override {
        return *v = ::SysAllocString(name.c_str()), S_OK;
    }
    HRESULT STDMETHODCALLTYPE Restart() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetOpenWhenDone(LONG v) override { return openWhenDone = v, S_OK; }
    HRESULT STDMETHODCALLTYPE GetOpenWhenDone(LONG* v) override { return *v = openWhenDone, S_OK; }
#define PD_FAKE_RESERVED(n)                                                                                  \
    HRESULT STDMETHODCALLTYPE Reserved##n() override {                                                       \
        return E_NOTIMPL;                                                                                    \
    }
    PD_FAKE_RESERVED(5)
    PD_FAKE_RESERVED(10)
    PD_FAKE_RESERVED(16)
    PD_FAKE_RESERVED(17)
    PD_FAKE_RESERVED(18)
    PD_FAKE_RESERVED(19)
    PD_FAKE_RESERVED(20)
    PD_FAKE_RESERVED(21)
    PD_FAKE_RESERVED(22)
    PD_FAKE_RESERVED(23)
    PD_FAKE_RESERVED(24)
    PD_FAKE_RESERVED(25)
    PD_FAKE_RESERVED(26)
    PD_FAKE_RESERVED(27)
#undef PD_FAKE_RESERVED

    ULONG refs() const {
        return refs_;
    }

  private:
    // Private with the destructor, so that no instance can live on the stack, where Release would
    // delete it.
    FakeTask() = default;
    ~FakeTask() = default;
    ULONG refs_ = 1;
};
