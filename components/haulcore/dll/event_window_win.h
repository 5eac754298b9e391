// Event delivery to the sinks' threads: a message-only window per thread that set a sink.
// Workers post to it; the window calls the sink on its own thread, through that thread's loop.
// Lifetime: a thread's window lives until that thread's engine shuts down (or the thread destroys
// it); events still queued for a window that goes are dropped with their task references.
#pragma once

#include <windows.h>

namespace haul {

class Task;

// The calling thread's event window, created on first use; null when it cannot be made.
HWND EventWindowForThisThread();
void DestroyEventWindowOfThisThread();
// Queues `event` of `t` for the sink behind `window` (caller holds the engine's lock). The event
// holds a reference to the task until delivered or dropped.
void PostTaskEvent(HWND window, Task* t, LONG event);

} // namespace haul
