// The task object: one COM object per task that answers ITask and the interface of its kind.
// Every method catches what it throws (an allocation failure answers E_FAIL): nothing crosses COM.
#include <windows.h>

#include <new>

#include "common/text.h"
#include "components/haulcore/core/links.h"
#include "components/haulcore/core/names.h"
#include "components/haulcore/dll/engine_core.h"
#include "components/haulcore/dll/event_window_win.h"

namespace haul {
namespace {

// Private: lets the engine find its own object behind an ITask pointer.
constexpr IID kIidTaskObject = {0x5B0D6E11, 0x3C2A, 0x4F0E, {0x9A, 0x61, 0x2E, 0x7D, 0x44, 0x18, 0xC3, 0x90}};

// Setters are refused while a transfer runs: the worker reads these fields when it starts.
bool Busy(const TaskFields& f) {
    // Both flags count, because a worker can still be alive after its run was told to stop.
    return f.wantRun || f.workerAlive;
}

// Null becomes an empty string, so null clears a referrer or cookie and is refused where a path is
// required.
std::wstring Text(LPCWSTR s) {
    return s ? std::wstring(s) : std::wstring();
}

} // namespace

// The shared pointer keeps the core and its mutex alive for as long as anyone holds the task.
Task::Task(std::shared_ptr<EngineCore> c, LONG k, int64_t i) : core(std::move(c)), kind(k), id(i) {}

Task::~Task() {
    if (f.sink)
        f.sink->Release();
}

// Returns a borrowed pointer, valid only while the caller keeps its own ITask reference. An object
// that does not answer the private id yields null.
Task* Task::From(ITask* task) {
    if (!task)
        return nullptr;
    void* p = nullptr;
    if (FAILED(task->QueryInterface(kIidTaskObject, &p)) || !p)
        return nullptr;
    // The cast is exact because QueryInterface stores a plain Task* for the private id; for the
    // other ids it stores a base pointer, which may have another address.
    Task* t = static_cast<Task*>(p);
    t->Release(); // the caller's reference keeps it alive
    return t;
}

// IUnknown and ITask go through the same base for each kind, so a caller comparing IUnknown
// pointers sees one identity. The specific interfaces depend on the kind: a BitTorrent task is
// returned through its IUrlTask base for ITask, yet refuses IID_IUrlTask itself.
HRESULT Task::QueryInterface(REFIID iid, void** out) {
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (IsEqualIID(iid, kIidTaskObject)) {
        *out = this;
    } else if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_ITask)) {
        *out = static_cast<IUrlTask*>(this);
    } else if (IsEqualIID(iid, IID_IUrlTask) && kind == engine::kKindWeb) {
        *out = static_cast<IUrlTask*>(this);
    } else if (IsEqualIID(iid, IID_IEd2kTask) && kind == engine::kKindEd2k) {
        *out = static_cast<IEd2kTask*>(this);
    } else if (IsEqualIID(iid, IID_IBtTask) && kind == engine::kKindBt) {
        *out = static_cast<IBtTask*>(this);
    } else {
        return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
}

ULONG Task::AddRef() {
    return InterlockedIncrement(&refs_);
}

ULONG Task::Release() {
    // The result is held in a local, since refs_ is gone once the object has deleted itself.
    LONG n = InterlockedDecrement(&refs_);
    if (n == 0)
        delete this;
    return n;
}

// Needs no lock and, like GetId, still answers for a deleted task: the value is set at
// construction.
HRESULT Task::GetKind(LONG* out) try {
    if (!out)
        return E_POINTER;
    *out = kind;
    return S_OK;
} catch (...) {
    return E_FAIL;
}

HRESULT Task::GetId(LONGLONG* out) try {
    if (!out)
        return E_POINTER;
    *out = id;
    return S_OK;
} catch (...) {
    return E_FAIL;
}

// Opens a locked getter. The output gets its default before anything can fail, so a deleted task
// leaves a defined value behind. The lock lasts until the method returns because the macro expands
// straight into the method's scope; a do/while wrapper would release it too early. The last
// statement lacks its semicolon, which the use supplies.
#define TASK_READ(out, zero)                                                                                 \
    if (!(out))                                                                                              \
        return E_POINTER;                                                                                    \
    *(out) = zero;                                                                                           \
    std::lock_guard lk(core->mu);                                                                            \
    if (f.deleted)                                                                                           \
    return E_FAIL

