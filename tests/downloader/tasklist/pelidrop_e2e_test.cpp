// The task list in the real Pelidrop under wine, with tasks from the loopback servers: rows
// listed once and newest on top, the completed and active looks at their pixel positions, the
// window region, and open-when-done through a file association. (Hover looks are checked on the
// same code in task_list_view_test and main_frame_test.)
// Run by ctest inside tests/support/servers/with-servers.sh (PD_HTTP_PORT, PD_SRV_ROOT_WIN).
#include <windows.h>

#include <commctrl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/folders.h"
#include "common/share_memory.h"
#include "common/text.h"
#include "downloader/shell/handoff.h"

#include "tests/downloader/tasklist/pelidrop_test_support.h"
#include "tests/support/pelidrop_session.h"
#include "tests/support/recorder.h"
#include "tests/support/screen_pixels.h"
#include "tests/support/temp_folder.h"

namespace {

using om::win32::multiprocess::share_memory;

constexpr wchar_t kTitle[] = L"翎速";
constexpr uint32_t kGreen = 0x57B706;      // (87, 183, 6)
constexpr uint32_t kLinkBlue = 0x0080EC;   // (0, 128, 236)
constexpr uint32_t kStatusBlue = 0xA0CDF2; // (160, 205, 242)

using pelidrop_test::Env;
using pelidrop_test::Pump;
using pelidrop_test::WaitFor;

struct Shot {
    int w = 0, h = 0;
    std::vector<uint32_t> px;
    uint32_t At(int x, int y) const { return px[static_cast<size_t>(y) * w + x] & 0xFFFFFF; }
    int Count(uint32_t colour, int x0, int y0, int x1, int y1) const {
        int n = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x)
                n += At(x, y) == colour;
        return n;
    }
    bool Same(const Shot& o, int x0, int y0, int x1, int y1) const {
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x)
                if (At(x, y) != o.At(x, y))
                    return false;
        return true;
    }
};

Shot Capture(const RECT& r) {
    Shot s;
    s.w = r.right - r.left;
    s.h = r.bottom - r.top;
    s.px = pdtest::CaptureScreen(r);
    return s;
}

// 24-bit BMP, kept as the test's artifact.
void SaveBmp(const std::wstring& file, const Shot& s) {
    const size_t stride = (static_cast<size_t>(s.w) * 3 + 3) & ~static_cast<size_t>(3);
    std::vector<unsigned char> rows(stride * s.h, 0);
    for (int y = 0; y < s.h; ++y)
        for (int x = 0; x < s.w; ++x) {
            const uint32_t c = s.At(x, y);
            unsigned char* p = &rows[y * stride + x * 3];
            p[0] = c & 0xFF;
            p[1] = (c >> 8) & 0xFF;
            p[2] = (c >> 16) & 0xFF;
        }
    BITMAPFILEHEADER fh{};
    BITMAPINFOHEADER ih{sizeof ih, s.w, -s.h, 1, 24, BI_RGB, 0, 0, 0, 0, 0};
    fh.bfType = 0x4D42;
    fh.bfOffBits = sizeof fh + sizeof ih;
    fh.bfSize = static_cast<DWORD>(fh.bfOffBits + rows.size());
    std::ofstream out(file.c_str(), std::ios::binary);
    out.write(reinterpret_cast<const char*>(&fh), sizeof fh);
    out.write(reinterpret_cast<const char*>(&ih), sizeof ih);
    out.write(reinterpret_cast<const char*>(rows.data()), static_cast<std::streamsize>(rows.size()));
}

class PelidropTest : public ::testing::Test {
  protected:
    void SetUp() override {
        port_ = Env(L"PD_HTTP_PORT");
        root_ = Env(L"PD_SRV_ROOT_WIN");
        ASSERT_FALSE(port_.empty()) << "run inside tests/support/servers/with-servers.sh";
        bin_ = om::get_exe_folder();
        exe_ = bin_ + L"Pelidrop.exe";
        ASSERT_NE(::GetFileAttributesW(exe_.c_str()), INVALID_FILE_ATTRIBUTES)
            << "Pelidrop.exe beside the test";
        ASSERT_EQ(::FindWindowW(nullptr, kTitle), nullptr) << "another Pelidrop is running";
        // A private task store and download folder for this run.
        static int run = 0; // a fresh task store for every test
        const pdtest::SessionFolders folders = pdtest::MakeSessionFolders(L"pd-tasklist", ++run);
        base_ = folders.base;
        store_ = folders.store;
        downloads_ = folders.downloads;
    }

    void TearDown() override {
        pdtest::EndProcesses(processes_);
        pdtest::RemoveTree(base_);
    }

