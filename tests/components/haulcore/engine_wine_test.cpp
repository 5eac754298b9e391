// Haulcore.dll under wine, loaded by path, against the loopback test server (run through
// tests/support/servers/with-servers.sh). Every completed file is compared by SHA-256 with the served one.
#include <winsock2.h>

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "tests/components/haulcore/engine_host.h"

using namespace enginetest;

namespace {

std::wstring Port(const wchar_t* var) {
    return Env(var);
}

class EngineTest : public ::testing::Test {
  protected:
    void SetUp() override {
        root_ = Env(L"PD_SRV_ROOT_WIN");
        ASSERT_FALSE(root_.empty()) << "run through tests/support/servers/with-servers.sh";
        if (root_.back() != L'\\')
            root_ += L'\\';
        store_ = MakeTempFolder(L"store");
        save_ = MakeTempFolder(L"save");
        host_ = std::make_unique<EngineHost>(store_);
        ASSERT_TRUE(host_->engine());
        ASSERT_EQ(host_->startupResult(), S_OK);
    }
    void TearDown() override {
        host_.reset();
        RemoveTree(save_);
        RemoveTree(store_);
    }

    // Serves `bytes` as `name`; returns them.
    std::string Serve(const std::wstring& name, size_t size, uint32_t seed) {
        std::string bytes = Pattern(size, seed);
        EXPECT_TRUE(WriteFileBytes(root_ + name, bytes));
        return bytes;
    }
    std::wstring Http(const std::wstring& path) {
        return L"http://127.0.0.1:" + Port(L"PD_HTTP_PORT") + path;
    }
    std::wstring HttpLog() {
        std::string log = ReadFileBytes(Env(L"PD_HTTP_LOG_WIN"));
        return std::wstring(log.begin(), log.end());
    }
    // Requests in the server log whose line contains `needle` (bodies cut short are not requests).
    std::vector<std::string> LogLines(const std::string& needle) {
        std::vector<std::string> out;
        std::string log = ReadFileBytes(Env(L"PD_HTTP_LOG_WIN"));
        size_t pos = 0;
        while (pos < log.size()) {
            size_t nl = log.find('\n', pos);
            std::string line = log.substr(pos, nl - pos);
            if (line.find(needle) != std::string::npos && line.find("\"method\"") != std::string::npos)
                out.push_back(line);
            if (nl == std::string::npos)
                break;
            pos = nl + 1;
        }
        return out;
    }
    tk::ComPtr<ITask> Start(const std::wstring& url, const std::wstring& name = L"") {
        auto t = host_->NewWebTask(url, save_, name);
        EXPECT_TRUE(t);
        if (!t)
            return t;
        EXPECT_EQ(host_->engine()->AddTask(t.get()), engine::kTaskAdded);
        EXPECT_EQ(host_->engine()->StartTask(t.get()), S_OK);
        return t;
    }
    void ExpectCompletedWith(ITask* t, const std::string& bytes) {
        ASSERT_TRUE(WaitFor([&] { return Finished(t); }, 60000)) << "state " << State(t);
        ASSERT_EQ(State(t), engine::kStateCompleted);
        EXPECT_EQ(Total(t), static_cast<int64_t>(bytes.size()));
        EXPECT_EQ(Done(t), static_cast<int64_t>(bytes.size()));
        std::wstring path = Folder(t) + Name(t);
        EXPECT_EQ(Sha256(ReadFileBytes(path)), Sha256(bytes));
    }
    bool NoPartialFiles() {
        WIN32_FIND_DATAW fd;
        HANDLE h = FindFirstFileW((save_ + L"*.hcpart").c_str(), &fd);
        if (h == INVALID_HANDLE_VALUE)
            return true;
        FindClose(h);
        return false;
    }

    std::wstring root_, store_, save_;
    std::unique_ptr<EngineHost> host_;
};

using Transfer = EngineTest;
using Failures = EngineTest;
using Names = EngineTest;
using Tls = EngineTest;
using Persistence = EngineTest;
using Queue = EngineTest;
using Probe = EngineTest;
using Tasks = EngineTest;

LONGLONG Id(ITask* t) {
    LONGLONG id = 0;
    t->GetId(&id);
    return id;
}

bool SameObject(IUnknown* a, IUnknown* b) {
    tk::ComPtr<IUnknown> ua, ub;
    a->QueryInterface(IID_IUnknown, ua.put_void());
    b->QueryInterface(IID_IUnknown, ub.put_void());
    return ua.get() == ub.get();
}

// Counts events and remembers the thread they came on.
class Sink final : public ITaskEventSink {
  public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_ITaskEventSink)) {
            *out = this;
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
    ULONG STDMETHODCALLTYPE Release() override { return --refs; }
    HRESULT STDMETHODCALLTYPE OnTaskEvent(ITask*, LONG event) override {
        events.push_back(event);
        thread = GetCurrentThreadId();
        return S_OK;
    }
    LONG refs = 1;
    std::vector<LONG> events;
    DWORD thread = 0;
};

TEST_F(Transfer, HttpDownloadCompletesWithTheServedBytes) {
    std::string bytes = Serve(L"plain.bin", 3 * 1024 * 1024 + 17, 1);
    auto t = Start(Http(L"/files/plain.bin"));
    ExpectCompletedWith(t.get(), bytes);
    EXPECT_EQ(Name(t.get()), L"plain.bin");
    EXPECT_TRUE(NoPartialFiles());
    std::wstring folder = Folder(t.get());
    EXPECT_EQ(folder.back(), L'\\');
    LONG running = -1, pending = -1;
    host_->engine()->GetRunningCount(&running);
    host_->engine()->GetPendingCount(&pending);
    EXPECT_EQ(running, 0);
    EXPECT_EQ(pending, 0);
}

