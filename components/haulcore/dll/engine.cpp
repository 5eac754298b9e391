// The engine: task registry and scheduling (at most five transfers at once, the rest queued in
// start order), the store writer thread, event delivery to the sinks' threads, and the COM
// engine object with its link parser.
#include <windows.h>
#include <shlobj.h>

#include <algorithm>
#include <new>

#include "common/text.h"
#include "components/haulcore/core/links.h"
#include "components/haulcore/core/task_store.h"
#include "components/haulcore/dll/engine_core.h"

namespace haul {

int64_t NowMs() {
    return static_cast<int64_t>(GetTickCount64());
}

BSTR MakeBstr(const std::wstring& s) {
    return SysAllocStringLen(s.data(), static_cast<UINT>(s.size()));
}

std::wstring DefaultSaveFolder() {
    return L"C:\\VIReruduzo\\";
}

// ---------------------------------------------------------------------------------------------
// Events: a message-only window per thread that set a sink; workers post, the window calls.
namespace {

constexpr UINT kEventMessage = WM_APP + 0x31;
constexpr wchar_t kSinkClass[] = L"HaulcoreEventWindow";

struct PostedEvent {
    Task* task; // one reference
    LONG event;
};

std::mutex g_windowsMu;
std::map<DWORD, HWND> g_windows; // thread id -> its event window
int g_windowCount = 0;

LRESULT CALLBACK EventWindowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) noexcept {
    if (msg == kEventMessage) {
        auto* ev = reinterpret_cast<PostedEvent*>(lp);
        ITaskEventSink* sink = nullptr;
        {
            std::lock_guard lk(ev->task->core->mu);
            if (!ev->task->f.deleted && ev->task->f.sinkWindow == hwnd)
                sink = ev->task->f.sink;
            if (sink)
                sink->AddRef();
        }
        if (sink) {
            sink->OnTaskEvent(ev->task->AsTask(), ev->event);
            sink->Release();
        }
        ev->task->Release();
        delete ev;
        return 0;
    }
    if (msg == WM_NCDESTROY) {
        // Events still queued for this window are dropped with their references.
        MSG m;
        while (PeekMessageW(&m, hwnd, kEventMessage, kEventMessage, PM_REMOVE)) {
            auto* ev = reinterpret_cast<PostedEvent*>(m.lParam);
            ev->task->Release();
            delete ev;
        }
        std::lock_guard lk(g_windowsMu);
        for (auto it = g_windows.begin(); it != g_windows.end(); ++it) {
            if (it->second == hwnd) {
                g_windows.erase(it);
                break;
            }
        }
        if (--g_windowCount == 0)
            ModuleUnlock();
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
}

} // namespace

// The calling thread's event window, created on first use.
HWND EventWindowForThisThread() {
    DWORD tid = GetCurrentThreadId();
    {
        std::lock_guard lk(g_windowsMu);
        auto it = g_windows.find(tid);
        if (it != g_windows.end())
            return it->second;
    }
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = EventWindowProc;
    wc.hInstance = g_module;
    wc.lpszClassName = kSinkClass;
    RegisterClassExW(&wc); // fails harmlessly when already registered
    HWND hwnd = CreateWindowExW(0, kSinkClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, g_module, nullptr);
    if (!hwnd)
        return nullptr;
    std::lock_guard lk(g_windowsMu);
    g_windows[tid] = hwnd;
    if (g_windowCount++ == 0)
        ModuleLock();
    return hwnd;
}

void DestroyEventWindowOfThisThread() {
    HWND hwnd = nullptr;
    {
        std::lock_guard lk(g_windowsMu);
        auto it = g_windows.find(GetCurrentThreadId());
        if (it != g_windows.end())
            hwnd = it->second;
    }
    if (hwnd)
        DestroyWindow(hwnd);
}

// ---------------------------------------------------------------------------------------------
// Threads

namespace {
struct WorkerStart {
    Task* task; // one reference
    uint64_t runId;
    bool probe;
};
} // namespace

DWORD WINAPI WorkerThread(void* param) {
    auto* ws = static_cast<WorkerStart*>(param);
    Task* t = ws->task;
    if (ws->probe)
        RunProbe(t, ws->runId);
    else
        RunTransfer(t, ws->runId);
    {
        std::shared_ptr<EngineCore> core = t->core;
        std::unique_lock lk(core->mu);
        if (!ws->probe) {
            t->f.workerAlive = false;
            if (t->f.runId == ws->runId)
                t->f.wantRun = false;
            t->f.speed.Reset();
            core->MarkDirty();
            core->Schedule();
        }
        core->cv.notify_all();
        lk.unlock();
        t->Release();
        delete ws;
    }
    FreeLibraryAndExitThread(g_module, 0);
}

DWORD WINAPI WriterThread(void* param) {
    auto* core = static_cast<EngineCore*>(param);
    core->WriterLoop();
    FreeLibraryAndExitThread(g_module, 0);
}

// Keeps the module loaded for a thread's life; the thread ends with FreeLibraryAndExitThread.
static HANDLE StartPinnedThread(LPTHREAD_START_ROUTINE proc, void* param) {
    HMODULE pin = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCWSTR>(&WorkerThread),
                            &pin))
        return nullptr;
    HANDLE h = CreateThread(nullptr, 0, proc, param, 0, nullptr);
    if (!h)
        FreeLibrary(pin);
    return h;
}

