// Scoped COM references, BSTRs, VARIANTs and the COM/OLE initialisation guards.
#pragma once
#include <windows.h>
#include <oaidl.h>
#include <ole2.h>

#include <string>
#include <string_view>
#include <utility>

namespace tk {

// One reference to a COM object. Move-only: copies are explicit (Copy()).
template <class T> class ComPtr {
  public:
    ComPtr() noexcept = default;
    ComPtr(std::nullptr_t) noexcept {}
    // Takes one new reference (AddRef).
    explicit ComPtr(T* p) noexcept : p_(p) {
        if (p_)
            p_->AddRef();
    }
    ~ComPtr() { reset(); }
    ComPtr(ComPtr&& other) noexcept : p_(other.Detach()) {}
    ComPtr& operator=(ComPtr&& other) noexcept {
        if (this != &other)
            Attach(other.Detach());
        return *this;
    }
    ComPtr(const ComPtr&) = delete;
    ComPtr& operator=(const ComPtr&) = delete;

    ComPtr Copy() const noexcept { return ComPtr(p_); }
    T* get() const noexcept { return p_; }
    T* operator->() const noexcept { return p_; }
    explicit operator bool() const noexcept { return p_ != nullptr; }
    void reset() noexcept {
        if (T* old = std::exchange(p_, nullptr))
            old->Release();
    }
    // Takes over a reference the caller already owns.
    void Attach(T* p) noexcept {
        T* old = std::exchange(p_, p);
        if (old)
            old->Release();
    }
    [[nodiscard]] T* Detach() noexcept { return std::exchange(p_, nullptr); }
    // Out parameter of a call that returns a new reference; releases what is held first.
    T** put() noexcept {
        reset();
        return &p_;
    }
    void** put_void() noexcept { return reinterpret_cast<void**>(put()); }
    // Needs __uuidof(U): declare the interface with __CRT_UUID_DECL, or use As(iid, out).
    template <class U> HRESULT As(ComPtr<U>& out) const noexcept {
        if (!p_) {
            out.reset();
            return E_POINTER;
        }
        return p_->QueryInterface(__uuidof(U), out.put_void());
    }
    HRESULT As(REFIID iid, void** out) const noexcept {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        return p_ ? p_->QueryInterface(iid, out) : E_POINTER;
    }

  private:
    T* p_ = nullptr;
};

// An owned BSTR. Null and empty are the same text to COM; both read as "".
class Bstr {
  public:
    Bstr() noexcept = default;
    explicit Bstr(const wchar_t* text) : b_(text ? ::SysAllocString(text) : nullptr) {}
    explicit Bstr(std::wstring_view text)
        : b_(::SysAllocStringLen(text.data(), static_cast<UINT>(text.size()))) {}
    ~Bstr() { reset(); }
    Bstr(Bstr&& other) noexcept : b_(other.release()) {}
    Bstr& operator=(Bstr&& other) noexcept {
        if (this != &other) {
            reset();
            b_ = other.release();
        }
        return *this;
    }
    Bstr(const Bstr&) = delete;
    Bstr& operator=(const Bstr&) = delete;

    BSTR get() const noexcept { return b_; }
    const wchar_t* c_str() const noexcept { return b_ ? b_ : L""; }
    UINT length() const noexcept { return b_ ? ::SysStringLen(b_) : 0; }
    bool empty() const noexcept { return length() == 0; }
    std::wstring str() const { return std::wstring(c_str(), length()); }
    void reset() noexcept {
        if (b_)
            ::SysFreeString(std::exchange(b_, nullptr));
    }
    [[nodiscard]] BSTR release() noexcept { return std::exchange(b_, nullptr); }
    BSTR* put() noexcept {
        reset();
        return &b_;
    }

  private:
    BSTR b_ = nullptr;
};

// An owned VARIANT, cleared on destruction.
class Variant {
  public:
    Variant() noexcept { ::VariantInit(&v_); }
    explicit Variant(const wchar_t* text) noexcept {
        ::VariantInit(&v_);
        v_.vt = VT_BSTR;
        v_.bstrVal = ::SysAllocString(text ? text : L"");
    }
    explicit Variant(LONG value) noexcept {
        ::VariantInit(&v_);
        v_.vt = VT_I4;
        v_.lVal = value;
    }
    explicit Variant(bool value) noexcept {
        ::VariantInit(&v_);
        v_.vt = VT_BOOL;
        v_.boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
    }
    ~Variant() { ::VariantClear(&v_); }
    Variant(const Variant&) = delete;
    Variant& operator=(const Variant&) = delete;

    VARIANT* get() noexcept { return &v_; }
    const VARIANT* get() const noexcept { return &v_; }
    VARTYPE type() const noexcept { return v_.vt; }
    // Out parameter: clears what is held first.
    VARIANT* put() noexcept {
        ::VariantClear(&v_);
        return &v_;
    }

  private:
    VARIANT v_;
};

// CoInitializeEx for this thread; CoUninitialize only when it succeeded (S_FALSE included).
class ComInit {
  public:
    explicit ComInit(DWORD model = COINIT_APARTMENTTHREADED) noexcept
        : hr_(::CoInitializeEx(nullptr, model)) {}
    ~ComInit() {
        if (SUCCEEDED(hr_))
            ::CoUninitialize();
    }
    ComInit(const ComInit&) = delete;
    ComInit& operator=(const ComInit&) = delete;
    HRESULT result() const noexcept { return hr_; }
    bool ok() const noexcept { return SUCCEEDED(hr_); }

  private:
    HRESULT hr_;
};

// OleInitialize for this thread; OleUninitialize only when it succeeded.
class OleInit {
  public:
    OleInit() noexcept : hr_(::OleInitialize(nullptr)) {}
    ~OleInit() {
        if (SUCCEEDED(hr_))
            ::OleUninitialize();
    }
    OleInit(const OleInit&) = delete;
    OleInit& operator=(const OleInit&) = delete;
    HRESULT result() const noexcept { return hr_; }
    bool ok() const noexcept { return SUCCEEDED(hr_); }

  private:
    HRESULT hr_;
};

} // namespace tk