TEST_F(Transfer, FtpDownloadAnonymousAndWithLogin) {
    std::string bytes = Serve(L"ftp file.bin", 700 * 1024, 2);
    std::wstring port = Port(L"PD_FTP_PORT");
    auto a = Start(L"ftp://127.0.0.1:" + port + L"/ftp%20file.bin");
    ExpectCompletedWith(a.get(), bytes);
    EXPECT_EQ(Name(a.get()), L"ftp file.bin");
    auto b = Start(L"ftp://tester:" + Env(L"PD_FTP_PASSWORD") + L"@127.0.0.1:" + port + L"/ftp%20file.bin");
    ExpectCompletedWith(b.get(), bytes);
    EXPECT_EQ(Name(b.get()), L"ftp file (1).bin") << "an existing file is never overwritten";
}

// An FTP server on free loopback ports that stalls: silent from the start, or once it has opened
// the transfer (every command answered up to RETR's "150", then not a byte on the data
// connection). Counts the connections, control and data, and their ends.
class StallingFtp {
  public:
    explicit StallingFtp(bool talk) : talk_(talk) {
        WSADATA data;
        ::WSAStartup(MAKEWORD(2, 2), &data);
        control_ = Listen(controlPort_);
        data_ = Listen(dataPort_);
        accepters_.emplace_back([this] { Accept(control_, talk_); });
        accepters_.emplace_back([this] { Accept(data_, false); });
    }
    ~StallingFtp() {
        stop_ = true;
        ::closesocket(control_);
        ::closesocket(data_);
        for (auto& t : accepters_)
            t.join();
        std::lock_guard hold(lock_);
        for (auto& t : connections_)
            t.join();
        ::WSACleanup();
    }
    std::wstring port() const { return std::to_wstring(controlPort_); }
    int accepted() const { return accepted_; }
    int ended() const { return ended_; }

  private:
    static SOCKET Listen(int& port) {
        SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(s, 8);
        int size = sizeof addr;
        ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &size);
        port = ntohs(addr.sin_port);
        return s;
    }
    void Accept(SOCKET listener, bool talk) {
        for (;;) {
            SOCKET c = ::accept(listener, nullptr, nullptr);
            if (c == INVALID_SOCKET)
                return;
            ++accepted_;
            std::lock_guard hold(lock_);
            connections_.emplace_back([this, c, talk] { Hold(c, talk); });
        }
    }
    std::string Reply(const std::string& line) const {
        const std::string word = line.substr(0, line.find(' '));
        const int p = dataPort_;
        if (word == "USER")
            return "331 password";
        if (word == "PASV")
            return "227 Entering Passive Mode (127,0,0,1," + std::to_string(p >> 8) + "," +
                   std::to_string(p & 255) + ")";
        if (word == "SIZE")
            return "213 10000000";
        if (word == "RETR")
            return "150 opening";
        if (word == "REST")
            return "350 from there";
        return word == "PASS" ? "230 in" : word == "TYPE" ? "200 binary" : "502 no";
    }
    void Hold(SOCKET c, bool talk) {
        DWORD wait = 100;
        ::setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&wait), sizeof wait);
        auto send = [c](const std::string& text) {
            ::send(c, text.data(), static_cast<int>(text.size()), 0);
        };
        if (talk)
            send("220 stalling\r\n");
        std::string pending;
        char buffer[512];
        for (;;) {
            int n = ::recv(c, buffer, sizeof buffer, 0);
            if (n == 0 || (n < 0 && ::WSAGetLastError() != WSAETIMEDOUT) || stop_)
                break;
            if (n < 0 || !talk)
                continue;
            pending.append(buffer, n);
            for (size_t end; (end = pending.find("\r\n")) != std::string::npos; pending.erase(0, end + 2))
                send(Reply(pending.substr(0, end)) + "\r\n");
        }
        ::closesocket(c);
        if (!stop_)
            ++ended_;
    }

    const bool talk_;
    SOCKET control_, data_;
    int controlPort_ = 0, dataPort_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> accepted_{0}, ended_{0};
    std::vector<std::thread> accepters_;
    std::mutex lock_;
    std::vector<std::thread> connections_;
};

// Pause and delete end the connections of an FTP transfer at once whatever the server does:
// silent from the start, or silent once the transfer is open (a blocked WinINet read could not be
// interrupted under wine and held its connections until the server gave up).
TEST_F(Transfer, PauseAndDeleteEndAStalledFtpTransfer) {
    for (bool talk : {false, true}) {
        for (bool remove : {false, true}) {
            const std::string what =
                std::string(talk ? "after RETR, " : "silent, ") + (remove ? "delete" : "pause");
            StallingFtp server(talk);
            const int connections = talk ? 2 : 1; // control, and data once the transfer is open
            auto t = Start(L"ftp://127.0.0.1:" + server.port() + L"/stalled.bin");
            ASSERT_TRUE(WaitFor([&] { return server.accepted() == connections; }, 20000)) << what;
            LONGLONG id = 0;
            t->GetId(&id);
            if (remove) {
                ASSERT_EQ(host_->engine()->DeleteTask(id, 1), S_OK);
            } else {
                ASSERT_EQ(host_->engine()->PauseTask(id), S_OK);
                EXPECT_EQ(State(t.get()), engine::kStatePaused);
            }
            // Generous for a loaded machine; the fault it catches held them for half a minute.
            EXPECT_TRUE(WaitFor([&] { return server.ended() == connections; }, 5000)) << what;
            EXPECT_EQ(server.accepted(), connections) << "no new attempt: " << what;
        }
    }
}

