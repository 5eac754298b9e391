// The COM engine object: argument checks, then the work on the shared EngineCore under its lock.
// Every method catches what it throws (an allocation failure answers E_FAIL): nothing crosses COM.
#include "components/haulcore/dll/engine.h"

#include <algorithm>
#include <new>
#include <utility>

#include "common/text.h"
#include "components/haulcore/core/links.h"

namespace haul {
namespace {

// The trailing backslash is needed: paths are built by plain joining, as in folder + tempName.
std::wstring DefaultSaveFolder() {
    return L"C:\\VIReruduzo\\";
}

} // namespace

// New tasks are handed this same shared core, and Mine compares it to tell this engine's tasks
// from those of another.
Engine::Engine() : core_(std::make_shared<EngineCore>()) {}

Engine::~Engine() {
    // The COM Shutdown method makes the same call, so the core's Shutdown may run twice for one
    // engine.
    core_->Shutdown();
}

HRESULT Engine::QueryInterface(REFIID iid, void** out) {
    if (!out)
        return E_POINTER;
    *out = nullptr;
    // IUnknown is answered through IDownloadEngine, so every query for it gives the same pointer,
    // as COM's identity rule demands. The casts matter because each base interface may sit at its
    // own address within the object.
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

ULONG Engine::Release() {
    // The count is kept in a local because refs_ must not be read once the object is deleted.
    LONG n = InterlockedDecrement(&refs_);
    if (n == 0)
        delete this;
    return n;
}

HRESULT Engine::Shutdown() try {
    core_->Shutdown();
    return S_OK;
} catch (...) {
    return E_FAIL;
}

HRESULT Engine::CreateTask(LONG kind, ITask** out) try {
    if (!out)
        return E_POINTER;
    // A caller must pass a pointer already set to null; a filled one is refused rather than
    // overwritten, which would lose the reference it holds.
    if (*out)
        return E_INVALIDARG;
    if (kind != engine::kKindWeb && kind != engine::kKindBt && kind != engine::kKindEd2k)
        return E_INVALIDARG;
    if (!core_->EnsureLoaded())
        return E_FAIL;
    std::lock_guard lk(core_->mu);
    if (core_->shuttingDown)
        return E_FAIL;
    // The task has its id from here on but is not in the core's list: FindLocked sees it only
    // after AddTask, or after an EndProbe that keeps it.
    Task* t = new (std::nothrow) Task(core_, kind, core_->nextId++);
    if (!t)
        return E_OUTOFMEMORY;
    t->f.folder = DefaultSaveFolder();
    *out = t->AsTask();
    return S_OK;
} catch (...) {
    return E_FAIL;
}

HRESULT Engine::AddTask(ITask* task) try {
    Task* t = Mine(task);
    if (!t)
        return E_INVALIDARG;
    if (!core_->EnsureLoaded())
        return E_FAIL;
    std::lock_guard lk(core_->mu);
    return AddLocked(t);
} catch (...) {
    return E_FAIL;
}

HRESULT Engine::BeginProbe(ITask* task) try {
    Task* t = Mine(task);
    if (!t || t->kind != engine::kKindWeb)
        return E_INVALIDARG;
    std::lock_guard lk(core_->mu);
    // An added task is refused because probe and transfer share runId: raising it here would make
    // a running transfer take itself for outdated.
    if (core_->shuttingDown || t->f.deleted || t->f.added || t->f.url.empty())
        return E_FAIL;
    // Must come before the new probe is stored, since it clears core_->probe. If t is itself the
    // old probe, the caller's reference keeps it alive between the release and the AddRef, and its
    // runId rises twice, say from 3 to 5.
    DropProbeLocked();
    t->AddRef();
    core_->probe = t;
    ++t->f.runId;
    core_->StartWorker(t, true);
    return S_OK;
} catch (...) {
    return E_FAIL;
}

HRESULT Engine::TakeProbeTask(ITask** out) try {
    if (!out)
        return E_POINTER;
    if (*out)
        return E_INVALIDARG;
    std::lock_guard lk(core_->mu);
    if (!core_->probe)
        return E_FAIL;
    // The caller gets a reference of its own; the probe stays in its slot until EndProbe or the
    // next BeginProbe.
    core_->probe->AddRef();
    *out = core_->probe->AsTask();
    return S_OK;
} catch (...) {
    return E_FAIL;
}

HRESULT Engine::EndProbe(LONG discard) try {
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
    // AddLocked has two success codes, newly added and already there; both become S_OK here.
    if (!discard)
        hr = SUCCEEDED(AddLocked(t)) ? S_OK : E_FAIL;
    // Gives up the probe slot's reference. It comes after AddLocked, which takes a separate one
    // for the list, so a kept task lives on and a discarded one lasts only as long as others hold
    // it.
    t->Release();
    return hr;
} catch (...) {
    return E_FAIL;
}

HRESULT Engine::StartTask(ITask* task) try {
    Task* t = Mine(task);
    if (!t)
        return E_INVALIDARG;
    std::lock_guard lk(core_->mu);
    if (core_->shuttingDown || t->f.deleted || !t->f.added)
        return E_FAIL;
    core_->Enqueue(t);
    return S_OK;
} catch (...) {
    return E_FAIL;
}

HRESULT Engine::PauseTask(LONGLONG id) try {
    std::lock_guard lk(core_->mu);
    Task* t = FindLocked(id);
    if (!t)
        return E_FAIL;
    // A task that neither wants to run nor has a worker is left alone, so pausing a completed or
    // failed one does not overwrite its state.
    if (t->f.wantRun || t->f.workerAlive)
        core_->Stop(t, engine::kStatePaused);
    return S_OK;
} catch (...) {
    return E_FAIL;
}

HRESULT Engine::DeleteTask(LONGLONG id, LONG deleteFile) try {
    std::lock_guard lk(core_->mu);
    Task* t = FindLocked(id);
    if (!t)
        return E_FAIL;
    core_->tasks.erase(std::find(core_->tasks.begin(), core_->tasks.end(), t));
    // Read before Stop, which is given the paused state, so the choice of files below does not
    // depend on what Stop does to it.
    bool completed = t->f.state == engine::kStateCompleted;
    core_->Stop(t, engine::kStatePaused);
    t->f.deleted = true;
    if (deleteFile && t->kind == engine::kKindBt) {
        // The task's files, not whatever has the name it shows; a running worker does it when it stops.
        t->f.deleteTempOnStop = t->f.workerAlive;
        // The paths are copied into the job, which must not rely on the task: its last reference
        // may go before the job runs.
        if (!t->f.workerAlive)
            core_->Post([torrent = t->f.torrentPath, folder = t->f.folder, root = t->f.tempName] {
                DeleteBtTaskFiles(torrent, folder, root);
            });
    } else if (deleteFile) {
        // A worker still holding the temporary file deletes it when it stops.
        std::wstring temp;
        if (!t->f.tempName.empty() && !t->f.workerAlive)
            temp = t->f.folder + t->f.tempName;
        // The final name counts only for a completed task; before that, a file of that name in the
        // folder need not be this task's.
        std::wstring final = completed ? t->f.folder + t->f.name : std::wstring();
        t->f.deleteTempOnStop = t->f.workerAlive;
        core_->Post([temp, final] {
            if (!temp.empty())
                DeleteFileW(temp.c_str());
            if (!final.empty())
                DeleteFileW(final.c_str());
        });
    }
    // Drops the list's reference, which kept t valid through the steps above after it left the
    // list.
    t->Release();
    return S_OK;
} catch (...) {
    return E_FAIL;
}

HRESULT Engine::GetTaskList(LONG all, ITaskList** out) try {
    if (!out)
        return E_POINTER;
    if (*out)
        return E_INVALIDARG;
    if (!core_->EnsureLoaded())
        return E_FAIL;
    std::vector<Task*> list;
    {
        // The references are taken under the lock, so a task deleted from another thread meanwhile
        // stays valid in the snapshot.
        std::lock_guard lk(core_->mu);
        for (Task* t : core_->tasks) {
            if (!all && t->f.state == engine::kStateCompleted)
                continue;
            t->AddRef();
            list.push_back(t);
        }
    }
    return CreateTaskList(std::move(list), out);
} catch (...) {
    return E_FAIL;
}

HRESULT Engine::GetRunningCount(LONG* count) try {
    if (!count)
        return E_POINTER;
    std::lock_guard lk(core_->mu);
    LONG n = 0;
    // Together with GetPendingCount this splits the tasks that want to run: of three, two with
    // workers give 2 running and 1 pending. A stopped task whose worker is still winding down
    // counts in neither.
    for (Task* t : core_->tasks)
        n += (t->f.wantRun && t->f.workerAlive) ? 1 : 0;
    *count = n;
    return S_OK;
} catch (...) {
    return E_FAIL;
}

HRESULT Engine::GetPendingCount(LONG* count) try {
    if (!count)
        return E_POINTER;
    std::lock_guard lk(core_->mu);
    LONG n = 0;
    for (Task* t : core_->tasks)
        n += (t->f.wantRun && !t->f.workerAlive) ? 1 : 0;
    *count = n;
    return S_OK;
} catch (...) {
    return E_FAIL;
}

HRESULT Engine::Startup(LONG* result) try {
    if (!result)
        return E_POINTER;
    *result = 0;
    return core_->EnsureLoaded(result) ? S_OK : E_FAIL;
} catch (...) {
    return E_FAIL;
}

HRESULT Engine::Startup(LONG mode) try {
    // Nothing is loaded here: link parsing does not touch the core.
    return mode == engine::kParserStartupMode ? S_OK : E_INVALIDARG;
} catch (...) {
    return E_FAIL;
}

HRESULT Engine::Configure(LONG option, LONG value) try {
    std::lock_guard lk(core_->mu);
    // A value out of range falls through to E_INVALIDARG like an unknown option and changes
    // nothing. Zero retries is valid: an eD2k source is then given up after its first fruitless
    // attempt. An eD2k run copies the number when it starts, so a change reaches later runs only.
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
} catch (...) {
    return E_FAIL;
}

HRESULT Engine::ParseUrl(LPCWSTR link, BSTR* canonical, BSTR* host, BSTR* fileName, BSTR* path) try {
    // Cleared before any check, so a refused link leaves null strings, not stale pointers the
    // caller might free. Each output is optional.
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
} catch (...) {
    return E_FAIL;
}

HRESULT Engine::OpenTorrent(LPCWSTR path, ITorrentInfo** out) try {
    if (!out)
        return E_POINTER;
    if (*out)
        return E_INVALIDARG;
    if (!path || !*path)
        return E_INVALIDARG;
    return OpenTorrentInfo(path, out);
} catch (...) {
    return E_FAIL;
}

HRESULT Engine::ParseEd2k(LPCWSTR link, LONGLONG* size, BSTR* name, BSTR* hash) try {
    if (size)
        *size = 0;
    if (name)
        *name = nullptr;
    if (hash)
        *hash = nullptr;
    if (!link)
        return E_INVALIDARG;
    auto parsed = parse_ed2k_link(om::as_u16(link));
    // S_FALSE means the text is no eD2k link; E_INVALIDARG is kept for a null argument.
    if (!parsed)
        return S_FALSE;
    if (size)
        *size = parsed->size;
    if (name)
        *name = MakeBstr(om::to_wide(parsed->name));
    if (hash)
        *hash = MakeBstr(om::to_wide(parsed->hash));
    return S_OK;
} catch (...) {
    return E_FAIL;
}

Task* Engine::Mine(ITask* task) {
    Task* t = Task::From(task);
    // A task of another engine is refused, because this core's lock does not guard its fields.
    return t && t->core == core_ ? t : nullptr;
}

// The caller holds core_->mu. The result carries no reference of its own, so it is good only under
// that lock unless the caller adds one.
Task* Engine::FindLocked(LONGLONG id) {
    for (Task* t : core_->tasks)
        if (t->id == id)
            return t;
    return nullptr;
}

// The caller holds core_->mu. Adding only lists the task and marks the store for saving; StartTask
// queues it. A second call answers S_OK and takes no further reference, so the list holds one per
// task.
HRESULT Engine::AddLocked(Task* t) {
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

void Engine::DropProbeLocked() {
    if (Task* old = std::exchange(core_->probe, nullptr)) {
        // The worker compares its own run number with this one, so raising it makes a probe under
        // way outdated.
        ++old->f.runId;
        AbortSession(old->f);
        old->Release();
    }
}

} // namespace haul
