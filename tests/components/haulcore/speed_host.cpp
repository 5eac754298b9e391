// Test and benchmark host: drives Haulcore.dll the way Pelidrop does (loaded by path, class
// factory, start-up calls) from a console, so scripts can start, watch and kill it.
//
//   speed_host run [--retries n] [--connections n] [--low-speed s] [--start-all] [--timeout s]
//                  [--select 0110] [--delete-all] [add URL FOLDER NAME]...
//       an ed2k:// URL makes an eD2k task, a path ending in .torrent a BitTorrent task of that seed
//       file (--select: one flag per file, 1 = download; without it every file)
//       loads the engine (tasks come back from the store), adds and starts the given tasks, and
//       waits until no task is queued or transferring; every 5 s and at the end (after a FINAL
//       line) it prints one line per task: TASK <id> <state> <total> <done> <folder><name>
//       --delete-all: first deletes every stored task with its files (DeleteTask(id, 1))
//   speed_host download URL FOLDER NAME     one task, waits, exit 0 only when it completed
//   speed_host store      parses %HAULCORE_DATA_DIR%\tasks.dat and prints every record:
//       REC <id> <state> <total> <tempName> <done ranges> (and PIECES <id> <verified pieces>,
//       PARTS <id> <verified eD2k parts>), then STORE ok|bad|none
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "common/text.h"
#include "components/haulcore/core/task_store.h"
#include "components/haulcore/include/engine_interfaces.h"
#include "toolkit/handles.h"

