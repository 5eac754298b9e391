// The class-factory template and the module count: what keeps a server loaded, what a refused call
// leaves behind, and that an exception from an object's constructor stays inside the factory.
#include <gtest/gtest.h>
#include <windows.h>

#include <new>
#include <stdexcept>

#include "toolkit/class_factory.h"
#include "toolkit/com.h"

namespace {

// {0C8E5B7A-41D2-4F3B-9A6E-7D1C2B3A4F50}
constexpr CLSID kClsid = {0x0C8E5B7A, 0x41D2, 0x4F3B, {0x9A, 0x6E, 0x7D, 0x1C, 0x2B, 0x3A, 0x4F, 0x50}};

// Selects at compile time how Object's constructor ends, so each outcome is a separate class with
// its own ClassFactory instantiation.
enum class Birth { Fine, Throws, OutOfMemory };

// Raised as the last step of construction and lowered in the destructor. A constructor that throws
// never reaches the increment, and its destructor does not run, so the count stays balanced.
int g_live = 0; // objects of every kind that exist

template <Birth kBirth> class Object final : public IUnknown {
  public:
    // Throws after the module lock is taken: the lock must go with the half-built object.
    Object() {
        if (kBirth == Birth::Throws)
            throw std::runtime_error("constructor failed");
        if (kBirth == Birth::OutOfMemory)
            throw std::bad_alloc();
        ++g_live;
    }
    ~Object() { --g_live; }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (!out)
            return E_POINTER;
        // IUnknown is the one interface on offer, which lets the tests provoke E_NOINTERFACE by
        // asking for IDispatch.
        if (!IsEqualIID(iid, IID_IUnknown)) {
            *out = nullptr;
            return E_NOINTERFACE;
        }
        *out = static_cast<IUnknown*>(this);
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override {
        // The result is kept in a local because refs_ no longer exists after `delete this`.
        const ULONG n = --refs_;
        if (n == 0)
            delete this;
        return n;
    }

  private:
    // A member is built before the constructor body runs and is destroyed even when that body
    // throws, which is what gives the module lock back for the two failing kinds.
    tk::ModuleRef module_;
    // Starts at 1 for whoever constructs the object. QueryInterface adds another, so a creator
    // that passes a pointer on must release its own reference or the caller's Release would leave
    // the object alive.
    ULONG refs_ = 1;
};

using Fine = Object<Birth::Fine>;

tk::ComPtr<IClassFactory> FactoryOf() {
    tk::ComPtr<IClassFactory> factory;
    EXPECT_EQ(tk::GetClassObject<Fine>(kClsid, kClsid, IID_IClassFactory, factory.put_void()), S_OK);
    return factory;
}

TEST(ClassFactory, ObjectsFactoryReferencesAndServerLocksEachKeepTheModule) {
    // The module count is shared by the whole process, so the later S_OK checks mean something
    // only if it starts at zero.
    ASSERT_EQ(tk::ComModule::CanUnloadNow(), S_OK);
    auto factory = FactoryOf();
    ASSERT_TRUE(factory);
    EXPECT_EQ(tk::ComModule::CanUnloadNow(), S_FALSE);

    tk::ComPtr<IUnknown> object;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, object.put_void()), S_OK);
    EXPECT_EQ(g_live, 1);
    // Dropping the factory first leaves the object as the sole reason for the S_FALSE that
    // follows.
    factory.reset();
    EXPECT_EQ(tk::ComModule::CanUnloadNow(), S_FALSE) << "a live object";
    object.reset();
    EXPECT_EQ(g_live, 0);
    EXPECT_EQ(tk::ComModule::CanUnloadNow(), S_OK);

    // The temporary factory pointer is released at the end of this statement, so the server lock
    // alone keeps the module. The unlock goes through a newly fetched pointer.
    FactoryOf()->LockServer(TRUE);
    EXPECT_EQ(tk::ComModule::CanUnloadNow(), S_FALSE) << "a server lock";
    FactoryOf()->LockServer(FALSE);
    EXPECT_EQ(tk::ComModule::CanUnloadNow(), S_OK);
}

TEST(ClassFactory, RefusedCallsLeaveNoObjectAndNoLock) {
    IClassFactory& fine = tk::ClassFactory<Fine>::Instance();
    IClassFactory& throws = tk::ClassFactory<Object<Birth::Throws>>::Instance();
    IClassFactory& starves = tk::ClassFactory<Object<Birth::OutOfMemory>>::Instance();
    int standIn = 0;
    IUnknown* outer = reinterpret_cast<IUnknown*>(&standIn); // never called: aggregation is refused first

    // A non-null start value shows that the failing call itself clears the output, rather than
    // leaving it as it was.
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(fine.CreateInstance(outer, IID_IUnknown, &out), CLASS_E_NOAGGREGATION);
    EXPECT_EQ(out, nullptr);
    out = reinterpret_cast<void*>(1);
    EXPECT_EQ(fine.CreateInstance(nullptr, IID_IDispatch, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(fine.CreateInstance(nullptr, IID_IUnknown, nullptr), E_POINTER);
    // A general C++ exception must come out as E_UNEXPECTED, while bad_alloc below maps to
    // E_OUTOFMEMORY; neither may cross the COM call.
    EXPECT_EQ(throws.CreateInstance(nullptr, IID_IUnknown, &out), E_UNEXPECTED);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(starves.CreateInstance(nullptr, IID_IUnknown, &out), E_OUTOFMEMORY);
    EXPECT_EQ(out, nullptr);

    out = reinterpret_cast<void*>(1);
    // The requested class id comes first and the served one second; IID_IUnknown merely serves as
    // an id that differs from kClsid.
    EXPECT_EQ(tk::GetClassObject<Fine>(IID_IUnknown, kClsid, IID_IClassFactory, &out),
              CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(out, nullptr);
    out = reinterpret_cast<void*>(1);
    EXPECT_EQ(tk::GetClassObject<Fine>(kClsid, kClsid, IID_IDispatch, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(tk::GetClassObject<Fine>(kClsid, kClsid, IID_IClassFactory, nullptr), E_POINTER);

    // Covers all the refusals above at once: no object survived and no module lock was left.
    EXPECT_EQ(g_live, 0);
    EXPECT_EQ(tk::ComModule::CanUnloadNow(), S_OK);
}

} // namespace