    void ServeFile(const std::wstring& name, size_t bytes) { pdtest::ServeLetters(root_, name, bytes); }
    std::wstring Link(const std::wstring& name, const std::wstring& query = L"") const {
        return pdtest::ServedLink(port_, name, query);
    }

    // Hands a download request to Pelidrop the way the browser does: fills the block and starts
    // the program with the verb; a first instance keeps running, a second one hands over and ends.
    void Request(const std::wstring& link, bool openDirect = false) {
        std::vector<std::pair<std::u16string, std::u16string>> pairs = {
            {u"URL", om::to_u16(link)},
            {u"SavePath", om::to_u16(downloads_)},
            {u"ReferURL", u""},
            {u"OpenDirect", openDirect ? u"TRUE" : u"FALSE"},
        };
        const std::vector<std::byte> area = pd::EncodeSingleTaskPairs(pairs);
        ASSERT_FALSE(area.empty());
        share_memory block;
        ASSERT_TRUE(block.open(pd::kSingleTaskBlockName, pd::kSingleTaskDataSize, false, false));
        void* data = block.lock(INFINITE);
        ASSERT_TRUE(data);
        std::memset(data, 0, pd::kSingleTaskDataSize);
        std::memcpy(data, area.data(), std::min<size_t>(area.size(), pd::kSingleTaskDataSize));
        block.unlock();

        const bool first = ::FindWindowW(nullptr, kTitle) == nullptr;
        std::wstring commandLine = L"\"" + exe_ + L"\" download";
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process{};
        ASSERT_TRUE(::CreateProcessW(exe_.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                     bin_.c_str(), &startup, &process));
        ::CloseHandle(process.hThread);
        if (first) {
            processes_.push_back(process.hProcess);
            ASSERT_TRUE(WaitFor(
                [] {
                    HWND w = ::FindWindowW(nullptr, kTitle);
                    return w && ::IsWindowVisible(w);
                },
                20000));
            Pump(500); // the block must outlive the read
        } else {
            ASSERT_EQ(::WaitForSingleObject(process.hProcess, 20000), WAIT_OBJECT_0);
            ::CloseHandle(process.hProcess);
        }
    }

    void StartEmpty() {
        std::wstring commandLine = L"\"" + exe_ + L"\"";
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process{};
        ASSERT_TRUE(::CreateProcessW(exe_.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                     bin_.c_str(), &startup, &process));
        ::CloseHandle(process.hThread);
        processes_.push_back(process.hProcess);
        ASSERT_TRUE(WaitFor(
            [] {
                HWND w = ::FindWindowW(nullptr, kTitle);
                return w && ::IsWindowVisible(w);
            },
            20000));
    }

    HWND Window() const { return ::FindWindowW(nullptr, kTitle); }
    HWND List() const { return ::GetDlgItem(Window(), 1000); }
    int Rows() const { return static_cast<int>(::SendMessageW(List(), LVM_GETITEMCOUNT, 0, 0)); }
    // The list's client area on the screen.
    RECT ListRect() const {
        RECT r{};
        ::GetClientRect(List(), &r);
        ::MapWindowPoints(List(), nullptr, reinterpret_cast<POINT*>(&r), 2);
        return r;
    }

    std::wstring port_, root_, bin_, exe_, base_, store_, downloads_;
    std::vector<HANDLE> processes_;
};

TEST_F(PelidropTest, TaskOfTheStartRequestListedOnceThenNewTasksOnTopWithTheirLooks) {
    ServeFile(L"slow.bin", 8 << 20);
    ServeFile(L"quick.bin", 64 << 10);
    // Created while the window starts, before the list is loaded: the load lists it, once.
    Request(Link(L"slow.bin", L"rate=15000")); // slow on every connection the engine opens
    EXPECT_TRUE(WaitFor([&] { return Rows() >= 1; }, 5000));
    Pump(1500);
    EXPECT_EQ(Rows(), 1);

    Request(Link(L"quick.bin"));
    ASSERT_TRUE(WaitFor([&] { return Rows() == 2; }, 10000));
    Request(Link(L"missing.bin", L"status=404"));
    ASSERT_TRUE(WaitFor([&] { return Rows() == 3; }, 10000));
    Pump(3500); // the quick file completes and the tick marks it

    const Shot list = Capture(ListRect());
    // Row 1 (the quick file, older than the missing one): completed look.
    const int t1 = 59;
    EXPECT_GT(list.Count(kGreen, 60, t1 + 33, 390, t1 + 49), 5) << "green 已完成, 5 pixels higher";
    EXPECT_EQ(list.Count(kGreen, 60, t1 + 49, 390, t1 + 59), 0);
    EXPECT_GT(list.Count(kLinkBlue, 60, t1 + 9, 390, t1 + 27), 20) << "blue underlined name, 6 pixels lower";
    EXPECT_GT(list.Count(kLinkBlue, 415, t1 + 8, 465, t1 + 26), 20) << "打开文件";
    EXPECT_GT(list.Count(kLinkBlue, 485, t1 + 8, 535, t1 + 26), 20) << "打开目录";
    // Row 2 (the slow file, the first task): active, its speed line in light blue, no green.
    const int t2 = 118;
    // The figures change from run to run, so only a few glyphs' worth of pixels is required.
    EXPECT_GT(list.Count(kStatusBlue, 60, t2 + 38, 390, t2 + 54), 8);
    EXPECT_EQ(list.Count(kGreen, 0, t2, 570, t2 + 59), 0);
    // Row 0 (the missing file, newest): not completed, no green text, no "打开目录" link.
    EXPECT_EQ(list.Count(kGreen, 0, 0, 570, 59), 0);
    EXPECT_EQ(list.Count(kLinkBlue, 490, 8, 535, 26), 0);

    // The whole window, as a user sees it, kept for inspection.
    RECT window{};
    ::GetWindowRect(Window(), &window);
    SaveBmp(bin_ + L"tasklist_window.bmp", Capture(window));
}

