// The Win32 layer of the shell in one process: the settings files and the hand-off blocks as the
// browser leaves them.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "common/folders.h"
#include "common/share_memory.h"
#include "downloader/shell/handoff_block.h"
#include "downloader/shell/settings.h"

namespace pd {
namespace {

using om::win32::multiprocess::share_memory;

// The settings files live in the browser data folder of this wine prefix.
class SettingsFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(om::get_browser_data_folder(folder));
        ::CreateDirectoryW(folder.c_str(), nullptr);
        Backup(SettingsFilePath(), savedConf);
        Backup(SaveDirFilePath(), savedDir);
    }
    void TearDown() override {
        Restore(SettingsFilePath(), savedConf);
        Restore(SaveDirFilePath(), savedDir);
    }
    static void Backup(const std::wstring& path, std::string& saved) {
        {
            std::ifstream in(path.c_str(), std::ios::binary);
            saved = in ? std::string(std::istreambuf_iterator<char>(in), {}) : std::string("\x01missing");
        } // closed before the delete
        ::DeleteFileW(path.c_str());
    }
    static void Restore(const std::wstring& path, const std::string& saved) {
        ::DeleteFileW(path.c_str());
        if (saved != "\x01missing")
            std::ofstream(path.c_str(), std::ios::binary) << saved;
    }
    static void WriteFile(const std::wstring& path, const std::string& bytes) {
        std::ofstream(path.c_str(), std::ios::binary) << bytes;
    }
    std::wstring folder;
    std::string savedConf, savedDir;
};

TEST_F(SettingsFiles, DefaultsWithoutFiles) {
    EXPECT_TRUE(ReadExitNotify());
    EXPECT_TRUE(ReadCompleteTip());
    EXPECT_EQ(ReadLastSaveFolder(), L"C:\\VIReruduzo\\");
    EXPECT_EQ(ReadBrowserSaveFolder(), L"C:\\VIRERUDUZO");
}

TEST_F(SettingsFiles, IntegerValuesAndWrites) {
    const std::wstring conf = SettingsFilePath();
    struct Case {
        const char* value;
        bool on;
    };
    for (const Case& c : {Case{"letters", false}, Case{"2", true}, Case{"0", false}, Case{"1", true}}) {
        WriteFile(conf, std::string("[Downloader]\r\nExitNotify=") + c.value + "\r\nCompleteTip=" + c.value +
                            "\r\n");
        EXPECT_EQ(ReadExitNotify(), c.on) << c.value;
        EXPECT_EQ(ReadCompleteTip(), c.on) << c.value;
    }
    ::DeleteFileW(conf.c_str());
    WriteExitNotify(false);
    WriteCompleteTip(false);
    EXPECT_FALSE(ReadExitNotify());
    EXPECT_FALSE(ReadCompleteTip());
    wchar_t text[16] = {};
    ::GetPrivateProfileStringW(L"Downloader", L"ExitNotify", L"", text, 16, conf.c_str());
    EXPECT_STREQ(text, L"0");

    WriteLastSaveFolder(std::wstring(300, L'd'));
    EXPECT_EQ(ReadLastSaveFolder(), std::wstring(259, L'd'));
    // A folder outside the ANSI code page survives (the file is created as UTF-16).
    WriteLastSaveFolder(L"E:\\下载\\");
    EXPECT_EQ(ReadLastSaveFolder(), L"E:\\下载\\");
}

TEST_F(SettingsFiles, BrowserSaveFolderHistory) {
    const std::wstring path = SaveDirFilePath();
    struct Case {
        std::string content;
        std::wstring expected;
    };
    const Case cases[] = {
        {"D:\\Downloads", L"D:\\Downloads"},
        {"D:\\My Downloads\r\n", L"D:\\My Downloads"}, // a blank in the folder stays
        {"  D:\\x y  \r\nE:\\other\r\n", L"D:\\x y"},
        {"", L"C:\\VIRERUDUZO"},
        {" \r\n", L"C:\\VIRERUDUZO"},
        {std::string(1100, 'a'), std::wstring(1023, L'a')},
    };
    for (const Case& c : cases) {
        WriteFile(path, c.content);
        EXPECT_EQ(ReadBrowserSaveFolder(), c.expected) << c.content.substr(0, 40);
    }
    // A folder of that name is no file to read.
    ::DeleteFileW(path.c_str());
    ::CreateDirectoryW(path.c_str(), nullptr);
    EXPECT_EQ(ReadBrowserSaveFolder(), L"C:\\VIRERUDUZO");
    ::RemoveDirectoryW(path.c_str());
}

// The browser's side: creates the block and keeps it open while the test runs.
std::unique_ptr<share_memory> Fill(const char* name, std::uint32_t size, const std::vector<std::byte>& area) {
    auto block = std::make_unique<share_memory>();
    EXPECT_TRUE(block->open(name, size, false, false));
    void* data = block->lock(INFINITE);
    EXPECT_NE(data, nullptr);
    std::memset(data, 0, size);
    std::memcpy(data, area.data(), area.size());
    block->unlock();
    return block;
}