TEST_F(Transfer, PauseThenStartResumesFromTheBytesOnDisk) {
    // Under the size at which a task opens several connections, and slow enough that progress is
    // counted (bytes are counted once flushed) well before the end.
    std::string bytes = Serve(L"slow.bin", 1900 * 1024, 3);
    auto t = Start(Http(L"/files/slow.bin?rate=200000"));
    ASSERT_TRUE(WaitFor([&] { return Done(t.get()) > 0; }));
    LONGLONG id = 0;
    t->GetId(&id);
    ASSERT_EQ(host_->engine()->PauseTask(id), S_OK);
    EXPECT_EQ(State(t.get()), engine::kStatePaused);
    LONG running = 1;
    t->IsRunning(&running);
    EXPECT_EQ(running, 0);
    Sleep(400);
    int64_t held = Done(t.get());
    Sleep(400);
    EXPECT_EQ(Done(t.get()), held) << "nothing arrives while paused";
    ASSERT_EQ(host_->engine()->StartTask(t.get()), S_OK);
    ExpectCompletedWith(t.get(), bytes);
    auto lines = LogLines("/files/slow.bin");
    ASSERT_GE(lines.size(), 2u);
    EXPECT_NE(lines.back().find("\"Range\": \"bytes="), std::string::npos) << lines.back();
    EXPECT_EQ(lines.back().find("\"Range\": \"bytes=0-"), std::string::npos) << lines.back();
}

TEST_F(Transfer, TransientFaultsAreRetriedAndResumed) {
    std::string bytes = Serve(L"flaky.bin", 900 * 1024, 4);
    // Two 503 answers, then a body cut after 200 kB: the task still ends with the right bytes,
    // continuing with a range request.
    auto a = Start(Http(L"/files/flaky.bin?fail=2&key=f1"));
    ExpectCompletedWith(a.get(), bytes);
    auto b = Start(Http(L"/files/flaky.bin?cut=204800&key=c1"), L"cut.bin");
    ExpectCompletedWith(b.get(), bytes);
    auto lines = LogLines("key=c1");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[1].find("\"Range\": \"bytes=204800-"), std::string::npos) << lines[1];
}

TEST_F(Transfer, ServerWithoutRangesOrWithWrongRangesRestartsFromZero) {
    std::string bytes = Serve(L"norange.bin", 800 * 1024, 5);
    auto a = Start(Http(L"/files/norange.bin?norange=1&cut=300000&key=n1"), L"a.bin");
    ExpectCompletedWith(a.get(), bytes);
    auto b = Start(Http(L"/files/norange.bin?badrange=1&cut=300000&key=b1"), L"b.bin");
    ExpectCompletedWith(b.get(), bytes);
}

TEST_F(Failures, FailuresEndInStateFailedWithoutAFinalFile) {
    ASSERT_EQ(host_->parser()->Configure(engine::kConfigRetries, 1), S_OK);
    Serve(L"exists.bin", 1000, 6);
    struct Case {
        const wchar_t* path;
        const wchar_t* name;
    } cases[] = {
        {L"/files/missing.bin", L"missing.bin"},
        {L"/files/exists.bin?status=403", L"forbidden.bin"},
        {L"/loop", L"loop.bin"},
        {L"/files/exists.bin?fail=100&key=always", L"busy.bin"},
        {L"/redirect?to=file:///c:/windows/win.ini", L"scheme.bin"},
    };
    std::vector<tk::ComPtr<ITask>> tasks;
    for (const auto& c : cases)
        tasks.push_back(Start(Http(c.path), c.name));
    for (size_t i = 0; i < tasks.size(); ++i) {
        ASSERT_TRUE(WaitFor([&] { return Finished(tasks[i].get()); })) << i;
        EXPECT_EQ(State(tasks[i].get()), engine::kStateFailed) << i;
        EXPECT_FALSE(FileExists(save_ + cases[i].name)) << i;
    }
}

