// Sends a protocol message to the window named as its destination, synchronously, as WM_COPYDATA.
#pragma once
#include <windows.h>

#include <cstdint>

#include "repair/ipc_message.h"

namespace pixmend {

// The result of SendMessage; -1 without a message, -2 when it cannot be serialised. dwData is the
// tag, or the tick count when the tag is 0.
LRESULT send_message(IpcMessage* message, std::uint32_t tag = 0);

} // namespace pixmend
