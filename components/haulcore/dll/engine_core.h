// Inside Haulcore.dll: the engine's shared state, the task object and the entry points of the
// worker threads. One EngineCore per engine; tasks and the COM engine object share it. Every
// mutable field of the core and of every task is guarded by EngineCore::mu, which is never held
// across a network or disk wait.
#pragma once

#include <windows.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "components/haulcore/core/progress.h"
#include "components/haulcore/include/engine_interfaces.h"

namespace haul {

extern HMODULE g_module;
void ModuleLock();
void ModuleUnlock();

class EngineCore;

// Everything a task knows; guarded by EngineCore::mu.
struct TaskFields {
    LONG state = engine::kStatePaused;
    std::wstring url, referrer, cookie, folder, name, tempName, torrentPath;
    std::string protectedCookie; // DPAPI blob of `cookie`, made by the store writer
    bool cookieProtected = true; // protectedCookie matches cookie
    int64_t total = 0;           // 0: unknown
    ByteRanges done;             // bytes of the target that are in the temporary file
    std::string etag, lastModified;
    bool openWhenDone = false;
    bool added = false; // in the engine's list (and store)
    bool deleted = false;
    bool deleteTempOnStop = false; // deleted with its file while the worker still ran
    std::vector<int32_t> selection;
    // Running: wantRun = queued or transferring; active = holds a transfer slot.
    bool wantRun = false;
    bool active = false;
    bool workerAlive = false;
    uint64_t queueSeq = 0;
    uint64_t runId = 0;      // changes on every start, pause and delete; stale workers stop
    void* session = nullptr; // the worker's WinINet session; a pause closes it to cut waits
    bool sessionClosedByOther = false;
    SpeedMeter speed;
    int64_t lastSaveMs = 0;
    ITaskEventSink* sink = nullptr; // one reference
    HWND sinkWindow = nullptr;      // the message-only window of the thread that set the sink
};

class Task final : public IUrlTask, public IEd2kTask, public IBtTask {
  public:
    Task(std::shared_ptr<EngineCore> core, LONG kind, int64_t id);
    ~Task();

    // IUnknown
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    // ITask
    HRESULT STDMETHODCALLTYPE GetKind(LONG* kind) override;
    HRESULT STDMETHODCALLTYPE GetId(LONGLONG* id) override;
    HRESULT STDMETHODCALLTYPE Reserved5() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetState(LONG* state) override;
    HRESULT STDMETHODCALLTYPE GetTotalSize(LONGLONG* size) override;
    HRESULT STDMETHODCALLTYPE GetDoneSize(LONGLONG* size) override;
    HRESULT STDMETHODCALLTYPE GetSpeed(LONGLONG* speed) override;
    HRESULT STDMETHODCALLTYPE Reserved10() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE IsRunning(LONG* running) override;
    HRESULT STDMETHODCALLTYPE SetSavePath(LPCWSTR folder) override;
    HRESULT STDMETHODCALLTYPE GetSavePath(BSTR* folder) override;
    HRESULT STDMETHODCALLTYPE SetFileName(LPCWSTR name) override;
    HRESULT STDMETHODCALLTYPE GetFileName(BSTR* name) override;
    HRESULT STDMETHODCALLTYPE Reserved16() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved17() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved18() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved19() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved20() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved21() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved22() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved23() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved24() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved25() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved26() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved27() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Restart() override;
    HRESULT STDMETHODCALLTYPE SetOpenWhenDone(LONG open) override;
    HRESULT STDMETHODCALLTYPE GetOpenWhenDone(LONG* open) override;
    // IUrlTask, IEd2kTask, IBtTask (one object answers the interface of its kind)
    HRESULT STDMETHODCALLTYPE SetEventSink(ITaskEventSink* sink) override;
    HRESULT STDMETHODCALLTYPE Reserved31() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetUrl(LPCWSTR url) override;
    HRESULT STDMETHODCALLTYPE Reserved32() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetUrl(BSTR* url) override;
    HRESULT STDMETHODCALLTYPE SetTorrentFile(LPCWSTR path) override;
    HRESULT STDMETHODCALLTYPE SetReferrer(LPCWSTR referrer) override;
    HRESULT STDMETHODCALLTYPE Reserved34() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved35() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetCookie(LPCWSTR cookie) override;
    HRESULT STDMETHODCALLTYPE SetFileSelection(const LONG* flags, LONG count) override;
    HRESULT STDMETHODCALLTYPE Reserved37() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetFileSelection(LONG* count, LONG* flags) override;
    HRESULT STDMETHODCALLTYPE GetTorrentFile(BSTR* path) override;

    ITask* AsTask() { return static_cast<IUrlTask*>(this); }
    static Task* From(ITask* task); // our object behind an ITask, or null

    const std::shared_ptr<EngineCore> core;
    const LONG kind;
    const int64_t id;
    TaskFields f; // guarded by core->mu

  private:
    LONG refs_ = 1;
};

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
    void Enqueue(Task* t);                // start request: queued behind earlier ones
    void Stop(Task* t, LONG state);       // pause, delete, shutdown: the worker stops at its next step
    void Post(std::function<void()> job); // disk work off the caller's thread
    void FireEvent(Task* t, LONG event);
    void StartWorker(Task* t, bool probeOnly); // a transfer, or a probe (no slot)
    int ActiveCount() const;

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
    friend DWORD WINAPI WriterThread(void* param);
    friend DWORD WINAPI WorkerThread(void* param);
    void WriterLoop();
    void SaveNow();
    void PruneThreads();

    std::vector<HANDLE> threads_;
    HANDLE writer_ = nullptr;
    bool dirty_ = false;
    bool writerStop_ = false;
    std::deque<std::function<void()>> jobs_;
};

// Transfers (transfer_win.cpp). Both run on a worker thread and return when done, failed or
// stopped (runId no longer current).
void RunTransfer(Task* t, uint64_t runId);
void RunProbe(Task* t, uint64_t runId);
// Closes a worker's session from another thread (caller holds mu).
void AbortSession(TaskFields& f);

// Store (store_win.cpp).
std::wstring DefaultStoreFolder();
std::string ProtectSecret(const std::wstring& secret);
std::wstring UnprotectSecret(const std::string& blob);
bool WriteFileAtomically(const std::wstring& path, const std::string& bytes);
bool ReadWholeFile(const std::wstring& path, std::string& bytes, size_t maxBytes);

int64_t NowMs();
HWND EventWindowForThisThread(); // created on first use, on the calling thread
BSTR MakeBstr(const std::wstring& s);
std::wstring DefaultSaveFolder();

// COM objects made by the engine.
HRESULT CreateTaskList(std::vector<Task*> tasks, ITaskList** out); // takes the references
HRESULT OpenTorrentInfo(const std::wstring& path, ITorrentInfo** out);
HRESULT CreateEngine(REFIID iid, void** out);

} // namespace haul