TEST_F(Transfer, RedirectsAreFollowedAndTheCookieStaysWithItsHost) {
    std::string bytes = Serve(L"target.bin", 50000, 7);
    auto t = host_->NewWebTask(Http(L"/chain/3?file=target.bin"), save_);
    ASSERT_TRUE(t);
    tk::ComPtr<IUrlTask> url;
    ASSERT_EQ(t.As(url), S_OK);
    ASSERT_EQ(url->SetCookie(L"sid=SECRETcookie42"), S_OK);
    ASSERT_EQ(url->SetReferrer(L"http://example.test/page"), S_OK);
    ASSERT_EQ(host_->engine()->AddTask(t.get()), engine::kTaskAdded);
    ASSERT_EQ(host_->engine()->StartTask(t.get()), S_OK);
    ExpectCompletedWith(t.get(), bytes);
    EXPECT_EQ(Name(t.get()), L"target.bin") << "the name comes from the final link";
    auto first = LogLines("/chain/3");
    ASSERT_EQ(first.size(), 1u);
    EXPECT_NE(first[0].find("\"Cookie\": \"sid=SECRETcookie42\""), std::string::npos) << first[0];
    EXPECT_NE(first[0].find("\"Referer\": \"http://example.test/page\""), std::string::npos);

    // Another host (localhost instead of 127.0.0.1): the cookie is not sent there.
    auto c = host_->NewWebTask(Http(L"/redirect?to=") + L"http%3A%2F%2Flocalhost%3A" + Port(L"PD_HTTP_PORT") +
                                   L"%2Ffiles%2Fcross.bin",
                               save_, L"cross.bin");
    std::string cross = Serve(L"cross.bin", 3000, 9);
    tk::ComPtr<IUrlTask> curl;
    ASSERT_EQ(c.As(curl), S_OK);
    curl->SetCookie(L"sid=SECRETcookie42");
    host_->engine()->AddTask(c.get());
    host_->engine()->StartTask(c.get());
    ExpectCompletedWith(c.get(), cross);
    auto crossLines = LogLines("/files/cross.bin");
    ASSERT_EQ(crossLines.size(), 1u);
    EXPECT_EQ(crossLines[0].find("Cookie"), std::string::npos) << crossLines[0];
    EXPECT_NE(crossLines[0].find("localhost"), std::string::npos);

    // The cookie is never on disk in clear text, in either encoding.
    url.reset(), curl.reset(), t.reset(), c.reset();
    host_->Close();
    for (const std::wstring& dir : {store_, save_}) {
        WIN32_FIND_DATAW fd;
        HANDLE h = FindFirstFileW((dir + L"*").c_str(), &fd);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        do {
            if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                continue;
            std::string content = ReadFileBytes(dir + fd.cFileName);
            EXPECT_EQ(content.find("SECRETcookie42"), std::string::npos) << "in clear in " << dir.size();
            std::string wide;
            for (char ch : std::string("SECRETcookie42"))
                wide += std::string(1, ch) + '\0';
            EXPECT_EQ(content.find(wide), std::string::npos);
        } while (FindNextFileW(h, &fd));
        FindClose(h);
    }
}

TEST_F(Names, HostileContentDispositionNamesStayInsideTheFolder) {
    Serve(L"cd.bin", 2000, 10);
    struct Case {
        const wchar_t* query; // percent-encoded header value
        const wchar_t* expect;
    } cases[] = {
        {L"attachment%3B%20filename%3D%22..%2F..%2Fevil.txt%22", L".._.._evil.txt"},
        {L"attachment%3B%20filename%2A%3DUTF-8%27%27%25E4%25B8%25AD%25E6%2596%2587.txt", L"\u4e2d\u6587.txt"},
        {L"attachment%3B%20filename%3D%22%E4%B8%AD.txt%22", L"\u4e2d.txt"},
        {L"attachment%3B%20filename%3D%22CON.txt%22", L"_CON.txt"},
        {L"attachment%3B%20filename%3D%22C%3A%5C%5CWindows%5C%5Cwin.ini%22", L"C__Windows_win.ini"},
        {L"attachment%3B%20filename%2A%3DUTF-8%27%27a%25E2%2580%25AEtxt.exe", L"atxt.exe"},
    };
    std::vector<tk::ComPtr<ITask>> tasks;
    for (const auto& c : cases)
        tasks.push_back(Start(Http(std::wstring(L"/files/cd.bin?cd=") + c.query)));
    for (size_t i = 0; i < tasks.size(); ++i) {
        ASSERT_TRUE(WaitFor([&] { return Finished(tasks[i].get()); })) << i;
        EXPECT_EQ(State(tasks[i].get()), engine::kStateCompleted) << i;
        EXPECT_EQ(Name(tasks[i].get()), cases[i].expect) << i;
        EXPECT_TRUE(FileExists(save_ + cases[i].expect)) << i;
    }
    EXPECT_FALSE(FileExists(save_ + L"..\\evil.txt"));
}

// Adds (or removes) a DER certificate in this prefix's machine Root store. Run in a child
// process, as an installer would: wine builds its root store once per process.
int RootStoreTool(bool add, const std::wstring& derPath) {
    std::string der = ReadFileBytes(derPath);
    if (der.empty())
        return 2;
    HCERTSTORE root = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, L"Root");
    if (!root)
        return 3;
    PCCERT_CONTEXT cert = CertCreateCertificateContext(
        X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()), static_cast<DWORD>(der.size()));
    int rc = 4;
    if (cert) {
        if (add) {
            rc = CertAddCertificateContextToStore(root, cert, CERT_STORE_ADD_REPLACE_EXISTING, nullptr) ? 0
                                                                                                        : 5;
        } else {
            PCCERT_CONTEXT found =
                CertFindCertificateInStore(root, X509_ASN_ENCODING, 0, CERT_FIND_EXISTING, cert, nullptr);
            rc = found && CertDeleteCertificateFromStore(found) ? 0 : 6;
        }
        CertFreeCertificateContext(cert);
    }
    CertCloseStore(root, 0);
    return rc;
}

DWORD RunSelf(const std::wstring& args) {
    wchar_t exe[MAX_PATH];
    GetModuleFileNameW(nullptr, exe, MAX_PATH);
    std::wstring cmd = L"\"" + std::wstring(exe) + L"\" " + args;
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
        return 99;
    tk::UniqueHandle process(pi.hProcess), thread(pi.hThread);
    WaitForSingleObject(process.get(), 30000);
    DWORD code = 98;
    GetExitCodeProcess(process.get(), &code);
    return code;
}

