// Moving the pointer in wine tests. Under wine a late pointer event of an earlier move can put
// the pointer back where it was, so a test that reads the cursor right after SetCursorPos may see
// the old place: the move is repeated until the system reports the new one.
#pragma once
#include <windows.h>

#include "tests/support/wait.h"

namespace pdtest {

// Screen coordinates; false when the system never reported the pointer there within `ms`.
inline bool MovePointer(int x, int y, int ms = 2000) {
    return WaitFor(
        [&] {
            ::SetCursorPos(x, y);
            Pump(30);
            POINT now{};
            ::GetCursorPos(&now);
            return now.x == x && now.y == y;
        },
        ms);
}

} // namespace pdtest