namespace {

template <class T> struct Ref {
    T* p = nullptr;
    ~Ref() {
        if (p)
            p->Release();
    }
    T** put() { return &p; }
    T* operator->() const { return p; }
};

std::wstring Take(BSTR b) {
    std::wstring s = b ? std::wstring(b, SysStringLen(b)) : std::wstring();
    SysFreeString(b);
    return s;
}

std::string Narrow(const std::wstring& w) {
    return om::utf16_to_utf8(om::to_u16(w));
}

int StoreCommand() {
    wchar_t dir[MAX_PATH];
    DWORD n = GetEnvironmentVariableW(L"HAULCORE_DATA_DIR", dir, MAX_PATH);
    if (n == 0 || n >= MAX_PATH)
        return 2;
    std::wstring path(dir, n);
    if (path.back() != L'\\')
        path += L'\\';
    path += L"tasks.dat";
    // As the engine loads it: the current generation, else the previous one.
    auto read = [](const std::wstring& file, bool& exists) {
        std::string text;
        tk::UniqueFile h(CreateFileW(file.c_str(), GENERIC_READ,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                     OPEN_EXISTING, 0, nullptr));
        exists = static_cast<bool>(h);
        if (!exists)
            return haul::parse_store(text);
        char buf[65536];
        DWORD got = 0;
        while (ReadFile(h.get(), buf, sizeof buf, &got, nullptr) && got)
            text.append(buf, got);
        return haul::parse_store(text);
    };
    bool current = false, previous = false;
    auto store = read(path, current);
    const char* which = "ok";
    if (!store) {
        store = read(path + L".bak", previous);
        which = "ok-backup";
    }
    if (!store) {
        printf(current || previous ? "STORE bad\n" : "STORE none\n");
        return current || previous ? 3 : 0;
    }
    for (const haul::TaskRecord& r : store->tasks) {
        printf("REC %lld %d %lld %s %s\n", static_cast<long long>(r.id), r.state,
               static_cast<long long>(r.totalSize), om::utf16_to_utf8(r.tempName).c_str(),
               r.done.Serialize().c_str());
        if (!r.ed2kParts.empty())
            printf("PARTS %lld %s\n", static_cast<long long>(r.id), r.ed2kParts.c_str());
        if (!r.btPieces.empty())
            printf("PIECES %lld %s\n", static_cast<long long>(r.id), r.btPieces.c_str());
    }
    printf("STORE %s\n", which);
    return 0;
}

struct Add {
    std::wstring url, folder, name;
};

int RunCommand(int argc, wchar_t** argv, bool single) {
    LONG retries = -1, connections = -1, lowSpeed = -1;
    bool startAll = false, deleteAll = false;
    std::vector<LONG> selection;
    DWORD timeoutMs = 600000;
    std::vector<Add> adds;
    for (int i = 2; i < argc; ++i) {
        std::wstring a = argv[i];
        if (a == L"--retries" && i + 1 < argc) {
            retries = _wtoi(argv[++i]);
        } else if (a == L"--connections" && i + 1 < argc) {
            connections = _wtoi(argv[++i]);
        } else if (a == L"--low-speed" && i + 1 < argc) {
            lowSpeed = _wtoi(argv[++i]);
        } else if (a == L"--select" && i + 1 < argc) {
            for (const wchar_t* c = argv[++i]; *c; ++c)
                selection.push_back(*c == L'1' ? 1 : 0);
        } else if (a == L"--start-all") {
            startAll = true;
        } else if (a == L"--delete-all") {
            deleteAll = true;
        } else if (a == L"--timeout" && i + 1 < argc) {
            timeoutMs = static_cast<DWORD>(_wtoi(argv[++i])) * 1000;
        } else if ((a == L"add" || single) && i + 3 <= argc) {
            if (a == L"add")
                ++i;
            if (i + 3 > argc)
                return 2;
            adds.push_back({argv[i], argv[i + 1], argv[i + 2]});
            i += 2;
        } else {
            fwprintf(stderr, L"bad argument %ls\n", a.c_str());
            return 2;
        }
    }

    wchar_t exe[MAX_PATH];
    GetModuleFileNameW(nullptr, exe, MAX_PATH);
    std::wstring dll(exe);
    dll = dll.substr(0, dll.find_last_of(L'\\') + 1) + L"Haulcore.dll";
    HMODULE mod = LoadLibraryW(dll.c_str());
    if (!mod)
        return 4;
    using GetClassObject = HRESULT(WINAPI*)(REFCLSID, REFIID, void**);
    auto gco =
        reinterpret_cast<GetClassObject>(reinterpret_cast<void*>(GetProcAddress(mod, "DllGetClassObject")));
    int rc = 0;
    {
        Ref<IClassFactory> factory;
        Ref<IDownloadEngine> eng;
        if (!gco ||
            FAILED(gco(CLSID_HaulcoreEngine, IID_IClassFactory, reinterpret_cast<void**>(factory.put()))) ||
            FAILED(
                factory->CreateInstance(nullptr, IID_IDownloadEngine, reinterpret_cast<void**>(eng.put())))) {
            return 4;
        }
        {
            Ref<IEngineStartup> startup;
            LONG loaded = 0;
            if (FAILED(eng->QueryInterface(IID_IEngineStartup, reinterpret_cast<void**>(startup.put()))) ||
                FAILED(startup->Startup(&loaded))) {
                return 4;
            }
            Ref<ILinkParser> parser;
            if (FAILED(eng->QueryInterface(IID_ILinkParser, reinterpret_cast<void**>(parser.put()))))
                return 4;
            parser->Startup(0);
            if (retries >= 0)
                parser->Configure(engine::kConfigRetries, retries);
            if (connections > 0)
                parser->Configure(engine::kConfigConnections, connections);
            if (lowSpeed > 0)
                parser->Configure(engine::kConfigLowSpeedSeconds, lowSpeed);
        }
        if (deleteAll) {
            Ref<ITaskList> list;
            LONG count = 0;
            if (SUCCEEDED(eng->GetTaskList(1, list.put())) && list.p)
                list->GetCount(&count);
            std::vector<LONGLONG> ids;
            for (LONG i = 0; i < count; ++i) {
                Ref<ITask> t;
                LONGLONG id = 0;
                if (SUCCEEDED(list->GetItem(i, t.put())) && SUCCEEDED(t->GetId(&id)))
                    ids.push_back(id);
            }
            for (LONGLONG id : ids)
                eng->DeleteTask(id, 1);
        }
        if (startAll) {
            // Tasks that ended (failed, paused) start again; completed ones stay.
            Ref<ITaskList> list;
            LONG count = 0;
            if (SUCCEEDED(eng->GetTaskList(1, list.put())) && list.p)
                list->GetCount(&count);
            for (LONG i = 0; i < count; ++i) {
                Ref<ITask> t;
                LONG state = 0, running = 0;
                if (FAILED(list->GetItem(i, t.put())))
                    continue;
                t->GetState(&state);
                t->IsRunning(&running);
                if (state != engine::kStateCompleted && !running)
                    eng->StartTask(t.p);
            }
        }
        for (const Add& a : adds) {
            Ref<ITask> task;
            bool ed2k = a.url.rfind(L"ed2k://", 0) == 0;
            bool bt = a.url.size() > 8 && a.url.compare(a.url.size() - 8, 8, L".torrent") == 0;
            if (FAILED(eng->CreateTask(ed2k ? engine::kKindEd2k
                                       : bt ? engine::kKindBt
                                            : engine::kKindWeb,
                                       task.put())))
                return 4;
            task->SetSavePath(a.folder.c_str());
            task->SetFileName(a.name.c_str());
            if (bt) {
                Ref<IBtTask> seed;
                if (FAILED(task->QueryInterface(IID_IBtTask, reinterpret_cast<void**>(seed.put()))) ||
                    FAILED(seed->SetTorrentFile(a.url.c_str())) ||
                    FAILED(seed->SetFileSelection(selection.data(), static_cast<LONG>(selection.size()))))
                    return 4;
            } else if (ed2k) {
                Ref<IEd2kTask> link;
                if (FAILED(task->QueryInterface(IID_IEd2kTask, reinterpret_cast<void**>(link.put()))) ||
                    FAILED(link->SetUrl(a.url.c_str())))
                    return 4;
            } else {
                Ref<IUrlTask> url;
                if (FAILED(task->QueryInterface(IID_IUrlTask, reinterpret_cast<void**>(url.put()))))
                    return 4;
                url->SetUrl(a.url.c_str());
            }
            eng->AddTask(task.p);
            eng->StartTask(task.p);
        }

        DWORD start = GetTickCount();
        DWORD lastDump = 0;
        bool allCompleted = true;
        for (;;) {
            MSG msg;
            while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
                DispatchMessageW(&msg);
            Ref<ITaskList> list;
            LONG count = 0;
            bool busy = false;
            std::string report;
            allCompleted = true;
            if (SUCCEEDED(eng->GetTaskList(1, list.put())) && list.p)
                list->GetCount(&count);
            for (LONG i = 0; i < count; ++i) {
                Ref<ITask> t;
                if (FAILED(list->GetItem(i, t.put())))
                    continue;
                LONG state = 0;
                LONGLONG id = 0, total = 0, done = 0;
                t->GetState(&state);
                t->GetId(&id);
                t->GetTotalSize(&total);
                t->GetDoneSize(&done);
                BSTR folder = nullptr, name = nullptr;
                t->GetSavePath(&folder);
                t->GetFileName(&name);
                if (state < 10)
                    busy = true;
                if (state != engine::kStateCompleted)
                    allCompleted = false;
                char line[128];
                snprintf(line, sizeof line, "TASK %lld %ld %lld %lld ", id, static_cast<long>(state), total,
                         done);
                report += line + Narrow(Take(folder) + Take(name)) + "\n";
            }
            if (!busy) {
                printf("FINAL\n");
                fputs(report.c_str(), stdout);
                printf("ELAPSED %lu ms\n", static_cast<unsigned long>(GetTickCount() - start));
                break;
            }
            if ((GetTickCount() - start) / 5000 != lastDump) {
                // A running account for whoever has to find out why a run hangs.
                lastDump = (GetTickCount() - start) / 5000;
                printf("AT %lu s\n%s", static_cast<unsigned long>(lastDump * 5), report.c_str());
                fflush(stdout);
            }
            if (GetTickCount() - start > timeoutMs) {
                printf("FINAL\n");
                fputs(report.c_str(), stdout);
                printf("TIMEOUT\n");
                rc = 3;
                break;
            }
            Sleep(100);
        }
        fflush(stdout);
        eng->Shutdown();
        if (single && rc == 0 && !allCompleted)
            rc = 1;
    }
    FreeLibrary(mod);
    return rc;
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 2)
        return 2;
    std::wstring cmd = argv[1];
    if (cmd == L"store")
        return StoreCommand();
    if (cmd == L"run")
        return RunCommand(argc, argv, false);
    if (cmd == L"download")
        return RunCommand(argc, argv, true);
    return 2;
}
