// The task object: one COM object per task that answers ITask and the interface of its kind, and
// the fields it carries. Every mutable field is guarded by the engine's lock (EngineCore::mu).
// Lifetime: reference counted; the engine's list, the probe slot, running workers, posted events
// and callers each hold a reference. A live task keeps the module loaded.
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "components/haulcore/core/progress.h"
#include "components/haulcore/include/engine_interfaces.h"
#include "toolkit/class_factory.h"

namespace haul {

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
    bool loadedFinishing = false;  // stored while being renamed: the rename may have happened
    std::vector<int32_t> selection;
    std::string ed2kParts; // '1' for each eD2k part verified (and flushed), see TaskRecord
    std::string btPieces;  // '1' for each BitTorrent piece verified and written, see TaskRecord
    // Running: wantRun = queued or transferring; active = holds a transfer slot.
    bool wantRun = false;
    bool active = false;
    bool workerAlive = false;
    uint64_t queueSeq = 0;
    uint64_t runId = 0;      // changes on every start, pause and delete; stale workers stop
    void* session = nullptr; // the worker's calls and sessions; a pause aborts them to cut waits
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
    tk::ModuleRef module_;
    LONG refs_ = 1;
};

} // namespace haul