// ---------------------------------------------------------------------------------------------
// EngineCore

EngineCore::EngineCore() {
    ModuleLock();
    writer_ = StartPinnedThread(WriterThread, this);
}

EngineCore::~EngineCore() {
    Shutdown();
    ModuleUnlock();
}

int EngineCore::ActiveCount() const {
    int n = 0;
    for (Task* t : tasks)
        n += t->f.workerAlive ? 1 : 0;
    return n;
}

void EngineCore::MarkDirty() {
    dirty_ = true;
    cv.notify_all();
}

void EngineCore::Post(std::function<void()> job) {
    if (!writer_) {
        job(); // no writer thread (it could not start): do it here rather than never
        return;
    }
    jobs_.push_back(std::move(job));
    cv.notify_all();
}

void EngineCore::PruneThreads() {
    auto done = [](HANDLE h) {
        if (WaitForSingleObject(h, 0) != WAIT_OBJECT_0)
            return false;
        CloseHandle(h);
        return true;
    };
    threads_.erase(std::remove_if(threads_.begin(), threads_.end(), done), threads_.end());
}

void EngineCore::StartWorker(Task* t, bool probeOnly) {
    PruneThreads();
    auto* ws = new (std::nothrow) WorkerStart{t, t->f.runId, probeOnly};
    if (!ws)
        return;
    t->AddRef();
    HANDLE h = StartPinnedThread(WorkerThread, ws);
    if (!h) {
        t->Release();
        delete ws;
        if (!probeOnly) {
            t->f.wantRun = false;
            t->f.state = engine::kStateFailed;
        }
        return;
    }
    threads_.push_back(h);
    if (!probeOnly) {
        t->f.workerAlive = true;
        t->f.state = engine::kStateConnecting;
    }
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
    if (t->kind != engine::kKindWeb) {
        // BitTorrent and eD2k transfers are not available in this engine yet.
        t->f.state = engine::kStateFailed;
        MarkDirty();
        return;
    }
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
    if (wasRunning || t->f.state == engine::kStateStarting)
        t->f.state = state;
    t->f.speed.Reset();
    cv.notify_all();
    MarkDirty();
    Schedule();
}

void EngineCore::FireEvent(Task* t, LONG event) {
    if (!t->f.sinkWindow || !t->f.sink)
        return;
    auto* ev = new (std::nothrow) PostedEvent{t, event};
    if (!ev)
        return;
    t->AddRef();
    if (!PostMessageW(t->f.sinkWindow, kEventMessage, 0, reinterpret_cast<LPARAM>(ev))) {
        t->Release();
        delete ev;
    }
}