TEST_F(PelidropTest, RegionCutsTheCornersAway) {
    // What the desktop shows where the window will be.
    const Shot desktop =
        Capture(RECT{0, 0, ::GetSystemMetrics(SM_CXSCREEN), ::GetSystemMetrics(SM_CYSCREEN)});
    StartEmpty();
    Pump(800);
    RECT w{};
    ::GetWindowRect(Window(), &w);
    ASSERT_EQ(w.right - w.left, 595);
    ASSERT_EQ(w.bottom - w.top, 398);
    HRGN region = ::CreateRectRgn(0, 0, 0, 0);
    ASSERT_NE(::GetWindowRgn(Window(), region), ERROR);
    EXPECT_FALSE(::PtInRegion(region, 0, 0));
    EXPECT_FALSE(::PtInRegion(region, 594, 397));
    EXPECT_TRUE(::PtInRegion(region, 297, 30));
    ::DeleteObject(region);
    const Shot screen = Capture(RECT{0, 0, desktop.w, desktop.h});
    for (POINT p : {POINT{w.left, w.top}, POINT{w.right - 1, w.top}, POINT{w.left, w.bottom - 1},
                    POINT{w.right - 1, w.bottom - 1}})
        EXPECT_EQ(screen.At(p.x, p.y), desktop.At(p.x, p.y))
            << "corner " << p.x << "," << p.y << " belongs to the desktop";
}

TEST_F(PelidropTest, OpenWhenDoneOpensTheFileThroughTheShellAndRemovesItsRow) {
    // Pelidrop inherits PD_RECORD and the shell passes it on to the recorder.
    const std::wstring recorder = bin_ + L"recorder.exe";
    const std::wstring record = bin_ + L"open_record_" + std::to_wstring(::GetCurrentProcessId()) + L".txt";
    ::DeleteFileW(record.c_str());
    ASSERT_TRUE(::SetEnvironmentVariableW(L"PD_RECORD", record.c_str()));
    HKEY key = nullptr;
    ASSERT_EQ(
        ::RegCreateKeyExW(HKEY_CLASSES_ROOT, L".pdrec", 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
        ERROR_SUCCESS);
    ::RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(L"pdrecfile"), 20);
    ::RegCloseKey(key);
    const std::wstring command = L"\"" + recorder + L"\" \"%1\"";
    ASSERT_EQ(::RegCreateKeyExW(HKEY_CLASSES_ROOT, L"pdrecfile\\shell\\open\\command", 0, nullptr, 0,
                                KEY_WRITE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    ::RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(command.c_str()),
                     static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t)));
    ::RegCloseKey(key);

    ServeFile(L"report.pdrec", 32 << 10);
    StartEmpty();
    Pump(500);
    Request(Link(L"report.pdrec"), true);
    const std::wstring file = downloads_ + L"report.pdrec";
    EXPECT_EQ(pdtest::AwaitRecord(record, 15000).args, std::vector<std::wstring>{file});
    EXPECT_TRUE(WaitFor([&] { return Rows() == 0; }, 3000)) << "the opened task's row goes";
    RECT window{};
    ::GetWindowRect(Window(), &window);
    SaveBmp(bin_ + L"tasklist_open_when_done.bmp", Capture(window));
    EXPECT_NE(::GetFileAttributesW(file.c_str()), INVALID_FILE_ATTRIBUTES) << "its file stays";
    ::DeleteFileW(record.c_str());
}

} // namespace
