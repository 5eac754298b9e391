// open_url_in_browser starts the program registered for http, seen through a recorder program
// that stands in for the browser.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "common/folders.h"
#include "common/system.h"
#include "common/text.h"
#include "tests/support/private_classes_root.h"
#include "tests/support/recorder.h"
#include "toolkit/handles.h"

namespace {

using pdtest::PrivateClassesRoot;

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