bool EngineCore::EnsureLoaded(LONG* loadedCount) {
    {
        std::unique_lock lk(mu);
        cv.wait(lk, [&] { return !loading; });
        if (loaded || loadFailed) {
            if (loadedCount)
                *loadedCount = static_cast<LONG>(tasks.size());
            return loaded;
        }
        loading = true;
    }
    std::wstring folder = DefaultStoreFolder();
    bool ok = !folder.empty();
    if (ok) {
        int rc = SHCreateDirectoryExW(nullptr, folder.c_str(), nullptr);
        ok = rc == ERROR_SUCCESS || rc == ERROR_ALREADY_EXISTS || rc == ERROR_FILE_EXISTS;
    }
    std::optional<StoreContents> store;
    if (ok) {
        // Newest first: a flushed next generation that a kill kept from being renamed in, then the
        // current one, then the one before it. A half-written file fails its checksum and is skipped.
        for (const wchar_t* name : {L"tasks.dat.new", L"tasks.dat", L"tasks.dat.bak"}) {
            std::string bytes;
            if (!ReadWholeFile(folder + name, bytes, 64u << 20))
                continue;
            store = parse_store(bytes);
            if (store)
                break;
        }
    }
    std::vector<std::pair<TaskRecord, std::wstring>> records;
    if (store)
        for (auto& r : store->tasks)
            records.emplace_back(std::move(r), UnprotectSecret(r.protectedCookie));

    std::lock_guard lk(mu);
    loading = false;
    cv.notify_all();
    if (!ok) {
        loadFailed = true;
        return false;
    }
    storeFolder = folder;
    if (store)
        nextId = std::max(nextId, store->nextId);
    std::vector<Task*> resume;
    for (auto& [r, cookie] : records) {
        if (r.kind != engine::kKindWeb && r.kind != engine::kKindBt && r.kind != engine::kKindEd2k)
            continue;
        Task* t = new (std::nothrow) Task(shared_from_this(), r.kind, r.id);
        if (!t)
            continue;
        nextId = std::max(nextId, r.id + 1);
        TaskFields& f = t->f;
        f.url = om::to_wide(r.url);
        f.referrer = om::to_wide(r.referrer);
        f.folder = om::to_wide(r.folder);
        f.name = om::to_wide(r.name);
        f.tempName = om::to_wide(r.tempName);
        f.torrentPath = om::to_wide(r.torrentPath);
        f.cookie = cookie;
        f.protectedCookie = r.protectedCookie;
        f.cookieProtected = true;
        f.total = r.totalSize;
        f.done = r.done;
        f.etag = r.etag;
        f.lastModified = r.lastModified;
        f.openWhenDone = r.openWhenDone;
        f.selection = r.selection;
        f.added = true;
        bool active =
            r.wasActive || (r.state >= engine::kStateStarting && r.state <= engine::kStateFinishing);
        f.state = active ? engine::kStatePaused : r.state;
        if (f.state != engine::kStatePaused && f.state != engine::kStateCompleted &&
            f.state != engine::kStateFailed)
            f.state = engine::kStatePaused;
        tasks.push_back(t);
        if (active)
            resume.push_back(t);
    }
    loaded = true;
    if (loadedCount)
        *loadedCount = static_cast<LONG>(tasks.size());
    // Transfers that were running when the engine last stopped go on where they were.
    for (Task* t : resume)
        Enqueue(t);
    return true;
}

void EngineCore::WriterLoop() {
    std::unique_lock lk(mu);
    for (;;) {
        cv.wait(lk, [&] { return writerStop_ || dirty_ || !jobs_.empty(); });
        while (!jobs_.empty()) {
            auto job = std::move(jobs_.front());
            jobs_.pop_front();
            lk.unlock();
            job();
            lk.lock();
        }
        if (dirty_ && loaded) {
            // Gather changes for a moment: progress of five transfers would otherwise mean many
            // writes a second.
            if (!writerStop_)
                cv.wait_for(lk, std::chrono::milliseconds(300), [&] { return writerStop_; });
            dirty_ = false;
            lk.unlock();
            SaveNow();
            lk.lock();
        } else if (dirty_) {
            dirty_ = false;
        }
        if (writerStop_ && jobs_.empty() && !dirty_)
            return;
    }
}

