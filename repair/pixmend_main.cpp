// Pixmend: the browser's windowless image-repair helper. One instance per session, found by its
// start-up event; all work arrives as WM_COPYDATA on the hidden window and runs on this thread.
// It shows nothing and writes no output; it ends when idle or when its last client is gone.
#include <windows.h>
#include <commctrl.h>

#include "common/folders.h"
#include "common/system.h"
#include "repair/remote_message_window.h"
#include "repair/repair_handler.h"
#include "toolkit/app_module.h"
#include "toolkit/com.h"
#include "toolkit/handles.h"

namespace {

constexpr wchar_t kInstanceEventName[] = L"KV_ImgRepair_InitDone_Event_";

int RunPixmend(HINSTANCE instance) {
    tk::ComInit com(COINIT_APARTMENTTHREADED);
    INITCOMMONCONTROLSEX icc{sizeof icc, ICC_BAR_CLASSES};
    ::InitCommonControlsEx(&icc);
    tk::Module().Init(instance);

    // The event only marks that an instance runs; it is never signalled.
    tk::UniqueHandle event(::CreateEventW(nullptr, FALSE, FALSE, kInstanceEventName));
    if (!event || ::GetLastError() == ERROR_ALREADY_EXISTS) {
        tk::Module().Term();
        return 0;
    }
    // A protected-mode browser runs at low integrity and must be able to open it.
    om::set_low_integrity_label(event.get(), SE_KERNEL_OBJECT);

    ::SetCurrentDirectoryW(om::get_exe_folder().c_str());

    int exitCode = 0;
    {
        pixmend::RemoteMessageWindow window(pixmend::GetRepairManager());
        if (window.Create()) {
            tk::ScopedMessageLoop loop;
            exitCode = loop.loop().Run();
        }
        window.Destroy();
    }
    tk::Module().Term();
    return exitCode;
}

} // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
    try {
        return RunPixmend(instance);
    } catch (...) {
        return 0;
    }
}