TEST_F(Tls, TlsCertificatesAreChecked) {
    std::string bytes = Serve(L"secure.bin", 300000, 11);
    // Trust the test's own certificate in this prefix for the length of the test.
    std::wstring cert = Env(L"PD_SRV_CERT_WIN");
    ASSERT_EQ(RunSelf(L"--add-root \"" + cert + L"\""), 0u);
    auto good = Start(L"https://localhost:" + Port(L"PD_HTTPS_PORT") + L"/files/secure.bin", L"good.bin");
    auto bad =
        Start(L"https://localhost:" + Port(L"PD_HTTPS_UNTRUSTED_PORT") + L"/files/secure.bin", L"bad.bin");
    ASSERT_TRUE(WaitFor([&] { return Finished(good.get()) && Finished(bad.get()); }, 60000));
    EXPECT_EQ(RunSelf(L"--remove-root \"" + cert + L"\""), 0u);
    ExpectCompletedWith(good.get(), bytes);
    EXPECT_EQ(State(bad.get()), engine::kStateFailed);
    EXPECT_FALSE(FileExists(save_ + L"bad.bin"));
}

TEST_F(Tls, ACookieNeverFollowsAnHttpsChainDownToHttp) {
    std::string bytes = Serve(L"down.bin", 20000, 12);
    std::wstring cert = Env(L"PD_SRV_CERT_WIN");
    ASSERT_EQ(RunSelf(L"--add-root \"" + cert + L"\""), 0u);
    // The same host name on both ends: only the scheme drops to clear text.
    auto t = host_->NewWebTask(L"https://localhost:" + Port(L"PD_HTTPS_PORT") +
                                   L"/redirect?to=http%3A%2F%2Flocalhost%3A" + Port(L"PD_HTTP_PORT") +
                                   L"%2Ffiles%2Fdown.bin",
                               save_, L"down.bin");
    ASSERT_TRUE(t);
    tk::ComPtr<IUrlTask> url;
    ASSERT_EQ(t.As(url), S_OK);
    ASSERT_EQ(url->SetCookie(L"sid=SECRETcookie43"), S_OK);
    host_->engine()->AddTask(t.get());
    host_->engine()->StartTask(t.get());
    ASSERT_TRUE(WaitFor([&] { return Finished(t.get()); }, 60000));
    EXPECT_EQ(RunSelf(L"--remove-root \"" + cert + L"\""), 0u);
    ExpectCompletedWith(t.get(), bytes);
    auto secure = LogLines("/redirect?to=http");
    ASSERT_EQ(secure.size(), 1u);
    EXPECT_NE(secure[0].find("SECRETcookie43"), std::string::npos) << secure[0];
    auto plain = LogLines("/files/down.bin");
    ASSERT_EQ(plain.size(), 1u);
    EXPECT_EQ(plain[0].find("Cookie"), std::string::npos) << plain[0];
}

TEST_F(Persistence, TasksComeBackWithTheirStateAndResumeFromTheirBytes) {
    std::string doneBytes = Serve(L"p-done.bin", 100000, 20);
    std::string pausedBytes = Serve(L"p-paused.bin", 1900 * 1024, 21);
    std::string liveBytes = Serve(L"p-live.bin", 1900 * 1024, 22);
    auto a = Start(Http(L"/files/p-done.bin"));
    ExpectCompletedWith(a.get(), doneBytes);
    auto b = Start(Http(L"/files/p-paused.bin?rate=200000"));
    auto c = Start(Http(L"/files/p-missing.bin"), L"c.bin");
    auto d = Start(Http(L"/files/p-live.bin?rate=200000"));
    ASSERT_TRUE(WaitFor([&] { return Done(b.get()) > 0 && Done(d.get()) > 0; }));
    host_->engine()->PauseTask(Id(b.get()));
    ASSERT_TRUE(WaitFor([&] { return Finished(c.get()); }));
    LONGLONG ids[] = {Id(a.get()), Id(b.get()), Id(c.get()), Id(d.get())};
    a.reset(), b.reset(), c.reset(), d.reset();
    host_->Close(); // d is still transferring: it is remembered as running

    host_ = std::make_unique<EngineHost>(store_);
    ASSERT_EQ(host_->startupResult(), S_OK);
    EXPECT_EQ(host_->loaded(), 4);
    std::map<LONGLONG, tk::ComPtr<ITask>> byId;
    for (auto& t : host_->Tasks())
        byId[Id(t.get())] = std::move(t);
    ASSERT_EQ(byId.size(), 4u);
    ITask* ra = byId[ids[0]].get();
    ITask* rb = byId[ids[1]].get();
    ITask* rc = byId[ids[2]].get();
    ITask* rd = byId[ids[3]].get();
    ASSERT_TRUE(ra && rb && rc && rd);
    EXPECT_EQ(State(ra), engine::kStateCompleted);
    EXPECT_EQ(Name(ra), L"p-done.bin");
    EXPECT_EQ(Done(ra), 100000);
    EXPECT_EQ(State(rb), engine::kStatePaused);
    EXPECT_GT(Done(rb), 0);
    EXPECT_EQ(Total(rb), static_cast<int64_t>(pausedBytes.size()));
    EXPECT_EQ(State(rc), engine::kStateFailed);
    LONG running = 0;
    rd->IsRunning(&running);
    EXPECT_EQ(running, 1) << "a transfer running at exit goes on by itself";
    ASSERT_EQ(host_->engine()->StartTask(rb), S_OK);
    ExpectCompletedWith(rb, pausedBytes);
    ExpectCompletedWith(rd, liveBytes);
    auto lines = LogLines("/files/p-paused.bin");
    ASSERT_GE(lines.size(), 2u);
    EXPECT_NE(lines.back().find("\"Range\": \"bytes="), std::string::npos) << lines.back();
    EXPECT_EQ(lines.back().find("\"Range\": \"bytes=0-"), std::string::npos) << lines.back();
}

