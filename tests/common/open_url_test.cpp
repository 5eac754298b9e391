// open_url_in_browser starts the program registered for http, seen through a recorder program
// that stands in for the browser.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "common/folders.h"
#include "common/system.h"
#include "common/text.h"
#include "tests/support/recorder.h"
#include "toolkit/handles.h"

namespace {

// Points HKEY_CLASSES_ROOT of this process at a private key for the life of the object, so the
// prefix's real associations, shared by every test, are never touched.
class PrivateClassesRoot {
  public:
    explicit PrivateClassesRoot(const std::wstring& http_command) {
        path_ = L"Software\\PelidropTests\\classes-" + std::to_wstring(::GetCurrentProcessId());
        ::RegDeleteTreeW(HKEY_CURRENT_USER, path_.c_str());
        if (::RegCreateKeyExW(HKEY_CURRENT_USER, path_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              root_.put(), nullptr) != ERROR_SUCCESS) {
            return;
        }
        if (!http_command.empty()) {
            tk::UniqueRegKey command;
            if (::RegCreateKeyExW(root_.get(), L"http\\shell\\open\\command", 0, nullptr, 0, KEY_ALL_ACCESS,
                                  nullptr, command.put(), nullptr) != ERROR_SUCCESS ||
                ::RegSetValueExW(
                    command.get(), nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(http_command.c_str()),
                    static_cast<DWORD>((http_command.size() + 1) * sizeof(wchar_t))) != ERROR_SUCCESS) {
                return;
            }
        }
        ok_ = ::RegOverridePredefKey(HKEY_CLASSES_ROOT, root_.get()) == ERROR_SUCCESS;
    }
    ~PrivateClassesRoot() {
        ::RegOverridePredefKey(HKEY_CLASSES_ROOT, nullptr);
        root_.reset();
        ::RegDeleteTreeW(HKEY_CURRENT_USER, path_.c_str());
    }
    bool ok() const { return ok_; }

  private:
    std::wstring path_;
    tk::UniqueRegKey root_;
    bool ok_ = false;
};

TEST(OpenUrlInBrowser, StartsTheRegisteredProgramWithTheUrl) {
    const std::wstring record =
        om::get_exe_folder() + L"url_record_" + std::to_wstring(::GetCurrentProcessId()) + L".txt";
    ::DeleteFileW(record.c_str());
    ASSERT_TRUE(::SetEnvironmentVariableW(L"PD_RECORD", record.c_str()));
    {
        // The usual form of the value: a quoted program path with blanks, then "%1".
        PrivateClassesRoot classes(L"\"" + om::get_exe_folder() + L"recorder.exe\" -- \"%1\"");
        ASSERT_TRUE(classes.ok());
        om::open_url_in_browser(L"http://127.0.0.1:8080/forum?a=1&b=翎速");
        EXPECT_EQ(pdtest::AwaitRecord(record, 20000).args,
                  std::vector<std::wstring>{L"http://127.0.0.1:8080/forum?a=1&b=翎速"});
    }
    ::DeleteFileW(record.c_str());
    {
        // A URL cannot smuggle further arguments in: it arrives as one argument.
        PrivateClassesRoot classes(om::get_exe_folder() + L"recorder.exe %1");
        ASSERT_TRUE(classes.ok());
        om::open_url_in_browser(L"http://127.0.0.1/x\" --evil \"y");
        EXPECT_EQ(pdtest::AwaitRecord(record, 20000).args,
                  std::vector<std::wstring>{L"http://127.0.0.1/x%22%20--evil%20%22y"});
    }
    ::DeleteFileW(record.c_str());
}

} // namespace
