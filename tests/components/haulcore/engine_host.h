// Test host for Haulcore.dll: loads it by path as Pelidrop does, and the helpers the wine tests
// share (environment from tests/support/servers/with-servers.sh, files, digests, message pumping).
#pragma once

#include <windows.h>
#include <wincrypt.h>

#include <cstdint>
#include <string>
#include <vector>

#include "components/haulcore/include/engine_interfaces.h"
#include "tests/support/env.h"
#include "tests/support/temp_folder.h"
#include "tests/support/wait.h"
#include "toolkit/com.h"
#include "toolkit/handles.h"

namespace enginetest {

using pdtest::Env;
using pdtest::MakeTempFolder;
using pdtest::RemoveTree;
using pdtest::WaitFor;

inline std::wstring ExeFolder() {
    wchar_t path[MAX_PATH];
    DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring p(path, n);
    return p.substr(0, p.find_last_of(L'\\') + 1);
}

inline std::string ReadFileBytes(const std::wstring& path) {
    tk::UniqueFile file(CreateFileW(path.c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, 0, nullptr));
    if (!file)
        return {};
    std::string out;
    char buf[65536];
    DWORD n = 0;
    while (ReadFile(file.get(), buf, sizeof buf, &n, nullptr) && n > 0)
        out.append(buf, n);
    return out;
}

inline bool WriteFileBytes(const std::wstring& path, const std::string& bytes) {
    tk::UniqueFile file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    if (!file)
        return false;
    DWORD n = 0;
    return WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr) &&
           n == bytes.size();
}

inline bool FileExists(const std::wstring& path) {
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

inline std::string Sha256(const std::string& bytes) {
    HCRYPTPROV prov = 0;
    HCRYPTHASH hash = 0;
    std::string out;
    if (CryptAcquireContextW(&prov, nullptr, nullptr, PROV_RSA_AES, CRYPT_VERIFYCONTEXT)) {
        if (CryptCreateHash(prov, CALG_SHA_256, 0, 0, &hash)) {
            CryptHashData(hash, reinterpret_cast<const BYTE*>(bytes.data()), static_cast<DWORD>(bytes.size()),
                          0);
            BYTE digest[32];
            DWORD len = sizeof digest;
            if (CryptGetHashParam(hash, HP_HASHVAL, digest, &len, 0)) {
                static const char* hex = "0123456789abcdef";
                for (DWORD i = 0; i < len; ++i) {
                    out.push_back(hex[digest[i] >> 4]);
                    out.push_back(hex[digest[i] & 15]);
                }
            }
            CryptDestroyHash(hash);
        }
        CryptReleaseContext(prov, 0);
    }
    return out;
}

// Deterministic bytes that differ per seed.
inline std::string Pattern(size_t size, uint32_t seed) {
    std::string s(size, '\0');
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < size; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        s[i] = static_cast<char>(x & 0xFF);
    }
    return s;
}

// The DLL loaded by full path; one engine object created from it.
class EngineHost {
  public:
    // storeFolder: the engine's data folder for this host (HAULCORE_DATA_DIR).
    explicit EngineHost(const std::wstring& storeFolder) {
        SetEnvironmentVariableW(L"HAULCORE_DATA_DIR", storeFolder.c_str());
        module_ = LoadLibraryW((ExeFolder() + L"Haulcore.dll").c_str());
        if (!module_)
            return;
        using GetClassObject = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
        auto get = reinterpret_cast<GetClassObject>(
            reinterpret_cast<void*>(GetProcAddress(module_, "DllGetClassObject")));
        if (!get)
            return;
        tk::ComPtr<IClassFactory> factory;
        if (FAILED(get(CLSID_HaulcoreEngine, IID_IClassFactory, factory.put_void())))
            return;
        if (FAILED(factory->CreateInstance(nullptr, IID_IDownloadEngine, engine_.put_void())))
            return;
        tk::ComPtr<IEngineStartup> startup;
        if (SUCCEEDED(engine_.As(startup))) {
            LONG n = 0;
            startupResult_ = startup->Startup(&n);
            loaded_ = n;
        }
        engine_->QueryInterface(IID_ILinkParser, parser_.put_void());
    }
    ~EngineHost() { Close(); }

    // As Pelidrop at exit: shut the engine down, release it, free the library.
    void Close() {
        if (engine_)
            engine_->Shutdown();
        parser_.reset();
        engine_.reset();
        if (module_)
            FreeLibrary(module_);
        module_ = nullptr;
    }

    IDownloadEngine* engine() const { return engine_.get(); }
    ILinkParser* parser() const { return parser_.get(); }
    HRESULT startupResult() const { return startupResult_; }
    LONG loaded() const { return loaded_; }

    tk::ComPtr<ITask> NewWebTask(const std::wstring& url, const std::wstring& folder,
                                 const std::wstring& name = L"") {
        tk::ComPtr<ITask> task;
        if (FAILED(engine_->CreateTask(engine::kKindWeb, task.put())))
            return {};
        tk::ComPtr<IUrlTask> url_task;
        if (FAILED(task.As(url_task)) || FAILED(url_task->SetUrl(url.c_str())))
            return {};
        task->SetSavePath(folder.c_str());
        if (!name.empty())
            task->SetFileName(name.c_str());
        return task;
    }

    std::vector<tk::ComPtr<ITask>> Tasks() {
        std::vector<tk::ComPtr<ITask>> out;
        tk::ComPtr<ITaskList> list;
        if (FAILED(engine_->GetTaskList(1, list.put())))
            return out;
        LONG n = 0;
        list->GetCount(&n);
        for (LONG i = 0; i < n; ++i) {
            tk::ComPtr<ITask> t;
            if (SUCCEEDED(list->GetItem(i, t.put())))
                out.push_back(std::move(t));
        }
        return out;
    }

  private:
    HMODULE module_ = nullptr;
    tk::ComPtr<IDownloadEngine> engine_;
    tk::ComPtr<ILinkParser> parser_;
    HRESULT startupResult_ = E_FAIL;
    LONG loaded_ = -1;
};

inline LONG State(ITask* t) {
    LONG s = -100;
    t->GetState(&s);
    return s;
}
inline int64_t Done(ITask* t) {
    LONGLONG n = -1;
    t->GetDoneSize(&n);
    return n;
}
inline int64_t Total(ITask* t) {
    LONGLONG n = -1;
    t->GetTotalSize(&n);
    return n;
}
inline std::wstring Name(ITask* t) {
    tk::Bstr b;
    t->GetFileName(b.put());
    return b.str();
}
inline std::wstring Folder(ITask* t) {
    tk::Bstr b;
    t->GetSavePath(b.put());
    return b.str();
}
inline bool Finished(ITask* t) {
    LONG s = State(t);
    return s == engine::kStateCompleted || s == engine::kStateFailed;
}

} // namespace enginetest
