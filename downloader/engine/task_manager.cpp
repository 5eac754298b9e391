/*
 * Holds the process-wide engine reference and runs the call sequences on it. LoadEngine publishes
 * the engine once its start-up has succeeded; from then on each operation fetches its own
 * reference through Engine() or Parser() and fails, or returns an empty result, when there is
 * none. New tasks are built in a local pointer and handed over when configured, so a failed
 * creation leaves the caller's pointer empty. UnloadEngine undoes the binding and must come after
 * the other users of engine objects are done.
 */
#include "downloader/engine/task_manager.h"

#include "common/paths.h"
#include "common/system.h"

namespace pd {
namespace {

HMODULE g_module = nullptr;
IDownloadEngine* g_engine = nullptr; // one reference while loaded
// Set when LoadTaskRows ends, even if there was nothing to load, and cleared by UnloadEngine.
bool g_rowsLoaded = false;

// Queries the engine anew on each call and gives null when no engine is loaded or it lacks the
// interface, so callers test the result.
tk::ComPtr<ILinkParser> Parser() {
    tk::ComPtr<ILinkParser> parser;
    if (g_engine)
        g_engine->QueryInterface(IID_ILinkParser, parser.put_void());
    return parser;
}

// A row in the unfinished state: not completed, not failed and with its finish notice still due.
// Any nonzero openWhenDone becomes 1.
std::unique_ptr<TaskRow> NewRow(LONG openWhenDone) {
    auto row = std::make_unique<TaskRow>();
    row->openWhenDone = openWhenDone != 0;
    row->completed = 0;
    row->failed = 0;
    row->notifyPending = 1;
    return row;
}

// A BSTR may be null, which stands for an empty string, and it carries its own length, so the copy
// does not stop at an embedded zero.
std::wstring Text(BSTR b) {
    return b ? std::wstring(b, SysStringLen(b)) : std::wstring();
}

// A new engine task of `kind` with its folder and file name set; fails when `task` is already taken.
HRESULT CreateTaskIn(LONG kind, const std::wstring& folder, const std::wstring& name,
                     const tk::ComPtr<ITask>& task, tk::ComPtr<ITask>& created) {
    // `task` is the caller's output pointer and is only tested here; the new task goes into
    // `created`, so the caller can still drop it when a later step fails.
    auto engine = Engine();
    if (!engine || task)
        return E_FAIL;
    if (FAILED(engine->CreateTask(kind, created.put())) || !created)
        return E_FAIL;
    created->SetSavePath(folder.c_str());
    created->SetFileName(name.c_str());
    return S_OK;
}

// The eD2k task with its file name already read from the link.
HRESULT CreateNamedEd2kTask(const std::wstring& link, const std::wstring& name, const std::wstring& folder,
                            const std::wstring& referrer, tk::ComPtr<ITask>& task) {
    tk::ComPtr<ITask> created;
    if (FAILED(CreateTaskIn(engine::kKindEd2k, folder, name, task, created)))
        return E_FAIL;
    tk::ComPtr<IEd2kTask> ed2k;
    if (FAILED(created.As(ed2k)) || !ed2k)
        return E_FAIL;
    // The link is essential, so its failure drops the task; an empty referrer is simply not set.
    if (FAILED(ed2k->SetUrl(link.c_str())))
        return E_FAIL;
    if (!referrer.empty())
        ed2k->SetReferrer(referrer.c_str());
    task = std::move(created);
    return S_OK;
}

} // namespace

std::wstring JoinFolderAndName(const std::wstring& folder, const std::wstring& name) {
    // "D:\dl" and "a.zip" give "D:\dl\a.zip", and so does "D:\dl\". An empty folder returns the
    // bare name, since a leading backslash would point at the drive's root.
    if (folder.empty() || folder.back() == L'\\' || folder.back() == L'/')
        return folder + name;
    return folder + L'\\' + name;
}

bool LoadEngine() {
    return LoadEngine(L"Haulcore.dll");
}

bool LoadEngine(const wchar_t* dllPath) {
    // A second call keeps the engine already bound and does not look at dllPath.
    if (g_engine)
        return true;
    IDownloadEngine* engine = nullptr;
    HMODULE module = om::load_module_object(dllPath, CLSID_HaulcoreEngine, IID_IDownloadEngine,
                                            reinterpret_cast<void**>(&engine));
    if (!module || !engine)
        return false;
    // The order matters: the engine's code lives in the library, so it is shut down and released
    // before the library is freed.
    auto fail = [&] {
        engine->Shutdown();
        engine->Release();
        FreeLibrary(module);
        return false;
    };
    tk::ComPtr<IEngineStartup> startup;
    // The start-up interface is optional: an engine without it goes on, while one whose Startup
    // fails is rejected.
    if (SUCCEEDED(engine->QueryInterface(IID_IEngineStartup, startup.put_void())) && startup) {
        LONG result = 0;
        if (FAILED(startup->Startup(&result))) {
            // Released by hand because fail() frees the library; left to the destructor, the
            // release would run afterwards, through code that may be unloaded.
            startup.reset();
            return fail();
        }
    }
    {
        tk::ComPtr<ILinkParser> parser;
        if (FAILED(engine->QueryInterface(IID_ILinkParser, parser.put_void())) || !parser)
            return fail();
        parser->Startup(engine::kParserStartupMode);
        parser->Configure(engine::kConfigRetries, 10);
    }
    // The globals are set last, so Engine() stays null until every required start-up step has
    // passed.
    g_module = module;
    g_engine = engine;
    return true;
}

void UnloadEngine() {
    // Same order as in a failed load: shut down, release, free. Task references held elsewhere,
    // such as those in rows, must be gone by now, because releasing them later would call into a
    // library that may be unloaded.
    if (g_engine) {
        g_engine->Shutdown();
        g_engine->Release();
        g_engine = nullptr;
    }
    if (g_module)
        FreeLibrary(g_module);
    g_module = nullptr;
    g_rowsLoaded = false;
}

tk::ComPtr<IDownloadEngine> Engine() {
    return tk::ComPtr<IDownloadEngine>(g_engine);
}

// Tries the three readings in turn, web, then eD2k, then seed file, and the first match wins. Each
// test asks for S_OK exactly, so a success code such as S_FALSE counts as no match. `parsed` is
// written on a match and otherwise left as it was.
bool ParseLink(const std::wstring& link, ParsedLink& parsed) {
    auto parser = Parser();
    if (!parser)
        return false;
    {
        tk::Bstr canonical, host, name, path;
        if (parser->ParseUrl(link.c_str(), canonical.put(), host.put(), name.put(), path.put()) == S_OK) {
            parsed = {engine::kKindWeb, name.str()};
            return true;
        }
    }
    {
        LONGLONG size = 0;
        tk::Bstr name, hash;
        if (parser->ParseEd2k(link.c_str(), &size, name.put(), hash.put()) == S_OK) {
            parsed = {engine::kKindEd2k, name.str()};
            return true;
        }
    }
    tk::ComPtr<ITorrentInfo> info;
    // A seed file is read only from a local drive: a share would log on to the host with the
    // user's credentials (and keep this thread waiting), a device or "\\?\" path reaches what no
    // seed file is.
    if (!om::is_local_drive_path(link))
        return false;
    if (parser->OpenTorrent(link.c_str(), info.put()) == S_OK) {
        // A seed file gets an empty name: the link is the path of the seed, not of what it
        // downloads.
        parsed = {engine::kKindBt, {}};
        return true;
    }
    return false;
}

bool ClassifyLink(const std::wstring& link, LONG& kind) {
    // Parsing into a local keeps `kind` unchanged when the link is not recognised.
    ParsedLink parsed;
    if (!ParseLink(link, parsed))
        return false;
    kind = parsed.kind;
    return true;
}

std::wstring NameFromLink(const std::wstring& link) {
    auto parser = Parser();
    if (!parser)
        return {};
    // ParseUrl fills four strings at once; the name is kept and the others are freed on return.
    tk::Bstr a, b, name, d;
    if (parser->ParseUrl(link.c_str(), a.put(), b.put(), name.put(), d.put()) != S_OK)
        return {};
    return name.str();
}

HRESULT CreateWebTask(const std::wstring& link, const std::wstring& name, const std::wstring& referrer,
                      const std::wstring& cookie, const std::wstring& folder, tk::ComPtr<ITask>& task) {
    // Built in a local so that an early return releases the half-configured task and `task` stays
    // empty.
    tk::ComPtr<ITask> created;
    if (FAILED(CreateTaskIn(engine::kKindWeb, folder, name, task, created)))
        return E_FAIL;
    tk::ComPtr<IUrlTask> url;
    if (FAILED(created.As(url)) || !url)
        return E_FAIL;
    // A task without its link is useless, so this step must succeed; referrer and cookie are
    // extras and are set when not empty.
    if (FAILED(url->SetUrl(link.c_str())))
        return E_FAIL;
    if (!referrer.empty())
        url->SetReferrer(referrer.c_str());
    if (!cookie.empty())
        url->SetCookie(cookie.c_str());
    task = std::move(created);
    return S_OK;
}

HRESULT NewWebTaskRow(const std::wstring& link, const std::wstring& name, const std::wstring& referrer,
                      const std::wstring& cookie, const std::wstring& folder, LONG openWhenDone,
                      std::unique_ptr<TaskRow>& row) {
    if (row)
        return E_FAIL;
    auto engine = Engine();
    if (!engine)
        return E_FAIL;
    // The row is prepared apart from the caller's `row`, which stays empty if creating the task
    // fails.
    auto fresh = NewRow(openWhenDone);
    tk::ComPtr<ITask> task;
    if (FAILED(CreateWebTask(link, name, referrer, cookie, folder, task)))
        return E_FAIL;
    task->SetOpenWhenDone(openWhenDone ? 1 : 0);
    // The finish action of a downloaded seed file needs the file's path.
    tk::Bstr savedFolder, savedName;
    // Read back from the task because the engine may have changed the folder or name it was given.
    task->GetSavePath(savedFolder.put());
    task->GetFileName(savedName.put());
    fresh->localPath = JoinFolderAndName(savedFolder.str(), savedName.str());
    fresh->engineTask = std::move(task);
    engine->AddTask(fresh->engineTask.get());
    row = std::move(fresh);
    return S_OK;
}

HRESULT CreateEd2kTask(const std::wstring& link, const std::wstring& folder, const std::wstring& referrer,
                       tk::ComPtr<ITask>& task) {
    auto parser = Parser();
    if (!parser || task)
        return E_FAIL;
    // ParseEd2k also yields a size and a hash; they are received because the call demands it and
    // then discarded.
    LONGLONG size = 0;
    tk::Bstr name, hash;
    parser->ParseEd2k(link.c_str(), &size, name.put(), hash.put());
    return CreateNamedEd2kTask(link, name.str(), folder, referrer, task);
}

HRESULT NewEd2kTaskRow(const std::wstring& link, const std::wstring& name, const std::wstring& referrer,
                       const std::wstring& folder, LONG openWhenDone, std::unique_ptr<TaskRow>& row) {
    if (row)
        return E_FAIL;
    auto engine = Engine();
    if (!engine)
        return E_FAIL;
    auto fresh = NewRow(openWhenDone);
    // Unlike for a web task, the path comes from the arguments and is not read back from the
    // engine.
    fresh->localPath = JoinFolderAndName(folder, name);
    tk::ComPtr<ITask> task;
    if (FAILED(CreateNamedEd2kTask(link, name, folder, referrer, task)))
        return E_FAIL;
    fresh->engineTask = std::move(task);
    engine->AddTask(fresh->engineTask.get());
    row = std::move(fresh);
    return S_OK;
}

void LoadTaskRows(const std::function<void(std::unique_ptr<TaskRow>)>& addOnTop) {
    auto engine = Engine();
    tk::ComPtr<ITaskList> list;
    if (!engine || FAILED(engine->GetTaskList(1, list.put())) || !list) {
        // Counts as loaded even without a list, so that code waiting on TaskRowsLoaded does not
        // wait for rows that will not come.
        g_rowsLoaded = true;
        return;
    }
    LONG count = 0;
    list->GetCount(&count);
    for (LONG i = 0; i < count; ++i) {
        auto row = NewRow(0);
        // An item that cannot be fetched is skipped and its row freed; the rest of the list still
        // loads.
        if (FAILED(list->GetItem(i, row->engineTask.put())) || !row->engineTask)
            continue;
        ITask* task = row->engineTask.get();
        tk::Bstr folder, name;
        task->GetSavePath(folder.put());
        task->GetFileName(name.put());
        LONGLONG total = 0, done = 0;
        task->GetTotalSize(&total);
        task->GetDoneSize(&done);
        // The test against 0 keeps a task of unknown size open: 0 of 0 bytes is not finished, 500
        // of 500 is. A finished task also loses its pending notice, so loading it does not
        // announce an old download again.
        if (done != 0 && done == total) {
            row->completed = 1;
            row->notifyPending = 0;
        }
        // The engine's folders end with a backslash: no separator goes between.
        row->localPath = Text(folder.get()) + Text(name.get());
        LONG open = 0;
        // The flag moves from the engine to the row: once the row has it, the engine's copy is
        // cleared.
        task->GetOpenWhenDone(&open);
        if (open) {
            row->openWhenDone = 1;
            task->SetOpenWhenDone(0);
        }
        // Ownership passes to the callback, in the order of the engine's list; `task` must not be
        // used after this.
        addOnTop(std::move(row));
    }
    g_rowsLoaded = true;
}

bool TaskRowsLoaded() {
    return g_rowsLoaded;
}

HRESULT StartTask(ITask* task) {
    auto engine = Engine();
    return engine && task ? engine->StartTask(task) : E_FAIL;
}

HRESULT PauseTask(ITask* task) {
    auto engine = Engine();
    // The engine pauses by id, not by pointer, so a task whose id cannot be read fails here.
    LONGLONG id = 0;
    if (!engine || !task || FAILED(task->GetId(&id)))
        return E_FAIL;
    return engine->PauseTask(id);
}

HRESULT DeleteTask(ITask* task, bool deleteFile) {
    auto engine = Engine();
    LONGLONG id = 0;
    if (!engine || !task || FAILED(task->GetId(&id)))
        return E_FAIL;
    // Like pausing, deletion goes by id; deleteFile is passed on as 1 or 0.
    return engine->DeleteTask(id, deleteFile ? 1 : 0);
}

bool IsTaskRunning(ITask* task) {
    // A null task or a failed query counts as not running.
    LONG running = 0;
    return task && SUCCEEDED(task->IsRunning(&running)) && running != 0;
}

HRESULT Redownload(TaskRow& row) {
    row.completed = 0;
    row.notifyPending = 1;
    ITask* task = row.engineTask.get();
    // StartTask follows only after a successful Restart, so a task that could not be reset is not
    // resumed from its old state.
    if (!task || FAILED(task->Restart()))
        return E_FAIL;
    return StartTask(task);
}

bool AnythingLeft() {
    auto engine = Engine();
    if (!engine)
        return false;
    // Both counts start at 0, so a query that fails without writing counts as no tasks. Either
    // count being nonzero is enough.
    LONG pending = 0, running = 0;
    engine->GetPendingCount(&pending);
    engine->GetRunningCount(&running);
    return pending != 0 || running != 0;
}

LONG RunningCount() {
    auto engine = Engine();
    // Stays 0 when no engine is loaded, so callers need no check of their own.
    LONG running = 0;
    if (engine)
        engine->GetRunningCount(&running);
    return running;
}

} // namespace pd
