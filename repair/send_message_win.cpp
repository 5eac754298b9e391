#include "repair/send_message_win.h"

#include "repair/wire_handle.h"

namespace pixmend {
namespace {

// A browser window answers at once; one whose thread hangs or stalls must not stop Pixmend's only
// thread for longer than this.
constexpr UINT kSendTimeoutMs = 5000;

} // namespace

LRESULT send_message(IpcMessage* message, std::uint32_t tag) {
    if (!message)
        return -1;
    auto bytes = message->Serialize();
    if (!bytes)
        return -2;
    COPYDATASTRUCT cds{};
    cds.dwData = tag ? tag : ::GetTickCount();
    cds.cbData = static_cast<DWORD>(bytes->size());
    cds.lpData = const_cast<std::uint8_t*>(bytes->data());
    DWORD_PTR result = 0;
    if (!::SendMessageTimeoutW(HwndFromWire(message->destination), WM_COPYDATA, 0,
                               reinterpret_cast<LPARAM>(&cds), SMTO_NORMAL | SMTO_ABORTIFHUNG, kSendTimeoutMs,
                               &result))
        return 0;
    return static_cast<LRESULT>(result);
}

} // namespace pixmend
