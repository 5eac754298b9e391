// Folders, module paths and code page 936 under wine.
#include <gtest/gtest.h>
#include <windows.h>
#include <shlobj.h>

#include "common/codepage.h"
#include "common/folders.h"
#include "common/last_error.h"
#include "toolkit/handles.h"
#include "test_com.h"

namespace {

// The folder helpers are compared with what the Windows shell and the running program report, and
// the code page 936 conversions with fixed byte strings. Module paths are checked twice: from code
// linked into the test program, and from the same code linked into the server DLL, reached through
// its TestModulePath export. EndsWith is used where just the tail of a path is known in advance.
bool EndsWith(const std::wstring& s, const std::wstring& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

TEST(Folders, BrowserDataFolderIsRoamingProfileJoinedWithKorvaneData) {
    wchar_t appdata[MAX_PATH] = {};
    ASSERT_EQ(::SHGetFolderPathW(nullptr, CSIDL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, appdata), S_OK);
    EXPECT_TRUE(om::is_vista_or_later());
    const std::wstring roaming = om::get_roaming_app_data_folder();
    EXPECT_EQ(roaming, appdata);
    // The roaming folder comes without a final backslash, while the browser data folder below ends
    // with one.
    EXPECT_NE(roaming.back(), L'\\');

    std::wstring folder;
    ASSERT_TRUE(om::get_browser_data_folder(folder));
    EXPECT_EQ(folder, roaming + L"\\KorvaneData\\");
    wchar_t buffer[MAX_PATH];
    // The buffer overload must give the same text as the string overload; the array holds MAX_PATH
    // characters.
    ASSERT_TRUE(om::get_browser_data_folder(buffer));
    EXPECT_EQ(std::wstring(buffer), folder);
}

TEST(Folders, ModulePathsOfTheProgramAndOfALibrary) {
    const std::wstring exe = om::get_exe_path();
    EXPECT_TRUE(EndsWith(exe, L"\\common_win_tests.exe")) << exe;
    EXPECT_EQ(om::get_exe_folder() + L"common_win_tests.exe", exe);
    // The library is linked into the program here, so the module is the program.
    EXPECT_EQ(om::get_module_path(), exe);
    EXPECT_EQ(om::get_module_folder(), om::get_exe_folder());
    EXPECT_EQ(om::get_program_folder(), om::get_exe_folder());

    // Linked into a DLL, the same code finds the DLL.
    tk::UniqueModule dll(::LoadLibraryW((om::get_exe_folder() + L"pd_test_com_server.dll").c_str()));
    ASSERT_TRUE(dll);
    auto fn = reinterpret_cast<TestModulePathFn>(
        reinterpret_cast<void*>(::GetProcAddress(dll.get(), "TestModulePath")));
    ASSERT_NE(fn, nullptr);
    wchar_t path[MAX_PATH];
    // TestModulePath returns the length copied, or 0 when the path and its terminator do not fit,
    // so a positive result means path holds a terminated string.
    ASSERT_GT(fn(path, MAX_PATH), 0u);
    EXPECT_EQ(std::wstring(path), om::get_exe_folder() + L"pd_test_com_server.dll");
}

TEST(Folders, ParentFolderExistsTable) {
    const std::wstring exe = om::get_exe_path();
    const std::wstring missing = om::get_exe_folder() + L"no such folder\\x.txt";
    // This treats the program file as if it were a folder: its parent path exists, but as a file.
    const std::wstring under_file = exe + L"\\x.txt";
    const struct {
        const wchar_t* path;
        bool expected;
    } cases[] = {
        {L"C:\\Windows\\x.txt", true},
        {L"C:\\x.txt", true}, // the drive's root
        {missing.c_str(), false},
        {under_file.c_str(), false}, // the parent is a file
        {L"x.txt", false},
        {L"C:/Windows/x.txt", false}, // only "\" separates here
        {nullptr, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(om::parent_folder_exists(c.path), c.expected) << (c.path ? c.path : L"(null)");
    }
}

TEST(Folders, CombinePathResolvesDots) {
    EXPECT_EQ(om::combine_path(L"C:\\a", L"b\\"), L"C:\\a\\b\\");
    // The ".." takes away the "a" of the base, giving C:\b; in the case above, a trailing
    // backslash of the second part is kept.
    EXPECT_EQ(om::combine_path(L"C:\\a\\", L"..\\b"), L"C:\\b");
    EXPECT_EQ(om::combine_path(L"C:\\a\\.\\c", L"d.txt"), L"C:\\a\\c\\d.txt");
}

TEST(CodePage936, ConvertsBothWays) {
    // The length counts UTF-16 units, not bytes: 2 units become 4 bytes here.
    EXPECT_EQ(om::utf16_to_gbk(L"翎速", 2), "\xF4\xE1\xCB\xD9");
    // The literal is split because "b" is a hex digit and would otherwise be read as part of the
    // \xC4 escape.
    EXPECT_EQ(om::utf16_to_gbk(L"a中文b", 4), "a\xD6\xD0\xCE\xC4"
                                              "b");
    EXPECT_EQ(om::gbk_to_utf16("\xF4\xE1", 2), L"翎");
    EXPECT_EQ(om::gbk_to_utf16("\xF4\xE1\xCB\xD9", 4), L"翎速");
    // A null pointer with a non-zero length, and a valid pointer with length zero, both give an
    // empty string.
    EXPECT_EQ(om::utf16_to_gbk(nullptr, 3), "");
    EXPECT_EQ(om::utf16_to_gbk(L"x", 0), "");
    EXPECT_EQ(om::gbk_to_utf16(nullptr, 3), L"");
    EXPECT_EQ(om::gbk_to_utf16("x", 0), L"");
}

} // namespace
