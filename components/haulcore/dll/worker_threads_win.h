// The engine's threads: a worker per running transfer or probe, and the store writer. Each keeps
// the module loaded for its life and ends with FreeLibraryAndExitThread, so a DLL whose last
// caller let go is unmapped only after its threads have left it.
#pragma once

#include <cstdint>

#include "toolkit/handles.h"

namespace haul {

class EngineCore;
class Task;

// Runs the transfer (or probe) of `t` for `runId`, then tells the engine (EngineCore::WorkerEnded).
// The thread holds a reference to the task. Null when the thread could not start.
tk::UniqueHandle StartWorkerThread(Task* t, uint64_t runId, bool probeOnly);
// Runs core->WriterLoop(); the core outlives the thread (its shut-down waits for it).
tk::UniqueHandle StartWriterThread(EngineCore* core);

} // namespace haul
