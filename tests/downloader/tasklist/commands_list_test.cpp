// Copying a task's address from the list, in-process with the real engine's task objects: the
// clipboard gets the address as code page 936 text; a task without an address, and a seed-file
// task, leave the clipboard as it was. The private requests answer as documented.
#include <windows.h>

#include <commctrl.h>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "common/codepage.h"
#include "common/folders.h"
#include "common/system.h"
#include "components/haulcore/include/engine_interfaces.h"
#include "downloader/resources/main_messages.h"
#include "downloader/tasklist/task_commands.h"
#include "downloader/tasklist/task_list_view.h"
#include "tests/support/temp_folder.h"
#include "toolkit/com.h"
#include "toolkit/window.h"

using pd::TaskListView;
using pd::TaskRow;

namespace {

class Host : public tk::Window {};

// Returns "(none)" both when the clipboard can't be opened and when it holds no narrow text, so a
// failed read can't be mistaken for "untouched" or for an address.
std::string ClipboardBytes() {
    std::string bytes = "(none)";
    if (!::OpenClipboard(nullptr))
        return bytes;
    if (HANDLE data = ::GetClipboardData(CF_TEXT))
        if (const char* text = static_cast<const char*>(::GlobalLock(data))) {
            bytes = text;
            ::GlobalUnlock(data);
        }
    ::CloseClipboard();
    return bytes;
}

// Puts known narrow text on the clipboard, so that a later command which copies nothing can be
// told from one that copies something. Once SetClipboardData succeeds the system owns the memory
// block, which is why it isn't freed here.
void SetClipboard(const char* text) {
    ASSERT_TRUE(::OpenClipboard(nullptr));
    ::EmptyClipboard();
    const size_t size = std::strlen(text) + 1;
    HGLOBAL memory = ::GlobalAlloc(GMEM_MOVEABLE, size);
    std::memcpy(::GlobalLock(memory), text, size);
    ::GlobalUnlock(memory);
    ::SetClipboardData(CF_TEXT, memory);
    ::CloseClipboard();
}

class CommandsListTest : public ::testing::Test {
  protected:
    void SetUp() override {
        INITCOMMONCONTROLSEX icc{sizeof icc, ICC_LISTVIEW_CLASSES};
        ::InitCommonControlsEx(&icc);
        wchar_t temp[MAX_PATH];
        ::GetTempPathW(MAX_PATH, temp);
        // The process id in the name keeps two runs at the same time from sharing one engine
        // store. The variable is set before the DLL is loaded, so the engine can't start with
        // another folder.
        store_ = std::wstring(temp) + L"pd-commands-list-" + std::to_wstring(::GetCurrentProcessId()) + L"\\";
        ::CreateDirectoryW(store_.c_str(), nullptr);
        ::SetEnvironmentVariableW(L"HAULCORE_DATA_DIR", store_.c_str());
        IDownloadEngine* engine = nullptr;
        module_ =
            om::load_module_object((om::get_exe_folder() + L"Haulcore.dll").c_str(), CLSID_HaulcoreEngine,
                                   __uuidof(IDownloadEngine), reinterpret_cast<void**>(&engine));
        ASSERT_TRUE(module_ && engine) << "Haulcore.dll beside the test";
        engine_.Attach(engine);
        host_ = std::make_unique<Host>();
        ASSERT_TRUE(host_->Create(nullptr, L"host", WS_POPUP | WS_CLIPCHILDREN, 0, RECT{0, 0, 595, 398}));
        HWND control =
            ::CreateWindowExW(0, WC_LISTVIEWW, L"", 0x50004405, 3, 54, 590, 314, host_->hwnd(),
                              reinterpret_cast<HMENU>(static_cast<INT_PTR>(1000)), nullptr, nullptr);
        ASSERT_TRUE(list_.Initialise(control));
        // The list asks for the engine through this hook and gets a bare pointer; the fixture's
        // engine_ holds the reference behind it.
        list_.hooks().engine = [this] { return engine_.get(); };
    }
    void TearDown() override {
        // The order matters: the list lets go of its control before the host window is destroyed,
        // and the engine's reference is released before FreeLibrary, because Release runs code
        // inside that DLL. The store folder goes last, when the engine no longer uses it.
        list_.Detach();
        host_.reset();
        if (engine_)
            engine_->Shutdown();
        engine_.reset();
        if (module_)
            ::FreeLibrary(module_);
        pdtest::RemoveTree(store_);
    }

