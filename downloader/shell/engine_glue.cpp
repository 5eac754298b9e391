#include "downloader/shell/engine_glue.h"

#if PD_HAVE_ENGINE_TASKS
#include "downloader/engine/task_manager.h"
#if PD_HAVE_TASK_LIST
#include "downloader/tasklist/task_list_view.h"
#endif

// The engine's own task operations.
namespace pd::engine_glue {

bool Load() { return pd::LoadEngine(); }
void Unload() { pd::UnloadEngine(); }
bool ClassifyLink(const std::wstring& link, LONG& kind) { return pd::ClassifyLink(link, kind); }
std::wstring NameFromLink(const std::wstring& link) { return pd::NameFromLink(link); }
HRESULT NewWebTaskRow(const std::wstring& link, const std::wstring& name, const std::wstring& referrer,
                      const std::wstring& cookie, const std::wstring& folder, LONG openWhenDone,
                      std::unique_ptr<TaskRow>& row) {
    return pd::NewWebTaskRow(link, name, referrer, cookie, folder, openWhenDone, row);
}
HRESULT NewEd2kTaskRow(const std::wstring& link, const std::wstring& referrer, const std::wstring& folder,
                       LONG openWhenDone, std::unique_ptr<TaskRow>& row) {
    return pd::NewEd2kTaskRow(link, referrer, folder, openWhenDone, row);
}
HRESULT NewBtTaskRow(const std::wstring&, std::unique_ptr<TaskRow>&) { return E_FAIL; }
void LoadTaskRows([[maybe_unused]] TaskListView& list) {
#if PD_HAVE_TASK_LIST
    pd::LoadTaskRows([&list](std::unique_ptr<TaskRow> row) { list.AddRow(std::move(row)); });
#endif
}
IDownloadEngine* Engine() { return pd::Engine().get(); }
bool AnythingLeft() { return pd::AnythingLeft(); }
LONG RunningCount() { return pd::RunningCount(); }
void StartTask(ITask* task) { pd::StartTask(task); }
void DeleteTask(ITask* task, bool deleteFile) { pd::DeleteTask(task, deleteFile); }

} // namespace pd::engine_glue

#else  // the shell's own minimal calls until the engine's operations are built

#include "common/folders.h"
#include "common/system.h"
#include "toolkit/com.h"
#if PD_HAVE_TASK_LIST
#include "downloader/tasklist/task_list_view.h"
#endif