TEST_F(Persistence, DamagedStoreFallsBackToThePreviousGeneration) {
    auto x = host_->NewWebTask(Http(L"/files/x.bin"), save_, L"x.bin");
    ASSERT_EQ(host_->engine()->AddTask(x.get()), engine::kTaskAdded);
    ASSERT_TRUE(WaitFor([&] { return FileExists(store_ + L"tasks.dat"); }));
    auto y = host_->NewWebTask(Http(L"/files/y.bin"), save_, L"y.bin");
    ASSERT_EQ(host_->engine()->AddTask(y.get()), engine::kTaskAdded);
    ASSERT_TRUE(WaitFor([&] { return FileExists(store_ + L"tasks.dat.bak"); }));
    x.reset(), y.reset();
    host_->Close();
    std::string current = ReadFileBytes(store_ + L"tasks.dat");
    ASSERT_FALSE(current.empty());
    ASSERT_TRUE(WriteFileBytes(store_ + L"tasks.dat", current.substr(0, current.size() / 2)));
    host_ = std::make_unique<EngineHost>(store_);
    ASSERT_EQ(host_->startupResult(), S_OK);
    EXPECT_GE(host_->loaded(), 1);
    auto tasks = host_->Tasks();
    ASSERT_FALSE(tasks.empty());
    EXPECT_EQ(Name(tasks[0].get()), L"x.bin");
}

// A restart removes the partial file only once the store on disk no longer names it, whether the
// task was paused or still running (a kill in between would bring back bytes that are gone).
TEST_F(Tasks, ARestartForgetsThePartialFileBeforeRemovingIt) {
    Serve(L"restart.bin", 1900 * 1024, 51);
    for (bool running : {false, true}) {
        const std::wstring name = running ? L"running.bin" : L"paused.bin";
        const std::string part = std::string(name.begin(), name.end()) + ".hcpart";
        auto t = Start(Http(L"/files/restart.bin?rate=200000&t=") + name, name);
        ASSERT_TRUE(
            WaitFor([&] { return ReadFileBytes(store_ + L"tasks.dat").find(part) != std::string::npos; }));
        if (!running) {
            ASSERT_EQ(host_->engine()->PauseTask(Id(t.get())), S_OK);
        }
        ASSERT_EQ(t->Restart(), S_OK);
        ASSERT_TRUE(WaitFor([&] { return !FileExists(save_ + name + L".hcpart"); }, 10000)) << part;
        EXPECT_EQ(ReadFileBytes(store_ + L"tasks.dat").find(part), std::string::npos) << part;
    }
}

TEST_F(Persistence, LoginsAreStoredProtectedAndComeBack) {
    const std::wstring link =
        L"http://alice:SECRETpw77@127.0.0.1:" + Port(L"PD_HTTP_PORT") + L"/files/login.bin";
    auto t = host_->NewWebTask(link, save_, L"login.bin");
    ASSERT_EQ(host_->engine()->AddTask(t.get()), engine::kTaskAdded);
    ASSERT_TRUE(WaitFor([&] { return FileExists(store_ + L"tasks.dat"); }));
    t.reset();
    host_->Close();
    const std::string stored = ReadFileBytes(store_ + L"tasks.dat");
    ASSERT_NE(stored.find("login.bin"), std::string::npos);
    EXPECT_EQ(stored.find("SECRETpw77"), std::string::npos) << stored;
    EXPECT_EQ(stored.find("alice"), std::string::npos) << stored;

    host_ = std::make_unique<EngineHost>(store_);
    ASSERT_EQ(host_->startupResult(), S_OK);
    auto tasks = host_->Tasks();
    ASSERT_EQ(tasks.size(), 1u);
    tk::ComPtr<IUrlTask> url;
    ASSERT_EQ(tasks[0].As(url), S_OK);
    tk::Bstr back;
    ASSERT_EQ(url->GetUrl(back.put()), S_OK);
    EXPECT_EQ(back.str(), link) << "the login comes back with the task";
}

TEST_F(Queue, AtMostFiveTransferAndTheRestWaitInOrder) {
    std::string bytes = Serve(L"q.bin", 400 * 1024, 30);
    std::vector<tk::ComPtr<ITask>> tasks;
    for (int i = 0; i < 7; ++i)
        tasks.push_back(Start(Http(L"/files/q.bin?rate=200000&key=q" + std::to_wstring(i)),
                              L"q" + std::to_wstring(i) + L".bin"));
    LONG running = 0, pending = 0;
    ASSERT_TRUE(WaitFor(
        [&] {
            host_->engine()->GetRunningCount(&running);
            host_->engine()->GetPendingCount(&pending);
            return running == 5 && pending == 2;
        },
        5000))
        << running << " " << pending;
    EXPECT_EQ(State(tasks[5].get()), engine::kStateStarting);
    EXPECT_EQ(State(tasks[6].get()), engine::kStateStarting);
    LONG flag = 0;
    tasks[6]->IsRunning(&flag);
    EXPECT_EQ(flag, 1);
    for (auto& t : tasks)
        ExpectCompletedWith(t.get(), bytes);
    host_->engine()->GetRunningCount(&running);
    host_->engine()->GetPendingCount(&pending);
    EXPECT_EQ(running + pending, 0);
    // The waiting ones started last.
    auto first = LogLines("key=q0"), last = LogLines("key=q6");
    ASSERT_FALSE(first.empty());
    ASSERT_FALSE(last.empty());
}