TEST(HandoffBlocks, SingleTaskRequestFromTheBlock) {
    SingleTaskRequest request;
    // No block yet: the reader creates it, and an empty request reads fine.
    EXPECT_TRUE(ReadSingleTaskRequest(request));
    EXPECT_TRUE(request.link.empty());

    auto block =
        Fill(kSingleTaskBlockName, kSingleTaskDataSize,
             EncodeSingleTaskPairs(
                 {{u"SavePath", u"C:\\d l\\"}, {u"URL", u"http://127.0.0.1/a"}, {u"OpenDirect", u"True"}}));
    ASSERT_TRUE(ReadSingleTaskRequest(request));
    EXPECT_EQ(request.link, u"http://127.0.0.1/a");
    EXPECT_EQ(request.saveFolder, u"C:\\d l\\");
    EXPECT_TRUE(request.openDirect);
    // Reading leaves the request in the block.
    ASSERT_TRUE(ReadSingleTaskRequest(request));
    EXPECT_EQ(request.link, u"http://127.0.0.1/a");

    block = Fill(kSingleTaskBlockName, kSingleTaskDataSize, EncodeSingleTaskPairs({{u"url", u"x"}}));
    EXPECT_FALSE(ReadSingleTaskRequest(request));
}

// Another process that takes the block's mutex as soon as it is free (its thread queued behind the
// reader's open) and keeps it: the read gives up as if there were no block, instead of freezing
// the window that asked.
TEST(HandoffBlocks, AHeldLockFailsTheReadInsteadOfWaitingForever) {
    auto block =
        Fill(kSingleTaskBlockName, kSingleTaskDataSize, EncodeSingleTaskPairs({{u"URL", u"http://h/a"}}));
    HANDLE mutex =
        ::OpenMutexA(SYNCHRONIZE | MUTEX_MODIFY_STATE, FALSE,
                     (std::string(kSingleTaskBlockName) + "{0552B021-385F-42ff-9575-B13473D97923}").c_str());
    ASSERT_NE(mutex, nullptr);
    ASSERT_EQ(::WaitForSingleObject(mutex, 5000), WAIT_OBJECT_0);
    HANDLE release = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::atomic<int> result{-1};
    std::thread reader([&] {
        SingleTaskRequest request;
        result = ReadSingleTaskRequest(request) ? 1 : 0;
    });
    ::Sleep(300); // the reader waits inside open
    std::thread holder([&] {
        if (::WaitForSingleObject(mutex, 30000) != WAIT_OBJECT_0)
            return;
        ::WaitForSingleObject(release, 60000);
        ::ReleaseMutex(mutex);
    });
    ::Sleep(300); // the holder queues behind the reader
    ::ReleaseMutex(mutex);
    for (int i = 0; i < 300 && result < 0; ++i)
        ::Sleep(50);
    EXPECT_EQ(result, 0) << "the read must end by itself while the lock is held (-1: still waiting)";
    ::SetEvent(release);
    holder.join();
    reader.join();
    ::CloseHandle(release);
    ::CloseHandle(mutex);
}

TEST(HandoffBlocks, BatchReadWriteRoundTrip) {
    std::vector<BatchEntry> entries = {{u"x", 0, u"stale"}};
    // No batch block: the write fails, the read creates one and yields nothing.
    EXPECT_FALSE(WriteBatch({{u"http://a/1", 1, u"1"}}));
    ReadBatch(entries);
    EXPECT_TRUE(entries.empty());

    const std::vector<BatchEntry> offered = {{u"http://127.0.0.1/1.bin", 100, u"1.bin"},
                                             {u"http://127.0.0.1/2.bin", 200, u"二.bin"},
                                             {u"http://127.0.0.1/3.bin", 300, u"3.bin"}};
    auto block = Fill(kBatchBlockName, kBatchDataSize, EncodeBatch(offered));
    ReadBatch(entries);
    EXPECT_EQ(entries, offered);

    const std::vector<BatchEntry> selection = {offered[0], offered[2]};
    EXPECT_FALSE(WriteBatch({}));
    ASSERT_TRUE(WriteBatch(selection));
    ReadBatch(entries);
    EXPECT_EQ(entries, selection);
    // The rest of the area was cleared: nothing of the third entry's old place remains.
    const auto* data = static_cast<const std::uint8_t*>(block->lock(INFINITE));
    ASSERT_NE(data, nullptr);
    const size_t used = EncodeBatch(selection).size();
    bool clean = true;
    for (size_t i = used; i < kBatchDataSize; ++i)
        clean = clean && data[i] == 0;
    block->unlock();
    EXPECT_TRUE(clean);
}

} // namespace
} // namespace pd