HRESULT Task::GetState(LONG* out) try {
    TASK_READ(out, engine::kStatePaused);
    *out = f.state;
    return S_OK;
} catch (...) {
    return E_FAIL;
}

HRESULT Task::GetTotalSize(LONGLONG* out) try {
    TASK_READ(out, 0);
    *out = f.total;
    return S_OK;
} catch (...) {
    return E_FAIL;
}

HRESULT Task::GetDoneSize(LONGLONG* out) try {
    // For example, with a total of 1000 and all 1000 bytes counted, the answer is 999 until the
    // state becomes completed. A total of 0 skips this cap.
    TASK_READ(out, 0);
    *out = f.done.Total();
    // Every byte may be on disk while the file still waits for its final name: done = total
    // means complete, so it waits for the rename.
    if (f.state != engine::kStateCompleted && f.total > 0 && *out >= f.total)
        *out = f.total - 1;
    return S_OK;
} catch (...) {
    return E_FAIL;
}

// The rate is reported only while the run is wanted and its worker lives; a worker still winding
// down after a stop shows 0.
HRESULT Task::GetSpeed(LONGLONG* out) try {
    TASK_READ(out, 0);
    *out = (f.wantRun && f.workerAlive) ? f.speed.Rate(NowMs()) : 0;
    return S_OK;
} catch (...) {
    return E_FAIL;
}

// Reports whether a run is wanted, not whether a worker exists; the two can differ for a while
// around a start or stop.
HRESULT Task::IsRunning(LONG* out) try {
    TASK_READ(out, 0);
    *out = f.wantRun ? 1 : 0;
    return S_OK;
} catch (...) {
    return E_FAIL;
}

HRESULT Task::GetSavePath(BSTR* out) try {
    TASK_READ(out, nullptr);
    *out = MakeBstr(f.folder);
    return S_OK;
} catch (...) {
    return E_FAIL;
}

HRESULT Task::GetFileName(BSTR* out) try {
    TASK_READ(out, nullptr);
    *out = MakeBstr(f.name);
    return S_OK;
} catch (...) {
    return E_FAIL;
}

HRESULT Task::GetOpenWhenDone(LONG* out) try {
    TASK_READ(out, 0);
    *out = f.openWhenDone ? 1 : 0;
    return S_OK;
} catch (...) {
    return E_FAIL;
}

HRESULT Task::GetUrl(BSTR* out) try {
    TASK_READ(out, nullptr);
    // Checked after the macro, so a deleted task answers E_FAIL here rather than E_NOTIMPL.
    if (kind == engine::kKindBt)
        return E_NOTIMPL;
    *out = MakeBstr(f.url);
    return S_OK;
} catch (...) {
    return E_FAIL;
}

HRESULT Task::GetTorrentFile(BSTR* out) try {
    TASK_READ(out, nullptr);
    if (kind != engine::kKindBt)
        return E_NOTIMPL;
    *out = MakeBstr(f.torrentPath);
    return S_OK;
} catch (...) {
    return E_FAIL;
}

// On entry *count is the room in flags, on return the full number of entries. With 5 entries and
// room for 3, three are copied and *count becomes 5, still with S_OK, so the caller must compare.
// Room 0 with null flags just asks for the size.
HRESULT Task::GetFileSelection(LONG* count, LONG* flags) try {
    if (!count)
        return E_POINTER;
    LONG room = *count;
    std::lock_guard lk(core->mu);
    if (f.deleted || kind != engine::kKindBt)
        return E_FAIL;
    if (room > 0 && !flags)
        return E_POINTER;
    for (LONG i = 0; i < room && i < static_cast<LONG>(f.selection.size()); ++i)
        flags[i] = f.selection[i];
    *count = static_cast<LONG>(f.selection.size());
    return S_OK;
} catch (...) {
    return E_FAIL;
}

#undef TASK_READ

