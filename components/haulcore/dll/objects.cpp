// Small COM objects the engine hands out: a snapshot list of tasks and a seed file's contents.
#include <windows.h>

#include <new>
#include <string>
#include <vector>

#include "common/text.h"
#include "components/haulcore/core/torrent.h"
#include "components/haulcore/dll/engine_core.h"

namespace haul {
namespace {

// Reference counting and QueryInterface for the objects below. An object starts with one
// reference, which belongs to its creator and is handed on through the out pointer without another
// AddRef. module_ holds the module for as long as the object lives.
template <class Itf> class SimpleObject : public Itf {
  public:
    virtual ~SimpleObject() = default;
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        if (!IsEqualIID(iid, IID_IUnknown) && !IsEqualIID(iid, __uuidof(Itf)))
            return E_NOINTERFACE;
        *out = static_cast<Itf*>(this);
        this->AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return InterlockedIncrement(&refs_); }
    ULONG STDMETHODCALLTYPE Release() override {
        // The count is kept in a local because the object may be gone when it is returned; the
        // virtual destructor lets the delete reach the derived class.
        LONG n = InterlockedDecrement(&refs_);
        if (n == 0)
            delete this;
        return n;
    }

  private:
    tk::ModuleRef module_;
    LONG refs_ = 1;
};

// A fixed snapshot: the vector does not change after construction, so no method needs a lock. The
// list takes over one reference per task, which the caller must have added, and the destructor
// gives them back. A task deleted meanwhile is still a live object here, but getters such as
// GetState then answer E_FAIL.
class TaskList final : public SimpleObject<ITaskList> {
  public:
    explicit TaskList(std::vector<Task*> tasks) : tasks_(std::move(tasks)) {}
    ~TaskList() override {
        for (Task* t : tasks_)
            t->Release();
    }
    HRESULT STDMETHODCALLTYPE GetCount(LONG* count) override try {
        if (!count)
            return E_POINTER;
        *count = static_cast<LONG>(tasks_.size());
        return S_OK;
    } catch (...) {
        return E_FAIL;
    }
    HRESULT STDMETHODCALLTYPE GetItem(LONG index, ITask** task) override try {
        if (!task)
            return E_POINTER;
        // The caller must pass in a null pointer; overwriting an interface it still holds would
        // lose that reference.
        if (*task)
            return E_INVALIDARG;
        if (index < 0 || index >= static_cast<LONG>(tasks_.size()))
            return E_INVALIDARG;
        tasks_[index]->AddRef();
        *task = tasks_[index]->AsTask();
        return S_OK;
    } catch (...) {
        return E_FAIL;
    }

  private:
    std::vector<Task*> tasks_;
};

class TorrentInfo final : public SimpleObject<ITorrentInfo> {
  public:
    explicit TorrentInfo(Torrent t) : t_(std::move(t)) {}
    HRESULT STDMETHODCALLTYPE Reserved3() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetTitle(BSTR* title) override try {
        if (!title)
            return E_POINTER;
        *title = MakeBstr(om::to_wide(t_.title));
        return S_OK;
    } catch (...) {
        return E_FAIL;
    }
    HRESULT STDMETHODCALLTYPE GetFileCount(LONG* count) override try {
        if (!count)
            return E_POINTER;
        *count = static_cast<LONG>(t_.files.size());
        return S_OK;
    } catch (...) {
        return E_FAIL;
    }
    HRESULT STDMETHODCALLTYPE GetFile(LONG index, BSTR* name, BSTR* text, LONG* kind, LONGLONG* size) override
        try {
        if (name)
            *name = nullptr;
        if (text)
            *text = nullptr;
        if (index < 0 || index >= static_cast<LONG>(t_.files.size()))
            return E_INVALIDARG;
        const TorrentFile& file = t_.files[index];
        // The last path element is the file, those before it the folder: {a, b, c.bin} gives the
        // text "a\b" and the name "a\b\c.bin", while {c.bin} alone gives an empty text and the
        // name "c.bin". Outputs passed as null are skipped.
        std::u16string folder;
        for (size_t i = 0; i + 1 < file.path.size(); ++i)
            folder += file.path[i] + u"\\";
        if (!folder.empty())
            folder.pop_back();
        std::u16string full = folder.empty() ? file.path.back() : folder + u"\\" + file.path.back();
        if (name)
            *name = MakeBstr(om::to_wide(full));
        if (text)
            *text = MakeBstr(om::to_wide(folder));
        if (kind)
            *kind = file.padding ? engine::kFileHidden : engine::kFilePreselected;
        if (size)
            *size = file.size;
        return S_OK;
    } catch (...) {
        return E_FAIL;
    }

  private:
    Torrent t_;
};

} // namespace

HRESULT CreateTaskList(std::vector<Task*> tasks, ITaskList** out) {
    auto* list = new (std::nothrow) TaskList(std::move(tasks));
    if (!list)
        return E_OUTOFMEMORY;
    *out = list;
    return S_OK;
}

// Unreadable, oversized and unparsable files all answer E_FAIL, and *out is written only on
// success. The file is read once, here; the object answers from the parsed copy.
HRESULT OpenTorrentInfo(const std::wstring& path, ITorrentInfo** out) {
    std::string bytes;
    if (!ReadWholeFile(path, bytes, kMaxTorrentBytes))
        return E_FAIL;
    auto parsed = parse_torrent(bytes);
    if (!parsed)
        return E_FAIL;
    auto* info = new (std::nothrow) TorrentInfo(std::move(*parsed));
    if (!info)
        return E_OUTOFMEMORY;
    *out = info;
    return S_OK;
}

} // namespace haul
