// The COM engine object that Pelidrop creates: IDownloadEngine, IEngineStartup and ILinkParser on
// one object. It only checks arguments and forwards to the shared EngineCore.
// Lifetime: reference counted, born with one reference (made by the class factory of module.cpp);
// its release shuts the engine down (tasks that callers still hold keep the core alive, but it no
// longer runs anything).
#pragma once

#include <windows.h>

#include <memory>

#include "components/haulcore/dll/engine_core.h"
#include "components/haulcore/include/engine_interfaces.h"

namespace haul {

class Engine final : public IDownloadEngine, public IEngineStartup, public ILinkParser {
  public:
    Engine();
    ~Engine();

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
    ULONG STDMETHODCALLTYPE AddRef() override { return InterlockedIncrement(&refs_); }
    ULONG STDMETHODCALLTYPE Release() override;

    // IDownloadEngine
    HRESULT STDMETHODCALLTYPE Reserved3() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Shutdown() override;
    HRESULT STDMETHODCALLTYPE CreateTask(LONG kind, ITask** out) override;
    HRESULT STDMETHODCALLTYPE AddTask(ITask* task) override;
    HRESULT STDMETHODCALLTYPE BeginProbe(ITask* task) override;
    HRESULT STDMETHODCALLTYPE TakeProbeTask(ITask** out) override;
    HRESULT STDMETHODCALLTYPE EndProbe(LONG discard) override;
    HRESULT STDMETHODCALLTYPE Reserved10() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE StartTask(ITask* task) override;
    HRESULT STDMETHODCALLTYPE PauseTask(LONGLONG id) override;
    HRESULT STDMETHODCALLTYPE DeleteTask(LONGLONG id, LONG deleteFile) override;
    HRESULT STDMETHODCALLTYPE Reserved14() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetTaskList(LONG all, ITaskList** out) override;
    HRESULT STDMETHODCALLTYPE Reserved16() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved17() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved18() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetRunningCount(LONG* count) override;
    HRESULT STDMETHODCALLTYPE GetPendingCount(LONG* count) override;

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
    HRESULT STDMETHODCALLTYPE Startup(LONG* result) override;

    // ILinkParser
    HRESULT STDMETHODCALLTYPE Startup(LONG mode) override;
    HRESULT STDMETHODCALLTYPE ParseUrl(LPCWSTR link, BSTR* canonical, BSTR* host, BSTR* fileName,
                                       BSTR* path) override;
    HRESULT STDMETHODCALLTYPE OpenTorrent(LPCWSTR path, ITorrentInfo** out) override;
    HRESULT STDMETHODCALLTYPE ParseEd2k(LPCWSTR link, LONGLONG* size, BSTR* name, BSTR* hash) override;
    HRESULT STDMETHODCALLTYPE Configure(LONG option, LONG value) override;

  private:
    Task* Mine(ITask* task);       // our own task object of this engine, or null
    Task* FindLocked(LONGLONG id); // an added task by id
    HRESULT AddLocked(Task* t);    // AddTask's work; caller holds core_->mu
    void DropProbeLocked();        // stops and releases the probe task, if any

    tk::ModuleRef module_; // first of the members: released after them
    LONG refs_ = 1;
    std::shared_ptr<EngineCore> core_;
};

} // namespace haul
