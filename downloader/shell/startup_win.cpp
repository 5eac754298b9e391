// Process entry of Pelidrop: COM and OLE, the graphics binding, the verb, the single-instance
// rule with the hand-over to a running instance, the engine, the main window and its loop.
#include <windows.h>
#include <commctrl.h>
#include <ole2.h>

#include <string>

#include "common/graphics.h"
#include "common/system.h"
#include "downloader/engine/task_manager.h"
#include "downloader/resources/main_messages.h"
#include "downloader/resources/resource.h"
#include "downloader/shell/batch_task_dialog.h"
#include "downloader/shell/handoff_block.h"
#include "downloader/shell/main_dialog.h"
#include "downloader/shell/settings.h"
#include "downloader/shell/verbs.h"
#include "toolkit/app_module.h"
#include "toolkit/message.h"

namespace pd {
namespace {

// The single-instance mutex; the running window is found by its title (string resource 129).
constexpr wchar_t kInstanceMutexName[] = L"KVMutex";

void BindGraphics() {
    om::graphics().load(); // without the library the program still runs, unskinned
}

void ReleaseGraphics() {
    om::graphics().unload();
}

// Created once, on the first query, and kept open until the process ends.
bool AnotherInstanceExists() {
    static const bool existed = [] {
        HANDLE mutex = ::CreateMutexW(nullptr, FALSE, kInstanceMutexName);
        return mutex && ::GetLastError() == ERROR_ALREADY_EXISTS;
    }();
    return existed;
}

HWND FindRunningWindow() {
    wchar_t title[64] = {};
    ::LoadStringW(tk::ThisModule(), IDS_TITLE, title, 64);
    HWND window = ::FindWindowW(nullptr, title);
    return window && ::IsWindow(window) ? window : nullptr;
}

// The batch the browser offered, shown for the user to choose from (owned by the thread's active
// window, if any). Nothing from the block is created before the user confirmed it here.
struct BatchChoice {
    INT_PTR result = IDCANCEL;
    std::wstring folder;
    std::vector<BatchEntry> selection;
};

BatchChoice ConfirmBatch() {
    INITCOMMONCONTROLSEX controls{sizeof(controls), ICC_LISTVIEW_CLASSES};
    ::InitCommonControlsEx(&controls);
    BatchTaskDialog dialog;
    std::vector<BatchEntry> offered;
    ReadBatch(offered);
    dialog.SetOffered(std::move(offered));
    BatchChoice choice;
    choice.result = dialog.DoModal(::GetActiveWindow());
    choice.folder = dialog.folder();
    choice.selection = dialog.confirmed();
    return choice;
}

void Run(MainDialog& main, int showCommand) {
    tk::ScopedMessageLoop loop;
    const bool download = main.pendingDownload;
    const bool batch = main.pendingBatch;
    if (!main.Create(nullptr))
        return;
    LRESULT result = 0;
    if (download)
        result = main.AutoCreateTask();
    else if (batch)
        result = main.CreateBatchTasks();
    if (result != 0) {
        ::DestroyWindow(main.hwnd()); // never shown
        return;
    }
    if (main.directDownload)
        main.DirectDownload();
    ::ShowWindow(main.hwnd(), showCommand);
    loop.loop().Run();
}

int Main(HINSTANCE instance, const wchar_t* commandLine, int showCommand) {
    ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    ::OleInitialize(nullptr);
    BindGraphics();

    MainDialog& main = TheMainDialog();
    const std::wstring line = commandLine ? commandLine : L"";
    switch (ParseVerb(std::u16string_view(reinterpret_cast<const char16_t*>(line.data()), line.size()))) {
    case Verb::Download:
        main.pendingDownload = true;
        break;
    case Verb::DirectDownload:
        main.directDownload = true;
        break;
    case Verb::BatchDownload: {
        BatchChoice choice = ConfirmBatch();
        if (choice.result == IDCANCEL) {
            ReleaseGraphics();
            return 0;
        }
        if (choice.selection.empty())
            break;
        main.pendingBatch = true;
        HWND running = AnotherInstanceExists() ? FindRunningWindow() : nullptr;
        if (running) {
            // The block carries the selection; the running window reads it again on 1139.
            WriteBatch(choice.selection);
            ::PostMessageW(running, WM_PD_BATCH_DOWNLOAD, 0, 0);
            return 0;
        }
        main.batchFolder = std::move(choice.folder);
        main.batchEntries = std::move(choice.selection);
        break;
    }
    case Verb::Plain:
        break;
    }

    if (AnotherInstanceExists()) {
        if (HWND running = FindRunningWindow()) {
            // Sent, so this process waits until the running instance has handled the request.
            if (main.pendingDownload)
                ::SendMessageW(running, WM_PD_AUTO_CREATE_TASK, 1, 0);
            else if (main.directDownload)
                ::SendMessageW(running, WM_PD_DIRECT_DOWNLOAD, 0, 0);
            om::activate_window(running);
        }
        return 0;
    }

    INITCOMMONCONTROLSEX controls{sizeof(controls), ICC_BAR_CLASSES};
    ::InitCommonControlsEx(&controls);
    tk::Module().Init(instance);
    if (!LoadEngine())
        return -1; // at once, nothing shown, nothing cleaned up
    Run(main, showCommand);
    ReleaseGraphics();
    UnloadEngine();
    tk::Module().Term();
    ::OleUninitialize();
    ::CoUninitialize();
    return 1;
}

} // namespace
} // namespace pd

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR commandLine, int showCommand) {
    return pd::Main(instance, commandLine, showCommand);
}
