#include "repair/send_message_win.h"

#include "repair/wire_handle.h"

namespace pixmend {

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
    return ::SendMessageW(HwndFromWire(message->destination), WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&cds));
}

} // namespace pixmend
