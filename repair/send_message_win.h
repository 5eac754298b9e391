// Sends a protocol message to the window named as its destination, synchronously, as WM_COPYDATA.
#pragma once
#include <windows.h>

#include <cstdint>

#include "repair/ipc_message.h"

namespace pixmend {

// The receiver's answer, 0 when it is hung or does not answer within a few seconds; -1 without a
// message, -2 when it cannot be serialised. dwData is the tag, or the tick count when the tag is 0.
LRESULT send_message(IpcMessage* message, std::uint32_t tag = 0);

} // namespace pixmend
