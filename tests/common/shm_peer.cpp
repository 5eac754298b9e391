// The other process of the shared-memory tests. Commands:
//   create NAME SIZE TEXT READY QUIT   create the block, write TEXT, signal READY, wait for QUIT
//   hold NAME READY QUIT                open it, keep the mutex until QUIT
//   die-holding NAME READY              open it, take the mutex and exit without releasing it
//   try-lock NAME                       exit 0 when the mutex can be had at once, 1 when not
//   check NAME SIZE TEXT                exit 0 when the header holds SIZE and the data starts with TEXT
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "common/share_memory.h"
#include "common/text.h"
#include "toolkit/handles.h"

using om::win32::multiprocess::share_memory;

namespace {
std::string narrow(const wchar_t* s) {
    return om::utf16_to_utf8(om::as_u16(s));
}

tk::UniqueHandle event(const wchar_t* name) {
    return tk::UniqueHandle(::OpenEventW(EVENT_MODIFY_STATE | SYNCHRONIZE, FALSE, name));
}
} // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 3)
        return 100;
    const std::wstring cmd = argv[1];
    const std::string name = narrow(argv[2]);
    share_memory block;
    if (cmd == L"create" && argc == 7) {
        if (!block.open(name.c_str(), static_cast<uint32_t>(std::wcstoul(argv[3], nullptr, 10))))
            return 10;
        const std::string text = narrow(argv[4]);
        char* data = static_cast<char*>(block.lock());
        if (!data)
            return 11;
        std::memcpy(data, text.data(), text.size());
        block.unlock();
        ::SetEvent(event(argv[5]).get());
        return ::WaitForSingleObject(event(argv[6]).get(), 60000) == WAIT_OBJECT_0 ? 0 : 12;
    }
    if (cmd == L"hold" && argc == 5) {
        if (!block.open(name.c_str(), 0, true))
            return 20;
        if (!block.lock())
            return 21;
        ::SetEvent(event(argv[3]).get());
        const DWORD r = ::WaitForSingleObject(event(argv[4]).get(), 60000);
        block.unlock();
        return r == WAIT_OBJECT_0 ? 0 : 22;
    }
    if (cmd == L"die-holding" && argc == 4) {
        if (!block.open(name.c_str(), 0, true))
            return 30;
        if (!block.lock())
            return 31;
        ::SetEvent(event(argv[3]).get());
        ::ExitProcess(0); // the mutex is abandoned
    }
    if (cmd == L"try-lock" && argc == 3) {
        if (!block.open(name.c_str(), 0, true))
            return 40;
        if (!block.lock(0))
            return 1;
        block.unlock();
        return 0;
    }
    if (cmd == L"check" && argc == 5) {
        if (!block.open(name.c_str(), 0, true, true))
            return 50;
        const char* data = static_cast<const char*>(block.lock());
        if (!data)
            return 51;
        const std::string text = narrow(argv[4]);
        const bool ok = block.size() == std::wcstoul(argv[3], nullptr, 10) &&
                        std::memcmp(data, text.data(), text.size()) == 0;
        block.unlock();
        return ok ? 0 : 1;
    }
    return 100;
}
