// EngineCore: the task list on disk. Loaded once, on the first call that needs it; saved by the
// writer thread a moment after each change (and once more at shut-down), which also runs the disk
// work that callers post.
#include <windows.h>
#include <shlobj.h>

#include <algorithm>
#include <chrono>
#include <new>
#include <optional>
#include <utility>

#include "common/text.h"
#include "components/haulcore/core/task_store.h"
#include "components/haulcore/dll/engine_core.h"

namespace haul {
namespace {

bool MakeStoreFolder(const std::wstring& folder) {
    if (folder.empty())
        return false;
    int rc = SHCreateDirectoryExW(nullptr, folder.c_str(), nullptr);
    return rc == ERROR_SUCCESS || rc == ERROR_ALREADY_EXISTS || rc == ERROR_FILE_EXISTS;
}

// Newest first: a flushed next generation that a kill kept from being renamed in, then the
// current one, then the one before it. A half-written file fails its checksum and is skipped.
std::optional<StoreContents> ReadNewestStore(const std::wstring& folder) {
    for (const wchar_t* name : {L"tasks.dat.new", L"tasks.dat", L"tasks.dat.bak"}) {
        std::string bytes;
        if (!ReadWholeFile(folder + name, bytes, 64u << 20))
            continue;
        if (auto store = parse_store(bytes))
            return store;
    }
    return std::nullopt;
}

bool KnownKind(LONG kind) {
    return kind == engine::kKindWeb || kind == engine::kKindBt || kind == engine::kKindEd2k;
}

// A task was running when the engine last stopped.
bool WasActive(const TaskRecord& r) {
    return r.wasActive || (r.state >= engine::kStateStarting && r.state <= engine::kStateFinishing);
}

void LoadFields(TaskFields& f, const TaskRecord& r, const std::wstring& cookie) {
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
    f.ed2kParts = r.ed2kParts;
    f.btPieces = r.btPieces;
    f.added = true;
    f.loadedFinishing = r.state == engine::kStateFinishing;
    // Only paused, completed and failed are kept; a running task comes back paused (and resumes).
    f.state = WasActive(r) ? engine::kStatePaused : r.state;
    if (f.state != engine::kStatePaused && f.state != engine::kStateCompleted &&
        f.state != engine::kStateFailed)
        f.state = engine::kStatePaused;
}

// What the store keeps of a task (caller holds the engine's lock).
TaskRecord RecordOf(const Task& t, bool shuttingDown) {
    const TaskFields& f = t.f;
    TaskRecord r;
    r.id = t.id;
    r.kind = t.kind;
    r.state = f.state;
    r.wasActive = f.wantRun || (shuttingDown && f.state == engine::kStateStarting);
    r.openWhenDone = f.openWhenDone;
    r.url = om::to_u16(f.url);
    // The login goes protected, like the cookie; the store writes the address without it.
    if (const std::u16string login = url_login(r.url); !login.empty())
        r.protectedLogin = ProtectSecret(om::to_wide(login));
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
    r.ed2kParts = f.ed2kParts;
    r.btPieces = f.btPieces;
    return r;
}

} // namespace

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
    // The disk work runs without the lock; other callers wait for it above.
    std::wstring folder = DefaultStoreFolder();
    bool ok = MakeStoreFolder(folder);
    std::optional<StoreContents> store;
    if (ok)
        store = ReadNewestStore(folder);
    std::vector<std::pair<TaskRecord, std::wstring>> records;
    if (store)
        for (auto& r : store->tasks) {
            if (!r.protectedLogin.empty())
                r.url = url_with_login(r.url, om::to_u16(UnprotectSecret(r.protectedLogin)));
            records.emplace_back(std::move(r), UnprotectSecret(r.protectedCookie));
        }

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
        if (!KnownKind(r.kind))
            continue;
        Task* t = new (std::nothrow) Task(shared_from_this(), r.kind, r.id);
        if (!t)
            continue;
        nextId = std::max(nextId, r.id + 1);
        LoadFields(t->f, r, cookie);
        tasks.push_back(t);
        if (WasActive(r))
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

void EngineCore::MarkDirty() {
    dirty_ = true;
    cv.notify_all();
}

bool EngineCore::SaveAndWait(std::unique_lock<std::mutex>& lk) {
    if (!loaded || writerStop_)
        return false;
    const uint64_t want = ++changeSeq_;
    if (!writer_) {
        lk.unlock();
        SaveNow();
        lk.lock();
    } else {
        MarkDirty();
        // The writer saves once more before it ends, so this wait always ends.
        cv.wait(lk, [&] { return triedSeq_ >= want; });
    }
    return savedSeq_ >= want;
}

void EngineCore::Post(std::function<void()> job) {
    if (!writer_) {
        job(); // no writer thread (it could not start): do it here rather than never
        return;
    }
    jobs_.push_back(std::move(job));
    cv.notify_all();
}

void EngineCore::WriterLoop() {
    std::unique_lock lk(mu);
    for (;;) {
        cv.wait(lk, [&] { return writerStop_ || dirty_ || !jobs_.empty(); });
        if (!jobs_.empty() && dirty_ && loaded) {
            // Jobs remove files the store may still name (a restarted or deleted task's): the store
            // forgets them first, so a kill in between never leaves it counting bytes that are gone.
            dirty_ = false;
            lk.unlock();
            SaveNow();
            lk.lock();
        }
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
    uint64_t seq = 0;
    {
        std::lock_guard lk(mu);
        if (!loaded)
            return;
        seq = changeSeq_;
        store.nextId = nextId;
        path = storeFolder + L"tasks.dat";
        for (Task* t : tasks) {
            TaskFields& f = t->f;
            if (!f.cookieProtected) {
                f.protectedCookie = f.cookie.empty() ? std::string() : ProtectSecret(f.cookie);
                f.cookieProtected = true;
            }
            store.tasks.push_back(RecordOf(*t, shuttingDown));
        }
    }
    bool ok = WriteFileAtomically(path, serialize_store(store));
    std::lock_guard lk(mu);
    triedSeq_ = std::max(triedSeq_, seq);
    if (ok)
        savedSeq_ = std::max(savedSeq_, seq);
    cv.notify_all();
}

void EngineCore::StopWriter() {
    {
        std::lock_guard lk(mu);
        writerStop_ = true;
        dirty_ = true;
        cv.notify_all();
    }
    if (writer_) {
        WaitForSingleObject(writer_.get(), INFINITE);
        writer_.reset();
    } else {
        SaveNow();
    }
}

} // namespace haul