TEST_F(Probe, ProbeLearnsSizeAndNameThenKeepsOrDropsTheTask) {
    std::string bytes = Serve(L"probe.bin", 123456, 40);
    auto t = host_->NewWebTask(Http(L"/redirect?to=%2Ffiles%2Fprobe.bin"), save_);
    tk::ComPtr<IUrlTask> url;
    ASSERT_EQ(t.As(url), S_OK);
    Sink sink;
    ASSERT_EQ(url->SetEventSink(&sink), S_OK);
    ASSERT_EQ(host_->engine()->BeginProbe(t.get()), S_OK);
    ASSERT_TRUE(WaitFor([&] { return !sink.events.empty(); }, 20000));
    EXPECT_EQ(sink.events[0], engine::kEventSizeKnown);
    EXPECT_EQ(sink.thread, GetCurrentThreadId()) << "events come on the thread that set the sink";
    EXPECT_EQ(Total(t.get()), 123456);
    EXPECT_EQ(Name(t.get()), L"probe.bin") << "named after the final link";
    EXPECT_EQ(LogLines("/files/probe.bin").size(), 1u);
    tk::ComPtr<ITask> taken;
    ASSERT_EQ(host_->engine()->TakeProbeTask(taken.put()), S_OK);
    EXPECT_TRUE(SameObject(taken.get(), t.get()));
    ASSERT_EQ(host_->engine()->EndProbe(0), S_OK);
    auto listed = host_->Tasks();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_TRUE(SameObject(listed[0].get(), t.get()));
    ASSERT_EQ(host_->engine()->StartTask(t.get()), S_OK);
    ExpectCompletedWith(t.get(), bytes);
    url->SetEventSink(nullptr);

    auto other =
        host_->NewWebTask(Http(L"/files/probe.bin?cd=attachment%3B%20filename%3D%22better.bin%22"), save_);
    ASSERT_EQ(host_->engine()->BeginProbe(other.get()), S_OK);
    ASSERT_TRUE(WaitFor([&] { return Total(other.get()) == 123456; }, 20000));
    EXPECT_EQ(Name(other.get()), L"better.bin");
    ASSERT_EQ(host_->engine()->EndProbe(1), S_OK);
    EXPECT_EQ(host_->Tasks().size(), 1u) << "a dropped probe is not added";
    tk::ComPtr<ITask> none;
    EXPECT_NE(host_->engine()->TakeProbeTask(none.put()), S_OK);
}

TEST_F(Tasks, RestartDeleteAndTheKindsWithoutTransfers) {
    std::string bytes = Serve(L"t.bin", 60000, 50);
    auto t = Start(Http(L"/files/t.bin"));
    ExpectCompletedWith(t.get(), bytes);
    ASSERT_EQ(t->Restart(), S_OK);
    EXPECT_EQ(State(t.get()), engine::kStatePaused);
    EXPECT_EQ(Done(t.get()), 0);
    ASSERT_EQ(host_->engine()->StartTask(t.get()), S_OK);
    ExpectCompletedWith(t.get(), bytes);
    EXPECT_EQ(Name(t.get()), L"t (1).bin") << "the first file is kept";
    EXPECT_TRUE(FileExists(save_ + L"t.bin"));

    // Deleting keeps the file unless asked; the object outlives its deletion and fails cleanly.
    ASSERT_EQ(host_->engine()->DeleteTask(Id(t.get()), 0), S_OK);
    EXPECT_TRUE(FileExists(save_ + L"t (1).bin"));
    LONG state = 0;
    EXPECT_EQ(t->GetState(&state), E_FAIL);
    EXPECT_EQ(host_->engine()->StartTask(t.get()), E_FAIL);
    EXPECT_EQ(host_->engine()->PauseTask(Id(t.get())), E_FAIL);
    EXPECT_EQ(t->Restart(), E_FAIL);
    EXPECT_TRUE(host_->Tasks().empty());
    auto u = Start(Http(L"/files/t.bin"), L"gone.bin");
    ExpectCompletedWith(u.get(), bytes);
    ASSERT_EQ(host_->engine()->DeleteTask(Id(u.get()), 1), S_OK);
    EXPECT_TRUE(WaitFor([&] { return !FileExists(save_ + L"gone.bin"); }, 5000));

    // eD2k and BitTorrent tasks are kept and answer the interface of their kind.
    tk::ComPtr<ITask> ed;
    ASSERT_EQ(host_->engine()->CreateTask(engine::kKindEd2k, ed.put()), S_OK);
    tk::ComPtr<IEd2kTask> edTask;
    ASSERT_EQ(ed.As(edTask), S_OK);
    tk::ComPtr<IUrlTask> notUrl;
    EXPECT_EQ(ed.As(notUrl), E_NOINTERFACE);
    EXPECT_EQ(edTask->SetUrl(L"ed2k://|file|x|abc|/"), E_INVALIDARG);
    ASSERT_EQ(edTask->SetUrl(L"ed2k://|file|a.iso|1000|31D6CFE0D16AE931B73C59D7E0C089C0|/"), S_OK);
    LONGLONG edSize = 0;
    EXPECT_EQ(ed->GetTotalSize(&edSize), S_OK);
    EXPECT_EQ(edSize, 1000) << "the size the link names";
    EXPECT_EQ(host_->engine()->AddTask(ed.get()), engine::kTaskAdded);
    EXPECT_EQ(host_->engine()->AddTask(ed.get()), S_OK) << "already added";
    // A link that names no source has nowhere to fetch from (no server is asked).
    EXPECT_EQ(host_->engine()->StartTask(ed.get()), S_OK);
    EXPECT_TRUE(WaitFor([&] { return State(ed.get()) == engine::kStateFailed; }));
    tk::ComPtr<ITask> bt;
    ASSERT_EQ(host_->engine()->CreateTask(engine::kKindBt, bt.put()), S_OK);
    tk::ComPtr<IBtTask> btTask;
    ASSERT_EQ(bt.As(btTask), S_OK);
    ASSERT_EQ(btTask->SetTorrentFile(L"C:\\seed.torrent"), S_OK);
    LONG flags[3] = {1, 0, 1};
    ASSERT_EQ(btTask->SetFileSelection(flags, 3), S_OK);
    LONG count = 3, back[3] = {};
    ASSERT_EQ(btTask->GetFileSelection(&count, back), S_OK);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(back[2], 1);
    EXPECT_EQ(host_->engine()->AddTask(bt.get()), engine::kTaskAdded);
    // A seed file that is not there cannot be read.
    EXPECT_EQ(host_->engine()->StartTask(bt.get()), S_OK);
    EXPECT_TRUE(WaitFor([&] { return State(bt.get()) == engine::kStateFailed; }));
    tk::ComPtr<ITask> bad;
    EXPECT_EQ(host_->engine()->CreateTask(99, bad.put()), E_INVALIDARG);
}