    // A task of the engine (not added) as the only row.
    ITask* AddTask(LONG kind, const wchar_t* url) {
        tk::ComPtr<ITask> task;
        EXPECT_EQ(engine_->CreateTask(kind, task.put()), S_OK);
        tk::ComPtr<IUrlTask> web;
        // A null url skips SetUrl, which leaves a web task with an empty address. A kind that
        // doesn't offer IUrlTask passes through here without an error.
        if (url && SUCCEEDED(task.As(web)) && web)
            web->SetUrl(url);
        auto row = std::make_unique<TaskRow>();
        row->engineTask = task.Copy();
        // The new row must land at index 0 even when earlier tasks are still listed, so
        // CopyAddressOfTopRow acts on the task added last.
        EXPECT_EQ(list_.AddRow(std::move(row)), 0);
        // The pointer is returned without a reference for the caller: the row holds the task, and
        // the test must not release it.
        return task.get();
    }
    // "复制网址到剪切板" for the row under the last click (a double click places it).
    std::string CopyAddressOfTopRow() {
        // The marker text goes in first, so reading it back means that the command wrote nothing.
        // Both messages are sent, not posted, so the list has handled them before the clipboard is
        // read.
        SetClipboard("untouched");
        ::SendMessageW(list_.hwnd(), WM_LBUTTONDBLCLK, 0, MAKELPARAM(100, 30));
        ::SendMessageW(list_.hwnd(), WM_COMMAND, pd::kCmdCopyAddress, 0);
        return ClipboardBytes();
    }

    std::wstring store_;
    HMODULE module_ = nullptr;
    tk::ComPtr<IDownloadEngine> engine_;
    std::unique_ptr<Host> host_;
    TaskListView list_;
};

TEST_F(CommandsListTest, CopyAddressWritesCodePage936AndLeavesTheClipboardWithoutAnAddress) {
    // Non-ASCII characters stand in both the path and the query, so text in another encoding can't
    // pass: the two characters before ".bin" take four bytes in code page 936 but six in UTF-8.
    const std::wstring url = L"http://127.0.0.1:8080/files/报告.bin?来源=测试";
    AddTask(engine::kKindWeb, url.c_str());
    EXPECT_EQ(CopyAddressOfTopRow(), om::utf16_to_gbk(url.c_str(), url.size()));
    EXPECT_EQ(om::get_clipboard_text(nullptr), url);

    AddTask(engine::kKindWeb, nullptr);
    EXPECT_EQ(CopyAddressOfTopRow(), "untouched") << "an empty address copies nothing";
    AddTask(engine::kKindBt, nullptr);
    EXPECT_EQ(CopyAddressOfTopRow(), "untouched") << "a seed-file task has no address";
}

TEST_F(CommandsListTest, PrivateRequestsAnswerWithTheEngineResult) {
    ITask* task = AddTask(engine::kKindWeb, L"http://127.0.0.1:1/x.bin");
    // Not added to the engine: it refuses both, and the requests say so.
    EXPECT_EQ(::SendMessageW(list_.hwnd(), pd::WM_PD_PAUSE_TASK, reinterpret_cast<WPARAM>(task), 0), 0);
    EXPECT_EQ(::SendMessageW(list_.hwnd(), pd::WM_PD_START_TASK, reinterpret_cast<WPARAM>(task), 0), 0);
    // The same two requests are repeated after AddTask, so the engine's acceptance is what turns
    // the answers from 0 to 1. Start goes first here, so that the pause meets a started task.
    ASSERT_EQ(engine_->AddTask(task), engine::kTaskAdded);
    EXPECT_EQ(::SendMessageW(list_.hwnd(), pd::WM_PD_START_TASK, reinterpret_cast<WPARAM>(task), 0), 1);
    EXPECT_EQ(::SendMessageW(list_.hwnd(), pd::WM_PD_PAUSE_TASK, reinterpret_cast<WPARAM>(task), 0), 1);
    // Accepted until the countdown exists; the list stays as it was.
    EXPECT_EQ(::SendMessageW(list_.hwnd(), pd::WM_PD_POWER_OFF_DIALOG, 0, 0), 0);
    EXPECT_EQ(list_.RowCount(), 1);
}

} // namespace
