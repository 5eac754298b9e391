// Inside Haulcore.dll: the engine's shared state and the entry points of its parts. One EngineCore
// per engine; tasks and the COM engine object share it. Every mutable field of the core and of
// every task is guarded by EngineCore::mu, which is never held across a network or disk wait.
//
// EngineCore's jobs are split by file: scheduling and shut-down (engine_core.cpp), loading and
// saving the task list (engine_store_win.cpp); its threads start in worker_threads_win.cpp.
#pragma once

#include <windows.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "components/haulcore/dll/task.h"
#include "toolkit/class_factory.h"
#include "toolkit/handles.h"

namespace haul {

extern HMODULE g_module;

class EngineCore : public std::enable_shared_from_this<EngineCore> {
  public:
    static constexpr int kMaxActive = 5;

    EngineCore();
    ~EngineCore();

    // Loads the store once (first caller does the disk work); false when the folder is unusable.
    bool EnsureLoaded(LONG* loaded = nullptr);
    void Shutdown();

    // All below: caller holds mu.
    void Schedule();
    void MarkDirty();
    // Marks the state dirty and waits until the store on disk holds it; false when it could not be
    // written (or the writer has stopped). Before bytes the store counts are cut from a file.
    bool SaveAndWait(std::unique_lock<std::mutex>& lk);
    void Enqueue(Task* t);                // start request: queued behind earlier ones
    void Stop(Task* t, LONG state);       // pause, delete, shutdown: the worker stops at its next step
    void Post(std::function<void()> job); // disk work off the caller's thread
    void FireEvent(Task* t, LONG event);
    void StartWorker(Task* t, bool probeOnly); // a transfer, or a probe (no slot)
    int ActiveCount() const;

    // A worker thread's run ended (takes mu itself).
    void WorkerEnded(Task* t, uint64_t runId, bool probeOnly);
    // The store writer thread's body: saves while the engine runs, then once more at shut-down.
    void WriterLoop();

    std::mutex mu;
    std::condition_variable cv; // workers' back-off waits and the writer's queue
    std::vector<Task*> tasks;   // added tasks, one reference each, in the order added
    Task* probe = nullptr;      // the probe task, one reference
    int64_t nextId = 1;
    uint64_t nextSeq = 1;
    int retries = 10;
    int connections = 8;      // per task, when the server takes ranges
    int lowSpeedSeconds = 30; // a connection slower than 1 KiB/s for this long is dropped
    bool loaded = false;
    bool loading = false;
    bool loadFailed = false;
    bool shuttingDown = false;
    std::wstring storeFolder; // ends with '\'

  private:
    void SaveNow();
    void StopWriter(); // the last save; the writer thread has ended when it returns
    void StopTransfersLocked();
    void ReleaseTasks();
    void PruneThreads();

    tk::ModuleRef module_;
    std::vector<tk::UniqueHandle> threads_; // worker threads, pruned as they end
    tk::UniqueHandle writer_;
    bool dirty_ = false;
    bool writerStop_ = false;
    uint64_t changeSeq_ = 0; // bumped by SaveAndWait; a save records the number it saw
    uint64_t triedSeq_ = 0;  // the newest number a save was attempted for
    uint64_t savedSeq_ = 0;  // ... and written for
    std::deque<std::function<void()>> jobs_;
};

// Transfers (transfer_win.cpp). Both run on a worker thread and return when done, failed or
// stopped (runId no longer current).
void RunTransfer(Task* t, uint64_t runId);
void RunProbe(Task* t, uint64_t runId);
// Closes a worker's session from another thread (caller holds mu).
void AbortSession(TaskFields& f);
// The engine's usual end of a download whose temporary file `tempName` in `folder` is complete
// (size and checks done by the caller): final name, finishing record, rename, zone mark. `file`
// is closed on the way. FinishedEarlier: a kill came right after such a rename; true when the
// task was recorded as complete.
bool FinishDownload(Task* t, uint64_t runId, HANDLE& file, const std::wstring& folder,
                    const std::wstring& tempName);
bool FinishedEarlier(Task* t, uint64_t runId, const std::wstring& folder, const std::wstring& tempName);
// eD2k transfers (ed2k_transfer_win.cpp), on a worker thread like RunTransfer.
void RunEd2kTransfer(Task* t, uint64_t runId);
// BitTorrent transfers (bt_transfer_win.cpp), on a worker thread like RunTransfer.
void RunBtTransfer(Task* t, uint64_t runId);
// Deletes a BitTorrent task's files below folder\root (bt_disk_win.cpp); nothing without a root.
void DeleteBtTaskFiles(const std::wstring& torrentPath, std::wstring folder, const std::wstring& root);

// Store (store_win.cpp).
std::wstring DefaultStoreFolder();
std::string ProtectSecret(const std::wstring& secret);
std::wstring UnprotectSecret(const std::string& blob);
bool WriteFileAtomically(const std::wstring& path, const std::string& bytes);
bool ReadWholeFile(const std::wstring& path, std::string& bytes, size_t maxBytes);

inline int64_t NowMs() {
    return static_cast<int64_t>(GetTickCount64());
}
inline BSTR MakeBstr(const std::wstring& s) {
    return SysAllocStringLen(s.data(), static_cast<UINT>(s.size()));
}

// COM objects made by the engine (objects.cpp).
HRESULT CreateTaskList(std::vector<Task*> tasks, ITaskList** out); // takes the references
HRESULT OpenTorrentInfo(const std::wstring& path, ITorrentInfo** out);

} // namespace haul