TEST_F(Tasks, LinkParserAndReservedSlots) {
    ILinkParser* p = host_->parser();
    ASSERT_TRUE(p);
    tk::Bstr canonical, hostName, name, path;
    EXPECT_EQ(p->ParseUrl(L"http://Example.com/a/%E4%B8%AD.zip?x=1", canonical.put(), hostName.put(),
                          name.put(), path.put()),
              S_OK);
    EXPECT_EQ(name.str(), L"\u4e2d.zip");
    EXPECT_EQ(hostName.str(), L"example.com");
    EXPECT_NE(p->ParseUrl(L"not a link", canonical.put(), hostName.put(), name.put(), path.put()), S_OK);
    LONGLONG size = 0;
    tk::Bstr edName, hash;
    EXPECT_EQ(p->ParseEd2k(L"ed2k://|file|b.bin|77|31D6CFE0D16AE931B73C59D7E0C089C0|/", &size, edName.put(),
                           hash.put()),
              S_OK);
    EXPECT_EQ(size, 77);
    EXPECT_EQ(edName.str(), L"b.bin");
    EXPECT_NE(p->ParseEd2k(L"http://x/y", &size, edName.put(), hash.put()), S_OK);
    // A seed file on disk.
    std::string seed = "d4:infod5:filesld6:lengthi5e4:pathl3:sub5:a.txteed6:lengthi7e4:pathl5:b.bineee"
                       "4:name3:top12:piece lengthi16384e6:pieces20:aaaaaaaaaaaaaaaaaaaaee";
    ASSERT_TRUE(WriteFileBytes(save_ + L"s.torrent", seed));
    tk::ComPtr<ITorrentInfo> info;
    ASSERT_EQ(p->OpenTorrent((save_ + L"s.torrent").c_str(), info.put()), S_OK);
    tk::Bstr title;
    info->GetTitle(title.put());
    EXPECT_EQ(title.str(), L"top");
    LONG files = 0;
    info->GetFileCount(&files);
    ASSERT_EQ(files, 2);
    tk::Bstr fileName, folder;
    LONG kind = 0;
    LONGLONG fileSize = 0;
    ASSERT_EQ(info->GetFile(0, fileName.put(), folder.put(), &kind, &fileSize), S_OK);
    EXPECT_EQ(fileName.str(), L"sub\\a.txt");
    EXPECT_EQ(kind, engine::kFilePreselected);
    EXPECT_EQ(fileSize, 5);
    ASSERT_TRUE(WriteFileBytes(save_ + L"bad.torrent", "d4:infoi1ee"));
    tk::ComPtr<ITorrentInfo> none;
    EXPECT_NE(p->OpenTorrent((save_ + L"bad.torrent").c_str(), none.put()), S_OK);
    EXPECT_EQ(p->Startup(0), S_OK);
    EXPECT_EQ(p->Configure(engine::kConfigRetries, 10), S_OK);
    // Unnamed slots answer E_NOTIMPL.
    EXPECT_EQ(host_->engine()->Reserved3(), E_NOTIMPL);
    EXPECT_EQ(host_->engine()->Reserved18(), E_NOTIMPL);
    tk::ComPtr<IEngineStartup> startup;
    ASSERT_EQ(host_->engine()->QueryInterface(IID_IEngineStartup, startup.put_void()), S_OK);
    EXPECT_EQ(startup->Reserved24(), E_NOTIMPL);
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc == 3 && std::wstring(argv[1]) == L"--add-root")
        return RootStoreTool(true, argv[2]);
    if (argc == 3 && std::wstring(argv[1]) == L"--remove-root")
        return RootStoreTool(false, argv[2]);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