void EngineCore::SaveNow() {
    StoreContents store;
    std::wstring path;
    {
        std::lock_guard lk(mu);
        if (!loaded)
            return;
        store.nextId = nextId;
        path = storeFolder + L"tasks.dat";
        for (Task* t : tasks) {
            TaskFields& f = t->f;
            if (!f.cookieProtected) {
                f.protectedCookie = f.cookie.empty() ? std::string() : ProtectSecret(f.cookie);
                f.cookieProtected = true;
            }
            TaskRecord r;
            r.id = t->id;
            r.kind = t->kind;
            r.state = f.state;
            r.wasActive = f.wantRun || (shuttingDown && f.state == engine::kStateStarting);
            r.openWhenDone = f.openWhenDone;
            r.url = om::to_u16(f.url);
            r.referrer = om::to_u16(f.referrer);
            r.folder = om::to_u16(f.folder);
            r.name = om::to_u16(f.name);
            r.tempName = om::to_u16(f.tempName);
            r.torrentPath = om::to_u16(f.torrentPath);
            r.protectedCookie = f.protectedCookie;
            r.totalSize = f.total;
            r.done = f.done;
            r.etag = f.etag;
            r.lastModified = f.lastModified;
            r.selection = f.selection;
            store.tasks.push_back(std::move(r));
        }
    }
    WriteFileAtomically(path, serialize_store(store));
}

void EngineCore::Shutdown() {
    std::vector<HANDLE> waits;
    std::vector<Task*> release;
    {
        std::lock_guard lk(mu);
        if (shuttingDown)
            return;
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
        for (HANDLE h : threads_)
            waits.push_back(h);
        threads_.clear();
    }
    // Workers stop at their next read; a read that hangs ends with the receive time-out.
    for (HANDLE h : waits) {
        WaitForSingleObject(h, 45000);
        CloseHandle(h);
    }
    {
        std::lock_guard lk(mu);
        writerStop_ = true;
        dirty_ = true;
        cv.notify_all();
    }
    if (writer_) {
        WaitForSingleObject(writer_, INFINITE);
        CloseHandle(writer_);
        writer_ = nullptr;
    } else {
        SaveNow();
    }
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
    DestroyEventWindowOfThisThread();
}

// ---------------------------------------------------------------------------------------------
// The COM engine object