HRESULT Task::SetSavePath(LPCWSTR folder) try {
    std::wstring path = Text(folder);
    if (path.empty())
        return E_INVALIDARG;
    // Brings the folder to one form, so "D:/in" and "D:\in" both become "D:\in\". The comparison
    // below relies on this, and so does code that appends a file name directly.
    for (auto& c : path)
        if (c == L'/')
            c = L'\\';
    if (path.back() != L'\\')
        path += L'\\';
    std::lock_guard lk(core->mu);
    if (f.deleted)
        return E_FAIL;
    // Tested before the refusals, so setting the same folder again succeeds even during a transfer
    // or after completion.
    if (path == f.folder)
        return S_OK;
    // Bytes already on disk stay where they are; the folder moves only with a fresh start.
    if (Busy(f) || f.done.Total() > 0 || f.state == engine::kStateCompleted)
        return E_FAIL;
    f.folder = path;
    // The temporary name belonged to the old folder; kept, it would be joined to the new one and
    // name a different file.
    f.tempName.clear();
    core->MarkDirty();
    return S_OK;
} catch (...) {
    return E_FAIL;
}

HRESULT Task::SetFileName(LPCWSTR name) try {
    std::u16string safe = make_safe_file_name(om::as_u16(name ? name : L""));
    // An empty result is accepted only when the caller passed null or an empty name. A name that
    // had characters but lost them all in cleaning is refused.
    if (!safe.empty() || !name || !*name) {
        std::lock_guard lk(core->mu);
        if (f.deleted)
            return E_FAIL;
        // Busy is not asked here, so a name can still change during a transfer; only completion
        // ends that.
        if (f.state == engine::kStateCompleted)
            return E_FAIL;
        f.name = om::to_wide(safe);
        core->MarkDirty();
        return S_OK;
    }
    return E_INVALIDARG;
} catch (...) {
    return E_FAIL;
}

HRESULT Task::SetOpenWhenDone(LONG open) try {
    std::lock_guard lk(core->mu);
    if (f.deleted)
        return E_FAIL;
    f.openWhenDone = open != 0;
    core->MarkDirty();
    return S_OK;
} catch (...) {
    return E_FAIL;
}

// Parsing happens before the lock is taken, and a bad link changes nothing. Web links are stored
// in canonical form, so two spellings with the same canonical form count as one link; eD2k links
// are stored trimmed.
HRESULT Task::SetUrl(LPCWSTR url) try {
    std::wstring link;
    int64_t size = 0; // an eD2k link names its file's size
    if (kind == engine::kKindWeb) {
        auto parsed = parse_web_link(om::as_u16(url ? url : L""));
        if (!parsed)
            return E_INVALIDARG;
        link = om::to_wide(parsed->Canonical());
    } else if (kind == engine::kKindEd2k) {
        auto parsed = parse_ed2k_link(om::as_u16(url ? url : L""));
        if (!parsed)
            return E_INVALIDARG;
        link = om::to_wide(om::trim(om::as_u16(url)));
        size = parsed->size;
    } else {
        return E_NOTIMPL;
    }
    std::lock_guard lk(core->mu);
    if (f.deleted || Busy(f))
        return E_FAIL;
    // Setting the link the task already has keeps its progress and succeeds, provided no run is
    // active.
    if (link != f.url) {
        // Progress belongs to the old link's file.
        if (f.done.Total() > 0 || f.state == engine::kStateCompleted)
            return E_FAIL;
        f.url = link;
        // The total is the size named by an eD2k link, or 0 for a web link, whose size is not
        // known yet. The ETag and modification date go too, as they describe the old link's file.
        f.total = size;
        f.etag.clear();
        f.lastModified.clear();
        core->MarkDirty();
    }
    return S_OK;
} catch (...) {
    return E_FAIL;
}

HRESULT Task::SetReferrer(LPCWSTR referrer) try {
    if (kind == engine::kKindBt)
        return E_NOTIMPL;
    std::wstring r = Text(referrer);
    // A referrer is a header value: line breaks would let it write other headers.
    for (wchar_t c : r)
        if (c < 0x20 || c == 0x7F)
            return E_INVALIDARG;
    // Allowed during a transfer, unlike SetUrl.
    std::lock_guard lk(core->mu);
    if (f.deleted)
        return E_FAIL;
    f.referrer = r;
    core->MarkDirty();
    return S_OK;
} catch (...) {
    return E_FAIL;
}