namespace pd::engine_glue {
namespace {

// The one engine of the process, bound at start and released at exit.
HMODULE g_module = nullptr;
tk::ComPtr<IDownloadEngine> g_engine;

tk::ComPtr<ILinkParser> Parser() {
    tk::ComPtr<ILinkParser> parser;
    if (g_engine)
        g_engine.As(parser);
    return parser;
}

std::wstring JoinPath(const std::wstring& folder, const std::wstring& name) {
    if (folder.empty() || folder.back() == L'\\' || folder.back() == L'/')
        return folder + name;
    return folder + L'\\' + name;
}

} // namespace

bool Load() {
    if (g_engine)
        return true;
    IDownloadEngine* engine = nullptr;
    g_module = om::load_module_object(L"Haulcore.dll", CLSID_HaulcoreEngine, __uuidof(IDownloadEngine),
                                      reinterpret_cast<void**>(&engine));
    if (!g_module || !engine)
        return false;
    g_engine.Attach(engine);
    tk::ComPtr<IEngineStartup> startup;
    if (SUCCEEDED(g_engine.As(startup)) && startup) {
        LONG result = 0;
        if (FAILED(startup->Startup(&result)))
            return false;
    }
    tk::ComPtr<ILinkParser> parser = Parser();
    if (!parser)
        return false;
    parser->Startup(engine::kParserStartupMode);
    parser->Configure(engine::kConfigRetries, 10);
    return true;
}

void Unload() {
    if (g_engine) {
        g_engine->Shutdown();
        g_engine.reset();
    }
    if (g_module)
        ::FreeLibrary(std::exchange(g_module, nullptr));
}

bool ClassifyLink(const std::wstring& link, LONG& kind) {
    tk::ComPtr<ILinkParser> parser = Parser();
    if (!parser)
        return false;
    {
        tk::Bstr canonical, host, name, extra;
        if (parser->ParseUrl(link.c_str(), canonical.put(), host.put(), name.put(), extra.put()) == S_OK) {
            kind = engine::kKindWeb;
            return true;
        }
    }
    {
        LONGLONG size = 0;
        tk::Bstr name, extra;
        if (parser->ParseEd2k(link.c_str(), &size, name.put(), extra.put()) == S_OK) {
            kind = engine::kKindEd2k;
            return true;
        }
    }
    tk::ComPtr<ITorrentInfo> info;
    if (parser->OpenTorrent(link.c_str(), info.put()) == S_OK) {
        kind = engine::kKindBt;
        return true;
    }
    return false;
}

std::wstring NameFromLink(const std::wstring& link) {
    tk::ComPtr<ILinkParser> parser = Parser();
    tk::Bstr canonical, host, name, extra;
    if (parser && parser->ParseUrl(link.c_str(), canonical.put(), host.put(), name.put(), extra.put()) == S_OK)
        return name.str();
    return {};
}

HRESULT NewWebTaskRow(const std::wstring& link, const std::wstring& name, const std::wstring& referrer,
                      const std::wstring& cookie, const std::wstring& folder, LONG openWhenDone,
                      std::unique_ptr<TaskRow>& row) {
    if (row || !g_engine)
        return E_FAIL;
    tk::ComPtr<ITask> task;
    if (FAILED(g_engine->CreateTask(engine::kKindWeb, task.put())) || !task)
        return E_FAIL;
    task->SetSavePath(folder.c_str());
    task->SetFileName(name.c_str());
    tk::ComPtr<IUrlTask> url;
    if (FAILED(task.As(url)) || !url)
        return E_FAIL;
    url->SetUrl(link.c_str());
    if (!referrer.empty())
        url->SetReferrer(referrer.c_str());
    if (!cookie.empty())
        url->SetCookie(cookie.c_str());
    task->SetOpenWhenDone(openWhenDone);
    auto created = std::make_unique<TaskRow>();
    created->openWhenDone = openWhenDone != 0;
    // The finish of a downloaded seed file needs the full path.
    tk::Bstr savedName;
    task->GetFileName(savedName.put());
    created->localPath = JoinPath(folder, savedName.empty() ? name : savedName.str());
    g_engine->AddTask(task.get());
    g_engine->StartTask(task.get());
    created->engineTask = std::move(task);
    row = std::move(created);
    return S_OK;
}

HRESULT NewEd2kTaskRow(const std::wstring& link, const std::wstring& referrer, const std::wstring& folder,
                       LONG openWhenDone, std::unique_ptr<TaskRow>& row) {
    tk::ComPtr<ILinkParser> parser = Parser();
    if (row || !parser)
        return E_FAIL;
    LONGLONG size = 0;
    tk::Bstr name, extra;
    parser->ParseEd2k(link.c_str(), &size, name.put(), extra.put());
    tk::ComPtr<ITask> task;
    if (FAILED(g_engine->CreateTask(engine::kKindEd2k, task.put())) || !task)
        return E_FAIL;
    task->SetSavePath(folder.c_str());
    task->SetFileName(name.c_str());
    tk::ComPtr<IEd2kTask> ed2k;
    if (FAILED(task.As(ed2k)) || !ed2k)
        return E_FAIL;
    ed2k->SetUrl(link.c_str());
    if (!referrer.empty())
        ed2k->SetReferrer(referrer.c_str());
    auto created = std::make_unique<TaskRow>();
    created->openWhenDone = openWhenDone != 0;
    created->localPath = JoinPath(folder, name.str());
    g_engine->AddTask(task.get());
    created->engineTask = std::move(task);
    row = std::move(created);
    return S_OK;
}

HRESULT NewBtTaskRow(const std::wstring&, std::unique_ptr<TaskRow>&) { return E_FAIL; }

void LoadTaskRows([[maybe_unused]] TaskListView& list) {
#if PD_HAVE_TASK_LIST
    tk::ComPtr<ITaskList> tasks;
    if (!g_engine || FAILED(g_engine->GetTaskList(1, tasks.put())) || !tasks)
        return;
    LONG count = 0;
    tasks->GetCount(&count);
    for (LONG i = 0; i < count; ++i) {
        tk::ComPtr<ITask> task;
        if (FAILED(tasks->GetItem(i, task.put())) || !task)
            continue;
        auto row = std::make_unique<TaskRow>();
        tk::Bstr folder, name;
        LONGLONG total = 0, done = 0;
        task->GetSavePath(folder.put());
        task->GetFileName(name.put());
        task->GetTotalSize(&total);
        task->GetDoneSize(&done);
        if (done != 0 && done == total) {
            row->completed = 1;
            row->notifyPending = 0;
        }
        row->localPath = folder.str() + name.str();
        LONG open = 0;
        task->GetOpenWhenDone(&open);
        if (open) {
            row->openWhenDone = 1;
            task->SetOpenWhenDone(0);
        }
        row->engineTask = std::move(task);
        list.AddRow(std::move(row));
    }
#endif
}

IDownloadEngine* Engine() { return g_engine.get(); }

bool AnythingLeft() {
    LONG running = 0, pending = 0;
    if (g_engine) {
        g_engine->GetRunningCount(&running);
        g_engine->GetPendingCount(&pending);
    }
    return running != 0 || pending != 0;
}

LONG RunningCount() {
    LONG running = 0;
    if (g_engine)
        g_engine->GetRunningCount(&running);
    return running;
}

void StartTask(ITask* task) {
    if (g_engine && task)
        g_engine->StartTask(task);
}

void DeleteTask(ITask* task, bool deleteFile) {
    LONGLONG id = 0;
    if (g_engine && task && SUCCEEDED(task->GetId(&id)))
        g_engine->DeleteTask(id, deleteFile ? 1 : 0);
}

} // namespace pd::engine_glue

#endif
