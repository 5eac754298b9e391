// Loading a COM server from a file by path, without the registry.
#include <gtest/gtest.h>
#include <windows.h>

#include "common/folders.h"
#include "common/last_error.h"
#include "common/system.h"
#include "test_com.h"
#include "toolkit/com.h"
#include "toolkit/handles.h"

namespace {

// These tests load a small COM server DLL by path and drive it in two ways: through the om
// helpers, and through its raw exports. Beside builds the full path, so the DLLs must lie in the
// test program's folder. The helper tests check that a success hands back both the module and the
// object, and that a failure clears the output pointer and leaves no DLL loaded. The export test
// follows the server's count through factory, object and lock.
std::wstring Beside(const wchar_t* name) {
    return om::get_exe_folder() + name;
}

TEST(LoadModuleObject, CreatesTheObjectFromTheServerFile) {
    ITestAnswer* raw = nullptr;
    HMODULE module = om::load_module_object(Beside(L"pd_test_com_server.dll").c_str(), kClsidTestAnswer,
                                            kIidTestAnswer, reinterpret_cast<void**>(&raw));
    ASSERT_NE(module, nullptr);
    ASSERT_NE(raw, nullptr);
    tk::ComPtr<ITestAnswer> answer;
    // The pointer came back with a reference already counted for the caller, so it is attached
    // rather than assigned.
    answer.Attach(raw);
    LONG value = 0;
    EXPECT_EQ(answer->Answer(&value), S_OK);
    EXPECT_EQ(value, 42);
    // The object goes before FreeLibrary, because its vtable and its Release code live inside the
    // DLL.
    answer.reset();
    ::FreeLibrary(module);
}

TEST(LoadModuleObject, FailuresReturnNullAndUnloadTheModule) {
    // A non-null start value makes the later null check prove that the call wrote to out.
    void* out = reinterpret_cast<void*>(1);
    // No DllGetClassObject at all.
    EXPECT_EQ(om::load_module_object(Beside(L"pd_test_no_factory.dll").c_str(), kClsidTestAnswer,
                                     kIidTestAnswer, &out),
              nullptr);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(::GetModuleHandleW(L"pd_test_no_factory.dll"), nullptr);

    // A server that does not know the class.
    out = reinterpret_cast<void*>(1);
    // The interface id is passed as the class id. The two differ in their last byte (0x12 against
    // 0x11), so the server loads but refuses the class.
    EXPECT_EQ(om::load_module_object(Beside(L"pd_test_com_server.dll").c_str(), kIidTestAnswer,
                                     kIidTestAnswer, &out),
              nullptr);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(::GetModuleHandleW(L"pd_test_com_server.dll"), nullptr);

    // No such file.
    EXPECT_EQ(om::load_module_object(Beside(L"no_such.dll").c_str(), kClsidTestAnswer, kIidTestAnswer, &out),
              nullptr);
}

TEST(LoadModuleObject, RejectedArgumentsSetTheLibraryCode) {
    void* out = nullptr;
    const struct {
        const wchar_t* path;
        void** out;
    } cases[] = {{nullptr, &out}, {L"", &out}, {L"x.dll", nullptr}};
    // Each case breaks one argument: null path, empty path, null output. The last error is cleared
    // first, so a code left by the previous case cannot satisfy the check.
    for (const auto& c : cases) {
        ::SetLastError(0);
        EXPECT_EQ(om::load_module_object(c.path, kClsidTestAnswer, kIidTestAnswer, c.out), nullptr);
        EXPECT_EQ(::GetLastError(), om::kErrorWrongInputParameter);
    }
    ::SetLastError(0);
    EXPECT_FALSE(om::create_object_from_module(nullptr, kClsidTestAnswer, kIidTestAnswer, &out));
    EXPECT_EQ(::GetLastError(), om::kErrorWrongInputParameter);
}

// The server's count is its own (the test program has another): its factory, its objects and
// its server locks each keep it loaded.
TEST(ComServer, CanUnloadOnlyWhenNothingOfItIsHeld) {
    tk::UniqueModule module(::LoadLibraryW(Beside(L"pd_test_com_server.dll").c_str()));
    ASSERT_TRUE(module);
    using CanUnload = HRESULT(STDAPICALLTYPE*)();
    using GetClassObject = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
    auto canUnload = reinterpret_cast<CanUnload>(
        reinterpret_cast<void*>(::GetProcAddress(module.get(), "DllCanUnloadNow")));
    auto get = reinterpret_cast<GetClassObject>(
        reinterpret_cast<void*>(::GetProcAddress(module.get(), "DllGetClassObject")));
    ASSERT_TRUE(canUnload && get);
    // Baseline: loading the DLL and looking up its exports holds nothing in the server's count.
    EXPECT_EQ(canUnload(), S_OK);

    tk::ComPtr<IClassFactory> factory;
    EXPECT_EQ(get(kIidTestAnswer, IID_IClassFactory, factory.put_void()), CLASS_E_CLASSNOTAVAILABLE);
    ASSERT_EQ(get(kClsidTestAnswer, IID_IClassFactory, factory.put_void()), S_OK);
    EXPECT_EQ(canUnload(), S_FALSE) << "factory";
    tk::ComPtr<ITestAnswer> answer;
    ASSERT_EQ(factory->CreateInstance(nullptr, kIidTestAnswer, answer.put_void()), S_OK);
    factory->LockServer(TRUE);
    factory.reset();
    EXPECT_EQ(canUnload(), S_FALSE) << "object and lock";
    answer.reset();
    EXPECT_EQ(canUnload(), S_FALSE) << "lock";
    // A new factory is needed to undo the lock. The lock was taken through the first factory and
    // outlived it, so it belongs to the server and not to a factory object.
    ASSERT_EQ(get(kClsidTestAnswer, IID_IClassFactory, factory.put_void()), S_OK);
    factory->LockServer(FALSE);
    IUnknown* none = reinterpret_cast<IUnknown*>(1);
    // AnswerObject does not answer to IID_IDispatch. The object made for this call must be gone
    // again, or the last canUnload would still return S_FALSE.
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_IDispatch, reinterpret_cast<void**>(&none)),
              E_NOINTERFACE);
    EXPECT_EQ(none, nullptr);
    factory.reset();
    EXPECT_EQ(canUnload(), S_OK);
}

TEST(SystemHelpers, MessageFilterAndLowIntegrityLabel) {
    EXPECT_TRUE(om::allow_window_message(WM_COPYDATA, true));
    tk::UniqueHandle event(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    ASSERT_TRUE(event);
    EXPECT_TRUE(om::set_low_integrity_label(event.get(), SE_KERNEL_OBJECT));
}

} // namespace
