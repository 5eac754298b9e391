// EngineCore: scheduling (at most five transfers at once, the rest queued in start order), the
// worker threads' bookkeeping, event firing and shut-down.
#include "components/haulcore/dll/engine_core.h"

#include <algorithm>

#include "components/haulcore/dll/event_window_win.h"
#include "components/haulcore/dll/worker_threads_win.h"

namespace haul {
namespace {

constexpr DWORD kShutdownWaitMs = 45000;

} // namespace

EngineCore::EngineCore() {
    writer_ = StartWriterThread(this);
}

EngineCore::~EngineCore() {
    Shutdown();
}

int EngineCore::ActiveCount() const {
    int n = 0;
    for (Task* t : tasks)
        n += t->f.workerAlive ? 1 : 0;
    return n;
}

void EngineCore::PruneThreads() {
    auto done = [](const tk::UniqueHandle& h) { return WaitForSingleObject(h.get(), 0) == WAIT_OBJECT_0; };
    threads_.erase(std::remove_if(threads_.begin(), threads_.end(), done), threads_.end());
}

void EngineCore::StartWorker(Task* t, bool probeOnly) {
    PruneThreads();
    tk::UniqueHandle thread = StartWorkerThread(t, t->f.runId, probeOnly);
    if (!thread) {
        if (!probeOnly) {
            t->f.wantRun = false;
            t->f.state = engine::kStateFailed;
        }
        return;
    }
    threads_.push_back(std::move(thread));
    if (!probeOnly) {
        t->f.workerAlive = true;
        t->f.state = engine::kStateConnecting;
    }
}

void EngineCore::WorkerEnded(Task* t, uint64_t runId, bool probeOnly) {
    std::lock_guard lk(mu);
    if (!probeOnly) {
        t->f.workerAlive = false;
        if (t->f.runId == runId)
            t->f.wantRun = false;
        t->f.speed.Reset();
        MarkDirty();
        Schedule();
    }
    cv.notify_all();
}

void EngineCore::Schedule() {
    if (shuttingDown)
        return;
    std::vector<Task*> queued;
    for (Task* t : tasks)
        if (t->f.wantRun && !t->f.workerAlive && !t->f.deleted)
            queued.push_back(t);
    std::sort(queued.begin(), queued.end(), [](Task* a, Task* b) { return a->f.queueSeq < b->f.queueSeq; });
    int alive = ActiveCount();
    for (Task* t : queued) {
        if (alive < kMaxActive) {
            StartWorker(t, false);
            ++alive;
        } else {
            t->f.state = engine::kStateStarting;
        }
    }
}

void EngineCore::Enqueue(Task* t) {
    if (t->f.state == engine::kStateCompleted)
        return;
    if (t->f.wantRun)
        return;
    t->f.wantRun = true;
    t->f.queueSeq = nextSeq++;
    ++t->f.runId;
    t->f.state = engine::kStateStarting;
    Schedule();
    MarkDirty();
}

void EngineCore::Stop(Task* t, LONG state) {
    ++t->f.runId;
    bool wasRunning = t->f.wantRun || t->f.workerAlive;
    t->f.wantRun = false;
    if (t->f.workerAlive)
        AbortSession(t->f);
    // A file being renamed stays "finishing" (so stored) until its worker records the outcome: a
    // kill then finds it complete instead of fetching it again.
    if ((wasRunning || t->f.state == engine::kStateStarting) && t->f.state != engine::kStateFinishing)
        t->f.state = state;
    t->f.speed.Reset();
    cv.notify_all();
    MarkDirty();
    Schedule();
}

void EngineCore::FireEvent(Task* t, LONG event) {
    if (!t->f.sinkWindow || !t->f.sink)
        return;
    PostTaskEvent(t->f.sinkWindow, t, event);
}

void EngineCore::Shutdown() {
    std::vector<tk::UniqueHandle> workers;
    {
        std::lock_guard lk(mu);
        if (shuttingDown)
            return;
        StopTransfersLocked();
        workers.swap(threads_);
    }
    // Workers stop at once: their connections were aborted. The caller is the UI thread, so one
    // bound for them all, not one per worker.
    const ULONGLONG deadline = GetTickCount64() + kShutdownWaitMs;
    for (const tk::UniqueHandle& h : workers) {
        const ULONGLONG now = GetTickCount64();
        WaitForSingleObject(h.get(), now < deadline ? static_cast<DWORD>(deadline - now) : 0);
    }
    workers.clear();
    StopWriter();
    ReleaseTasks();
    DestroyEventWindowOfThisThread();
}

void EngineCore::StopTransfersLocked() {
    for (Task* t : tasks) {
        bool resume = t->f.wantRun;
        if (resume || t->f.workerAlive) {
            ++t->f.runId;
            t->f.wantRun = false;
            if (t->f.workerAlive)
                AbortSession(t->f);
        }
        // Remembered as running: the next engine resumes it. A paused task's worker that is
        // still winding down keeps the task paused.
        if (resume)
            t->f.state = engine::kStateStarting;
    }
    shuttingDown = true;
    if (probe) {
        ++probe->f.runId;
        AbortSession(probe->f);
    }
    cv.notify_all();
}

// The engine's references to its tasks, and the tasks' references to their sinks, go.
void EngineCore::ReleaseTasks() {
    std::vector<Task*> release;
    {
        std::lock_guard lk(mu);
        release.swap(tasks);
        if (probe)
            release.push_back(std::exchange(probe, nullptr));
        for (Task* t : release) {
            if (t->f.sink)
                t->f.sink->Release();
            t->f.sink = nullptr;
            t->f.sinkWindow = nullptr;
        }
    }
    for (Task* t : release)
        t->Release();
}

} // namespace haul