namespace {

class Engine final : public IDownloadEngine, public IEngineStartup, public ILinkParser {
  public:
    Engine() : core_(std::make_shared<EngineCore>()) { ModuleLock(); }
    ~Engine() {
        core_->Shutdown();
        ModuleUnlock();
    }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDownloadEngine))
            *out = static_cast<IDownloadEngine*>(this);
        else if (IsEqualIID(iid, IID_IEngineStartup))
            *out = static_cast<IEngineStartup*>(this);
        else if (IsEqualIID(iid, IID_ILinkParser))
            *out = static_cast<ILinkParser*>(this);
        else
            return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return InterlockedIncrement(&refs_); }
    ULONG STDMETHODCALLTYPE Release() override {
        LONG n = InterlockedDecrement(&refs_);
        if (n == 0)
            delete this;
        return n;
    }

    // IDownloadEngine
    HRESULT STDMETHODCALLTYPE Reserved3() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved10() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved14() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved16() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved17() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved18() override { return E_NOTIMPL; }

    HRESULT STDMETHODCALLTYPE Shutdown() override {
        core_->Shutdown();
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE CreateTask(LONG kind, ITask** out) override {
        if (!out)
            return E_POINTER;
        if (*out)
            return E_INVALIDARG;
        if (kind != engine::kKindWeb && kind != engine::kKindBt && kind != engine::kKindEd2k)
            return E_INVALIDARG;
        if (!core_->EnsureLoaded())
            return E_FAIL;
        std::lock_guard lk(core_->mu);
        if (core_->shuttingDown)
            return E_FAIL;
        Task* t = new (std::nothrow) Task(core_, kind, core_->nextId++);
        if (!t)
            return E_OUTOFMEMORY;
        t->f.folder = DefaultSaveFolder();
        *out = t->AsTask();
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE AddTask(ITask* task) override {
        Task* t = Mine(task);
        if (!t)
            return E_INVALIDARG;
        if (!core_->EnsureLoaded())
            return E_FAIL;
        std::lock_guard lk(core_->mu);
        return AddLocked(t);
    }

    HRESULT STDMETHODCALLTYPE BeginProbe(ITask* task) override {
        Task* t = Mine(task);
        if (!t || t->kind != engine::kKindWeb)
            return E_INVALIDARG;
        std::lock_guard lk(core_->mu);
        if (core_->shuttingDown || t->f.deleted || t->f.added || t->f.url.empty())
            return E_FAIL;
        DropProbeLocked();
        t->AddRef();
        core_->probe = t;
        ++t->f.runId;
        core_->StartWorker(t, true);
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE TakeProbeTask(ITask** out) override {
        if (!out)
            return E_POINTER;
        if (*out)
            return E_INVALIDARG;
        std::lock_guard lk(core_->mu);
        if (!core_->probe)
            return E_FAIL;
        core_->probe->AddRef();
        *out = core_->probe->AsTask();
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE EndProbe(LONG discard) override {
        if (!core_->EnsureLoaded())
            return E_FAIL;
        std::lock_guard lk(core_->mu);
        if (!core_->probe)
            return S_FALSE;
        Task* t = core_->probe;
        core_->probe = nullptr;
        ++t->f.runId; // a probe still asking stops; the transfer learns the size itself
        AbortSession(t->f);
        HRESULT hr = S_OK;
        if (!discard)
            hr = SUCCEEDED(AddLocked(t)) ? S_OK : E_FAIL;
        t->Release();
        return hr;
    }

    HRESULT STDMETHODCALLTYPE StartTask(ITask* task) override {
        Task* t = Mine(task);
        if (!t)
            return E_INVALIDARG;
        std::lock_guard lk(core_->mu);
        if (core_->shuttingDown || t->f.deleted || !t->f.added)
            return E_FAIL;
        core_->Enqueue(t);
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE PauseTask(LONGLONG id) override {
        std::lock_guard lk(core_->mu);
        Task* t = FindLocked(id);
        if (!t)
            return E_FAIL;
        if (t->f.wantRun || t->f.workerAlive)
            core_->Stop(t, engine::kStatePaused);
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE DeleteTask(LONGLONG id, LONG deleteFile) override {
        std::lock_guard lk(core_->mu);
        Task* t = FindLocked(id);
        if (!t)
            return E_FAIL;
        core_->tasks.erase(std::find(core_->tasks.begin(), core_->tasks.end(), t));
        bool completed = t->f.state == engine::kStateCompleted;
        core_->Stop(t, engine::kStatePaused);
        t->f.deleted = true;
        if (deleteFile) {
            // A worker still holding the temporary file deletes it when it stops.
            std::wstring temp;
            if (!t->f.tempName.empty() && !t->f.workerAlive)
                temp = t->f.folder + t->f.tempName;
            std::wstring final = completed ? t->f.folder + t->f.name : std::wstring();
            t->f.deleteTempOnStop = t->f.workerAlive;
            core_->Post([temp, final] {
                if (!temp.empty())
                    DeleteFileW(temp.c_str());
                if (!final.empty())
                    DeleteFileW(final.c_str());
            });
        }
        t->Release();
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE GetTaskList(LONG all, ITaskList** out) override {
        if (!out)
            return E_POINTER;
        if (*out)
            return E_INVALIDARG;
        if (!core_->EnsureLoaded())
            return E_FAIL;
        std::vector<Task*> list;
        {
            std::lock_guard lk(core_->mu);
            for (Task* t : core_->tasks) {
                if (!all && t->f.state == engine::kStateCompleted)
                    continue;
                t->AddRef();
                list.push_back(t);
            }
        }
        return CreateTaskList(std::move(list), out);
    }

    HRESULT STDMETHODCALLTYPE GetRunningCount(LONG* count) override {
        if (!count)
            return E_POINTER;
        std::lock_guard lk(core_->mu);
        LONG n = 0;
        for (Task* t : core_->tasks)
            n += (t->f.wantRun && t->f.workerAlive) ? 1 : 0;
        *count = n;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE GetPendingCount(LONG* count) override {
        if (!count)
            return E_POINTER;
        std::lock_guard lk(core_->mu);
        LONG n = 0;
        for (Task* t : core_->tasks)
            n += (t->f.wantRun && !t->f.workerAlive) ? 1 : 0;
        *count = n;
        return S_OK;
    }

    // IEngineStartup
    HRESULT STDMETHODCALLTYPE Reserved4() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved5() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved6() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved7() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved8() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved9() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved11() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved12() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved13() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved15() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved19() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved20() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved21() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved22() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved23() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved24() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Startup(LONG* result) override {
        if (!result)
            return E_POINTER;
        *result = 0;
        return core_->EnsureLoaded(result) ? S_OK : E_FAIL;
    }

    // ILinkParser
    HRESULT STDMETHODCALLTYPE Startup(LONG mode) override {
        return mode == engine::kParserStartupMode ? S_OK : E_INVALIDARG;
    }
    HRESULT STDMETHODCALLTYPE Configure(LONG option, LONG value) override {
        std::lock_guard lk(core_->mu);
        if (option == engine::kConfigRetries && value >= 0 && value <= 100) {
            core_->retries = value;
        } else if (option == engine::kConfigConnections && value >= 1 && value <= 16) {
            core_->connections = value;
        } else if (option == engine::kConfigLowSpeedSeconds && value >= 1 && value <= 3600) {
            core_->lowSpeedSeconds = value;
        } else {
            return E_INVALIDARG;
        }
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE ParseUrl(LPCWSTR link, BSTR* canonical, BSTR* host, BSTR* fileName,
                                       BSTR* path) override {
        for (BSTR* b : {canonical, host, fileName, path})
            if (b)
                *b = nullptr;
        if (!link)
            return E_INVALIDARG;
        auto parsed = parse_web_link(om::as_u16(link));
        if (!parsed)
            return S_FALSE;
        if (canonical)
            *canonical = MakeBstr(om::to_wide(parsed->Canonical()));
        if (host)
            *host = MakeBstr(om::to_wide(parsed->host));
        if (fileName)
            *fileName = MakeBstr(om::to_wide(file_name_from_link(*parsed)));
        if (path)
            *path = MakeBstr(om::to_wide(parsed->path));
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE OpenTorrent(LPCWSTR path, ITorrentInfo** out) override {
        if (!out)
            return E_POINTER;
        if (*out)
            return E_INVALIDARG;
        if (!path || !*path)
            return E_INVALIDARG;
        return OpenTorrentInfo(path, out);
    }

    HRESULT STDMETHODCALLTYPE ParseEd2k(LPCWSTR link, LONGLONG* size, BSTR* name, BSTR* hash) override {
        if (size)
            *size = 0;
        if (name)
            *name = nullptr;
        if (hash)
            *hash = nullptr;
        if (!link)
            return E_INVALIDARG;
        auto parsed = parse_ed2k_link(om::as_u16(link));
        if (!parsed)
            return S_FALSE;
        if (size)
            *size = parsed->size;
        if (name)
            *name = MakeBstr(om::to_wide(parsed->name));
        if (hash)
            *hash = MakeBstr(om::to_wide(parsed->hash));
        return S_OK;
    }

  private:
    Task* Mine(ITask* task) {
        Task* t = Task::From(task);
        return t && t->core == core_ ? t : nullptr;
    }

    Task* FindLocked(LONGLONG id) {
        for (Task* t : core_->tasks)
            if (t->id == id)
                return t;
        return nullptr;
    }

    HRESULT AddLocked(Task* t) {
        if (core_->shuttingDown || t->f.deleted)
            return E_FAIL;
        if (t->f.added)
            return S_OK;
        if (t->f.url.empty() && t->f.torrentPath.empty())
            return E_FAIL;
        t->f.added = true;
        t->AddRef();
        core_->tasks.push_back(t);
        core_->MarkDirty();
        return engine::kTaskAdded;
    }

    void DropProbeLocked() {
        if (Task* old = std::exchange(core_->probe, nullptr)) {
            ++old->f.runId;
            AbortSession(old->f);
            old->Release();
        }
    }

    LONG refs_ = 1;
    std::shared_ptr<EngineCore> core_;
};

} // namespace

HRESULT CreateEngine(REFIID iid, void** out) {
    Engine* e = new (std::nothrow) Engine();
    if (!e)
        return E_OUTOFMEMORY;
    HRESULT hr = e->QueryInterface(iid, out);
    e->Release();
    return hr;
}

} // namespace haul
