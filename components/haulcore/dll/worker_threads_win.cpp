/*
 * Starts the engine's worker and writer threads, each holding a reference on the module that it
 * gives up as it exits. A worker also owns a WorkerStart and one task reference; it runs the probe
 * or the transfer for the task's kind, reports to the core, then frees both.
 */
#include "components/haulcore/dll/worker_threads_win.h"

#include <memory>
#include <new>

#include "components/haulcore/dll/engine_core.h"

namespace haul {
namespace {

struct WorkerStart {
    Task* task; // one reference
    uint64_t runId;
    bool probe;
};

DWORD WINAPI WorkerThread(void* param) {
    auto* ws = static_cast<WorkerStart*>(param);
    Task* t = ws->task;
    if (ws->probe)
        RunProbe(t, ws->runId);
    else if (t->kind == engine::kKindEd2k)
        RunEd2kTransfer(t, ws->runId);
    else if (t->kind == engine::kKindBt)
        RunBtTransfer(t, ws->runId);
    else
        RunTransfer(t, ws->runId);
    {
        // The task's reference may be the last one to the core: keep it until the task is gone.
        std::shared_ptr<EngineCore> core = t->core;
        // WorkerEnded still uses the task, so the release comes after it. The inner block matters
        // too: FreeLibraryAndExitThread never returns, so a core pointer in the outer scope would
        // never be released.
        core->WorkerEnded(t, ws->runId, ws->probe);
        t->Release();
        delete ws;
    }
    FreeLibraryAndExitThread(g_module, 0);
}

DWORD WINAPI WriterThread(void* param) {
    // No reference is taken on the core; it must outlive WriterLoop.
    static_cast<EngineCore*>(param)->WriterLoop();
    FreeLibraryAndExitThread(g_module, 0);
}

// Keeps the module loaded for the thread's life; the thread ends with FreeLibraryAndExitThread.
tk::UniqueHandle StartPinnedThread(LPTHREAD_START_ROUTINE proc, void* param) {
    HMODULE pin = nullptr;
    // Adds a module reference, as no flag says otherwise. If CreateThread fails, nobody else would
    // drop it, hence the FreeLibrary below.
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCWSTR>(&WorkerThread),
                            &pin))
        return {};
    tk::UniqueHandle thread(CreateThread(nullptr, 0, proc, param, 0, nullptr));
    if (!thread)
        FreeLibrary(pin);
    return thread;
}

} // namespace

tk::UniqueHandle StartWorkerThread(Task* t, uint64_t runId, bool probeOnly) {
    auto* ws = new (std::nothrow) WorkerStart{t, runId, probeOnly};
    if (!ws)
        return {};
    // Taken before the thread starts, since the worker may finish and release it before this
    // function returns.
    t->AddRef();
    tk::UniqueHandle thread = StartPinnedThread(WorkerThread, ws);
    if (!thread) {
        t->Release();
        delete ws;
    }
    return thread;
}

tk::UniqueHandle StartWriterThread(EngineCore* core) {
    return StartPinnedThread(WriterThread, core);
}

} // namespace haul