HRESULT Task::SetCookie(LPCWSTR cookie) try {
    if (kind != engine::kKindWeb)
        return E_NOTIMPL;
    std::wstring c = Text(cookie);
    // The same rule as for the referrer: codes below 0x20 and 0x7F are refused, which covers CR
    // (0x0D), LF (0x0A) and also tab (0x09).
    for (wchar_t ch : c)
        if (ch < 0x20 || ch == 0x7F)
            return E_INVALIDARG;
    std::lock_guard lk(core->mu);
    if (f.deleted)
        return E_FAIL;
    f.cookie = c;
    // Reset together with the cookie, because the flag described the value just replaced.
    f.cookieProtected = false;
    core->MarkDirty();
    return S_OK;
} catch (...) {
    return E_FAIL;
}

// Events will arrive on the thread that makes this call, since the window is created for it. A
// null sink removes the current one and needs no window.
HRESULT Task::SetEventSink(ITaskEventSink* sink) try {
    if (kind != engine::kKindWeb)
        return E_NOTIMPL;
    HWND window = sink ? EventWindowForThisThread() : nullptr;
    if (sink && !window)
        return E_FAIL;
    ITaskEventSink* old = nullptr;
    {
        std::lock_guard lk(core->mu);
        if (f.deleted)
            return E_FAIL;
        // The new sink gains its reference before the old one loses its own, so passing the same
        // sink twice cannot free it in between.
        if (sink)
            sink->AddRef();
        old = f.sink;
        f.sink = sink;
        // Sink and window change under one lock, because Deliver compares the window to decide
        // whether a queued event still applies.
        f.sinkWindow = window;
    }
    // Released outside the lock: this may run the sink's own code, which could call back into the
    // task and lock core->mu again.
    if (old)
        old->Release();
    return S_OK;
} catch (...) {
    return E_FAIL;
}

// Only records the path; the file is neither opened nor checked here.
HRESULT Task::SetTorrentFile(LPCWSTR path) try {
    if (kind != engine::kKindBt)
        return E_NOTIMPL;
    std::wstring p = Text(path);
    if (p.empty())
        return E_INVALIDARG;
    std::lock_guard lk(core->mu);
    if (f.deleted || Busy(f))
        return E_FAIL;
    f.torrentPath = p;
    core->MarkDirty();
    return S_OK;
} catch (...) {
    return E_FAIL;
}

HRESULT Task::SetFileSelection(const LONG* flags, LONG count) try {
    if (kind != engine::kKindBt)
        return E_NOTIMPL;
    // A count of 0 is valid even with null flags and empties the selection. The upper limit bounds
    // the copy made under the lock.
    if (count < 0 || (count > 0 && !flags) || count > 1000000)
        return E_INVALIDARG;
    std::lock_guard lk(core->mu);
    if (f.deleted || Busy(f))
        return E_FAIL;
    f.selection.assign(flags, flags + count);
    core->MarkDirty();
    return S_OK;
} catch (...) {
    return E_FAIL;
}

// Puts the task back to a paused state without progress and leaves starting it to the caller. With
// done empty and the state no longer completed, SetSavePath and SetUrl accept changes again once
// no run is active.
HRESULT Task::Restart() try {
    std::lock_guard lk(core->mu);
    if (f.deleted)
        return E_FAIL;
    if (Busy(f))
        core->Stop(this, engine::kStatePaused);
    // The partial file goes; a completed file stays (the new download picks a free name). The
    // writer saves the store, which forgets it, before it runs the job.
    if (!f.tempName.empty()) {
        // A live worker may still be using the file, so the deletion is left to its stop; without
        // a worker it is queued as a job.
        if (f.workerAlive) {
            f.deleteTempOnStop = true;
        } else {
            // The full path is built now and copied into the job, because tempName is cleared
            // below, before the job may run.
            std::wstring temp = f.folder + f.tempName;
            core->Post([temp] { DeleteFileW(temp.c_str()); });
        }
    }
    f.tempName.clear();
    f.done.Clear();
    f.total = 0;
    f.etag.clear();
    f.lastModified.clear();
    f.state = engine::kStatePaused;
    core->MarkDirty();
    return S_OK;
} catch (...) {
    return E_FAIL;
}

} // namespace haul
