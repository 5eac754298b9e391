// What the tests that drive the real Pelidrop under wine set up and take down around each test:
// folders of the test's own for the task store and the downloads, the settings file put aside,
// the processes started ended, and files served by the loopback servers (PD_HTTP_PORT,
// PD_SRV_ROOT_WIN; tests/support/servers).
#pragma once
#include <windows.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "toolkit/handles.h"

namespace pdtest {

// "<temp><tag>-<process>-<run>\" with "store\" and "downloads\" in it; the engine started by the
// test keeps its tasks in that store (HAULCORE_DATA_DIR).
struct SessionFolders {
    std::wstring base, store, downloads;
};

inline SessionFolders MakeSessionFolders(const std::wstring& tag, int run) {
    wchar_t temp[MAX_PATH];
    ::GetTempPathW(MAX_PATH, temp);
    SessionFolders f;
    f.base = std::wstring(temp) + tag + L"-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
             std::to_wstring(run) + L"\\";
    f.store = f.base + L"store\\";
    f.downloads = f.base + L"downloads\\";
    for (const std::wstring& folder : {f.base, f.store, f.downloads})
        ::CreateDirectoryW(folder.c_str(), nullptr);
    ::SetEnvironmentVariableW(L"HAULCORE_DATA_DIR", f.store.c_str());
    return f;
}

// Ends each process the test started and closes its handle.
inline void EndProcesses(const std::vector<HANDLE>& processes) {
    for (HANDLE process : processes) {
        tk::UniqueHandle owned(process);
        ::TerminateProcess(owned.get(), 0);
        ::WaitForSingleObject(owned.get(), 5000);
    }
}

// A file of the user's profile (the settings) put aside while a test changes it: Restore puts its
// bytes back, or deletes it when there was none.
class FileAside {
  public:
    void Save(const std::wstring& path) {
        path_ = path;
        had_ = ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
        if (had_) {
            std::ifstream in(path.c_str(), std::ios::binary);
            bytes_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
    }
    void Restore() const {
        if (path_.empty())
            return;
        if (had_) {
            std::ofstream out(path_.c_str(), std::ios::binary);
            out.write(bytes_.data(), static_cast<std::streamsize>(bytes_.size()));
        } else {
            ::DeleteFileW(path_.c_str());
        }
    }
    const std::wstring& path() const { return path_; }

  private:
    std::wstring path_;
    bool had_ = false;
    std::string bytes_;
};

// A file of `bytes` letters a..z over and over in the servers' folder.
inline void ServeLetters(const std::wstring& root, const std::wstring& name, size_t bytes) {
    std::ofstream out((root + L"\\" + name).c_str(), std::ios::binary);
    std::string block(bytes, '\0');
    for (size_t i = 0; i < bytes; ++i)
        block[i] = static_cast<char>('a' + i % 26);
    out.write(block.data(), static_cast<std::streamsize>(block.size()));
}

// The HTTP server's address of a served file.
inline std::wstring ServedLink(const std::wstring& port, const std::wstring& name,
                               const std::wstring& query) {
    return L"http://127.0.0.1:" + port + L"/files/" + name + (query.empty() ? L"" : L"?" + query);
}

} // namespace pdtest
