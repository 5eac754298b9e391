// The network core under wine against net_server.py (see with_net_servers.sh): bodies in every
// framing, the strict failures, keep-alive reuse counted at the server, cancellation against a
// server that never answers, TLS trust and host names, a CONNECT proxy, IPv6 loopback.
#include <windows.h>
#include <wincrypt.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <span>
#include <utility>
#include <string>
#include <thread>
#include <vector>

#include "components/net/include/http_client.h"

namespace {

using net::NetError;

std::string EnvText(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

// The test servers must produce this same pattern. Byte 0 is 3, byte 1 is 10, byte 35 is 248 and
// byte 36 wraps to 4 (255 % 251). It repeats after 251 bytes, a prime, so a block lost or repeated
// at a power-of-two size shows up.
std::string Expected(size_t n) {
    std::string out(n, '\0');
    for (size_t i = 0; i < n; ++i)
        out[i] = static_cast<char>((i * 7 + 3) % 251);
    return out;
}

struct Fetched {
    NetError error = NetError::kNone;
    net::ParseError fault = net::ParseError::kNone;
    int status = 0;
    std::string body;
    bool complete = false;
    bool reused = false;
};

// Runs one exchange to its end on the calling thread. A failure after the head keeps the status
// and the body received so far; complete is set just when Read reports the end, so it is what
// tells a whole body from a partial one.
Fetched Fetch(net::HttpClient& client, const std::string& url) {
    Fetched out;
    net::Request request;
    auto parsed = net::ParseUrl(url);
    EXPECT_TRUE(parsed) << url;
    if (!parsed)
        return out;
    request.url = *parsed;
    net::HttpCall call(client, request);
    out.error = call.Open();
    out.reused = call.Reused();
    if (out.error == NetError::kNone) {
        out.status = call.Head().status;
        std::string piece;
        for (;;) {
            bool end = false;
            out.error = call.Read(piece, end);
            if (out.error != NetError::kNone)
                break;
            out.body += piece;
            if (end) {
                out.complete = true;
                break;
            }
        }
    }
    out.fault = call.Fault();
    return out;
}

class Net : public ::testing::Test {
  protected:
    void SetUp() override {
        m_service = net::NetService::Start(2);
        ASSERT_TRUE(m_service);
        // Options is virtual and called from SetUp, after the fixture is fully built, so an
        // override such as NetTimeout's is the one used. In the base constructor it would not be.
        m_client = net::HttpClient::Create(m_service, Options());
    }
    void TearDown() override {
        m_client->AbortAll();
        m_service->Stop();
    }
    virtual net::HttpOptions Options() { return {}; }
    std::string Http(const std::string& path) { return "http://127.0.0.1:" + EnvText("PD_NET_HTTP") + path; }
    // Uses a client of its own with default options, so the request neither takes a connection
    // kept by m_client nor carries a test's proxy rules. It costs the server one new connection,
    // which the reuse test allows for.
    std::string Stats(const std::string& base) {
        auto client = net::HttpClient::Create(m_service, {});
        return Fetch(*client, base + "/stats").body;
    }

    std::shared_ptr<net::NetService> m_service;
    std::shared_ptr<net::HttpClient> m_client;
};

TEST_F(Net, BodiesInEveryFramingArriveWhole) {
    struct Case {
        const char* path;
        size_t size;
    } cases[] = {
        {"/data?n=3000000", 3000000}, {"/data?n=0", 0},     {"/chunked?n=200000", 200000},
        {"/close?n=150000", 150000},  {"/drip?n=300", 300},
    };
    for (const auto& c : cases) {
        Fetched f = Fetch(*m_client, Http(c.path));
        EXPECT_EQ(f.error, NetError::kNone) << c.path << ": " << net::Describe(f.error);
        EXPECT_EQ(f.status, 200) << c.path;
        EXPECT_TRUE(f.complete) << c.path;
        EXPECT_TRUE(f.body == Expected(c.size)) << c.path << " got " << f.body.size() << " bytes";
    }
}

TEST_F(Net, BrokenAnswersFailAndNeverLookComplete) {
    struct Case {
        const char* path;
        NetError error;
        net::ParseError fault;
    } cases[] = {
        {"/reset?n=200000", NetError::kReset, net::ParseError::kNone},
        {"/chunk-overflow", NetError::kProtocol, net::ParseError::kBadChunk},
        {"/flood", NetError::kProtocol, net::ParseError::kHeaderTooLarge},
        {"/conflict", NetError::kProtocol, net::ParseError::kConflictingLength},
        {"/long", NetError::kProtocol, net::ParseError::kBodyTooLong},
    };
    // (A reset that arrives while data is still in flight reaches a wine program as a clean end,
    // with no error left to ask for; Windows fails the receive. The reset here comes later.)
    for (const auto& c : cases) {
        // A reset comes from the connection and not from the parser, so its fault stays kNone; the
        // other rows are kProtocol with the parser's reason in fault.
        Fetched f = Fetch(*m_client, Http(c.path));
        EXPECT_EQ(f.error, c.error) << c.path << ": " << net::Describe(f.error);
        EXPECT_EQ(f.fault, c.fault) << c.path << ": " << net::Describe(f.fault);
        EXPECT_FALSE(f.complete) << c.path;
    }
}

TEST_F(Net, KeptAliveConnectionsAreReusedPerHost) {
    std::string before = Stats(Http(""));
    for (int i = 0; i < 5; ++i) {
        Fetched f = Fetch(*m_client, Http("/data?n=" + std::to_string(1000 + i)));
        ASSERT_TRUE(f.complete) << i;
        EXPECT_EQ(f.reused, i > 0) << i;
    }
    Fetched chunked = Fetch(*m_client, Http("/chunked?n=5000"));
    EXPECT_TRUE(chunked.reused && chunked.complete);
    std::string after = Stats(Http(""));
    // One connection for the six answers, one more for each stats request.
    auto count = [](const std::string& s) { return std::stoi(s.substr(s.find('=') + 1)); };
    // Whether or not a stats request counts its own connection, the difference is 2: one
    // connection for the six answers and one for a single stats request.
    EXPECT_EQ(count(after) - count(before), 2) << before << " / " << after;
    EXPECT_EQ(m_client->IdleConnections(), 1u);
}

TEST_F(Net, AbortEndsAnExchangeWithAServerThatNeverAnswers) {
    net::Request request;
    request.url = *net::ParseUrl(Http("/hang"));
    // The aborter thread uses this call by reference, so it is joined before the call goes out of
    // scope. The 300 ms give Open time to be waiting for the answer, and the 2 s limit below shows
    // that the abort ends it promptly.
    net::HttpCall call(*m_client, request);
    std::thread aborter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        call.Abort();
    });
    auto start = std::chrono::steady_clock::now();
    NetError error = call.Open();
    auto took = std::chrono::steady_clock::now() - start;
    aborter.join();
    EXPECT_EQ(error, NetError::kCancelled);
    EXPECT_LT(took, std::chrono::seconds(2));

    // Stopping the service ends every exchange still waiting, as a DLL's shutdown does.
    std::atomic<int> ended{0};
    std::vector<std::shared_ptr<net::HttpExchange>> pending;
    for (int i = 0; i < 4; ++i) {
        net::Request r;
        r.url = *net::ParseUrl(Http("/hang"));
        pending.push_back(m_client->Start(r, [&](NetError e, const net::ResponseHead*) {
            EXPECT_EQ(e, NetError::kCancelled);
            ++ended;
        }));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    start = std::chrono::steady_clock::now();
    m_client->AbortAll();
    m_service->Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    // Read straight after Stop with no wait, so the handlers must have run by the time it returns.
    // They run on service threads, which is why the counter is atomic. TearDown calls AbortAll and
    // Stop again, so both have to accept a second call.
    EXPECT_EQ(ended.load(), 4);
}

class NetTimeout : public Net {
    net::HttpOptions Options() override {
        net::HttpOptions o;
        o.ioTimeoutMs = 500;
        return o;
    }
};

TEST_F(NetTimeout, ASilentServerTimesOut) {
    Fetched f = Fetch(*m_client, Http("/hang"));
    EXPECT_EQ(f.error, NetError::kTimedOut);
}

// Adds or removes a DER certificate in the prefix's machine Root store; in a child process, as
// wine builds its root store once per process.
int RootStoreTool(bool add, const std::wstring& derPath) {
    // The return value becomes the child's exit code: 0 for success, 2 for a file that does not
    // open, 3 for no store, 4 for bytes that are no certificate, 5 for a failed add, 6 for a
    // certificate not found or not deleted.
    HANDLE file =
        CreateFileW(derPath.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return 2;
    std::string der(16384, '\0');
    DWORD got = 0;
    ReadFile(file, der.data(), static_cast<DWORD>(der.size()), &got, nullptr);
    CloseHandle(file);
    HCERTSTORE root = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, L"Root");
    if (!root)
        return 3;
    PCCERT_CONTEXT cert =
        CertCreateCertificateContext(X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()), got);
    int rc = 4;
    if (cert) {
        if (add) {
            rc = CertAddCertificateContextToStore(root, cert, CERT_STORE_ADD_REPLACE_EXISTING, nullptr) ? 0
                                                                                                        : 5;
        } else {
            PCCERT_CONTEXT found =
                CertFindCertificateInStore(root, X509_ASN_ENCODING, 0, CERT_FIND_EXISTING, cert, nullptr);
            // CertDeleteCertificateFromStore frees the context it is given, also when it fails, so
            // found needs no release of its own; cert is freed below.
            rc = found && CertDeleteCertificateFromStore(found) ? 0 : 6;
        }
        CertFreeCertificateContext(cert);
    }
    CertCloseStore(root, 0);
    return rc;
}

// Gives the child's exit code, or a value other than 0 when there is none: 99 if it did not start,
// 98 if the code could not be read, and STILL_ACTIVE (259) if it still runs after 30 seconds.
// Callers need to test for 0 alone.
DWORD RunSelf(const std::wstring& args) {
    wchar_t exe[MAX_PATH];
    GetModuleFileNameW(nullptr, exe, MAX_PATH);
    std::wstring cmd = L"\"" + std::wstring(exe) + L"\" " + args;
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
        return 99;
    WaitForSingleObject(pi.hProcess, 30000);
    DWORD code = 98;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return code;
}

std::wstring Wide(const std::string& s) {
    return std::wstring(s.begin(), s.end());
}

// Trusts the test's certificates for the length of one test.
class TrustedRoots {
  public:
    TrustedRoots() {
        for (const char* name : {"PD_NET_CERT_WIN", "PD_NET_WRONGNAME_CERT_WIN"}) {
            // The path is noted before the add is tried, so the destructor removes it even if the
            // add reported a failure.
            m_paths.push_back(Wide(EnvText(name)));
            EXPECT_EQ(RunSelf(L"--add-root \"" + m_paths.back() + L"\""), 0u) << name;
        }
    }
    ~TrustedRoots() {
        for (const auto& p : m_paths)
            RunSelf(L"--remove-root \"" + p + L"\"");
    }

  private:
    std::vector<std::wstring> m_paths;
};

TEST_F(Net, TlsNeedsATrustedChainIssuedForTheHost) {
    // Declared first, so it is destroyed last: the roots stay in the store until the client and
    // service below are gone.
    TrustedRoots roots;
    // A fresh process reads the store: this one may have cached it before the roots came.
    auto service = net::NetService::Start(2);
    auto client = net::HttpClient::Create(service, {});
    Fetched good = Fetch(*client, "https://localhost:" + EnvText("PD_NET_HTTPS") + "/data?n=2000000");
    EXPECT_EQ(good.error, NetError::kNone) << net::Describe(good.error);
    EXPECT_TRUE(good.complete && good.body == Expected(2000000));
    Fetched chunked = Fetch(*client, "https://localhost:" + EnvText("PD_NET_HTTPS") + "/chunked?n=100000");
    EXPECT_TRUE(chunked.complete && chunked.body == Expected(100000));
    EXPECT_TRUE(chunked.reused);

    Fetched untrusted =
        Fetch(*client, "https://localhost:" + EnvText("PD_NET_HTTPS_UNTRUSTED") + "/data?n=10");
    EXPECT_EQ(untrusted.error, NetError::kCertificate) << net::Describe(untrusted.error);
    // This server's certificate was added to the store as well, so its chain is trusted and the
    // name is what must fail. The untrusted server's certificate was not among those added.
    Fetched wrongName =
        Fetch(*client, "https://localhost:" + EnvText("PD_NET_HTTPS_WRONGNAME") + "/data?n=10");
    EXPECT_EQ(wrongName.error, NetError::kCertificate) << net::Describe(wrongName.error);
    client->AbortAll();
    service->Stop();
}

TEST_F(Net, ProxyCarriesHttpAndTunnelsHttpsExceptBypassedHosts) {
    TrustedRoots roots;
    // Takes the number after the last equals sign in the stats, while the connection count in the
    // reuse test is the one after the first.
    auto proxied = [&] {
        std::string s = Stats(Http(""));
        return std::stoi(s.substr(s.rfind('=') + 1));
    };
    std::string proxy = "127.0.0.1:" + EnvText("PD_NET_PROXY");
    net::HttpOptions options;
    options.proxy = net::ProxyRules::Parse({true, proxy, ""});
    auto client = net::HttpClient::Create(m_service, options);
    int before = proxied();
    Fetched plain = Fetch(*client, Http("/data?n=70000"));
    EXPECT_TRUE(plain.complete && plain.body == Expected(70000)) << net::Describe(plain.error);
    Fetched secure = Fetch(*client, "https://localhost:" + EnvText("PD_NET_HTTPS") + "/data?n=90000");
    EXPECT_TRUE(secure.complete && secure.body == Expected(90000)) << net::Describe(secure.error);
    // One for the plain request and one for the tunnel. The stats requests do not add to it, since
    // their client has none of these proxy rules.
    EXPECT_EQ(proxied() - before, 2);

    options.proxy = net::ProxyRules::Parse({true, proxy, "localhost;127.0.0.1"});
    auto bypassing = net::HttpClient::Create(m_service, options);
    before = proxied();
    EXPECT_TRUE(Fetch(*bypassing, Http("/data?n=10")).complete);
    EXPECT_TRUE(Fetch(*bypassing, "https://localhost:" + EnvText("PD_NET_HTTPS") + "/data?n=10").complete);
    EXPECT_EQ(proxied() - before, 0);
    client->AbortAll();
    bypassing->AbortAll();
}

TEST(NetProxySettings, ReadFromTheUsersInternetSettings) {
    // The process id keeps runs side by side from sharing a key, and a key of the test's own
    // leaves the user's real settings alone.
    std::wstring key = L"Software\\PelidropNetTest" + std::to_wstring(GetCurrentProcessId());
    HKEY h = nullptr;
    ASSERT_EQ(
        RegCreateKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr),
        ERROR_SUCCESS);
    DWORD one = 1;
    RegSetValueExW(h, L"ProxyEnable", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), sizeof one);
    const wchar_t server[] = L"http=127.0.0.1:3128;https=127.0.0.1:3129";
    const wchar_t bypass[] = L"*.corp;<local>";
    // REG_SZ data includes the terminating NUL and its size is in bytes; sizeof on a wchar_t array
    // covers both.
    RegSetValueExW(h, L"ProxyServer", 0, REG_SZ, reinterpret_cast<const BYTE*>(server), sizeof server);
    RegSetValueExW(h, L"ProxyOverride", 0, REG_SZ, reinterpret_cast<const BYTE*>(bypass), sizeof bypass);
    RegCloseKey(h);
    net::ProxySettings s = net::ReadProxySettings(key.c_str());
    RegDeleteKeyW(HKEY_CURRENT_USER, key.c_str());
    EXPECT_TRUE(s.enabled);
    EXPECT_EQ(s.server, "http=127.0.0.1:3128;https=127.0.0.1:3129");
    EXPECT_EQ(s.bypass, "*.corp;<local>");
    auto rules = net::ProxyRules::Parse(s);
    // Each scheme has its own entry, so https must get 3129 and not the 3128 of http. The name
    // intranet has no dot, which the local entry of the bypass list matches, so For returns no
    // proxy for it.
    EXPECT_EQ(rules.For(*net::ParseUrl("https://a.com/"))->port, 3129);
    EXPECT_FALSE(rules.For(*net::ParseUrl("http://intranet/")));
    EXPECT_FALSE(net::ReadProxySettings(L"Software\\PelidropNetTestMissing").enabled);
}

TEST_F(Net, Ipv6Loopback) {
    std::string port = EnvText("PD_NET_IPV6");
    if (port.empty() || port == "0")
        GTEST_SKIP() << "no IPv6 loopback on this machine";
    Fetched f = Fetch(*m_client, "http://[::1]:" + port + "/data?n=100000");
    EXPECT_EQ(f.error, NetError::kNone) << net::Describe(f.error);
    EXPECT_TRUE(f.complete && f.body == Expected(100000));
}

TEST_F(Net, ManyExchangesAtOnceOnTwoThreads) {
    constexpr int kCount = 64;
    std::atomic<int> good{0};
    std::vector<std::thread> workers;
    for (int w = 0; w < 8; ++w) {
        workers.emplace_back([&, w] {
            // Worker w takes every eighth number: worker 3 fetches 3, 11 and so on up to 59. Each
            // size is different, so a body handed to the wrong exchange fails the comparison.
            for (int i = w; i < kCount; i += 8) {
                Fetched f = Fetch(*m_client, Http("/data?n=" + std::to_string(10000 + i)));
                if (f.complete && f.body == Expected(10000 + i))
                    ++good;
            }
        });
    }
    for (auto& t : workers)
        t.join();
    EXPECT_EQ(good.load(), kCount);
    EXPECT_LE(m_client->IdleConnections(), 8u);
}

// Waits for what a handler hands over on a service thread.
template <class T> class Handoff {
  public:
    void Put(T v) {
        std::lock_guard<std::mutex> lock(m_lock);
        m_value = std::move(v);
        m_ready.notify_all();
    }
    // The predicate covers a value put before the wait began as well as spurious wake-ups. Empty
    // means nothing came within ms. The exchange clears the slot, so the same Handoff can be used
    // again; a moved-from optional would still count as holding a value.
    std::optional<T> Take(int ms = 10000) {
        std::unique_lock<std::mutex> lock(m_lock);
        m_ready.wait_for(lock, std::chrono::milliseconds(ms), [&] { return m_value.has_value(); });
        return std::exchange(m_value, std::nullopt);
    }

  private:
    std::mutex m_lock;
    std::condition_variable m_ready;
    std::optional<T> m_value;
};

// Takes a single receive, whatever its length, so callers send short messages. The bytes are
// copied inside the handler. A failed read gives the text "error", and an empty result means that
// nothing came in time.
std::optional<std::string> ReadOnce(net::Connection& c) {
    Handoff<std::string> got;
    c.Read([&](NetError e, std::span<const uint8_t> data) {
        got.Put(e == NetError::kNone ? std::string(data.begin(), data.end()) : "error");
    });
    return got.Take();
}

NetError WriteAll(net::Connection& c, std::string bytes) {
    Handoff<NetError> done;
    c.Write(std::move(bytes), [&](NetError e) { done.Put(e); });
    return done.Take().value_or(NetError::kTimedOut);
}

std::pair<NetError, std::shared_ptr<net::Connection>> ConnectTo(net::NetService& service, uint16_t port) {
    Handoff<std::pair<NetError, std::shared_ptr<net::Connection>>> done;
    net::ConnectOptions o;
    o.host = "127.0.0.1";
    o.port = port;
    // Shorter than the 10 s of Take, so the service's own error can arrive before the helper gives
    // up with kTimedOut.
    o.connectTimeoutMs = 5000;
    service.Connect(o, [&](NetError e, std::shared_ptr<net::Connection> c) { done.Put({e, c}); });
    return done.Take().value_or(std::make_pair(NetError::kTimedOut, nullptr));
}

TEST_F(Net, ListenerAcceptsConnectionsUntilClosed) {
    Handoff<std::pair<std::shared_ptr<net::Connection>, net::Endpoint>> accepted;
    // Port 0 lets the system pick a free port, so runs do not collide; Port then tells which one
    // it was.
    auto listener = m_service->Listen({"127.0.0.1", 0, 8},
                                      [&](std::shared_ptr<net::Connection> c, const net::Endpoint& remote) {
                                          accepted.Put({c, remote});
                                      });
    ASSERT_TRUE(listener);
    ASSERT_NE(listener->Port(), 0);
    // The port is taken: a second listener on it fails; an address that is none fails too.
    EXPECT_FALSE(m_service->Listen({"127.0.0.1", listener->Port(), 8}, [](auto, const auto&) {}));
    EXPECT_FALSE(m_service->Listen({"localhost", 0, 8}, [](auto, const auto&) {}));

    // The second round shows that the listener goes on accepting after its first connection. Take
    // empties the handoff, so round 1 cannot see the connection of round 0.
    for (int round = 0; round < 2; ++round) {
        auto [error, client] = ConnectTo(*m_service, listener->Port());
        ASSERT_EQ(error, NetError::kNone) << net::Describe(error);
        auto server = accepted.Take();
        ASSERT_TRUE(server && server->first);
        EXPECT_EQ(server->second.address, "127.0.0.1");
        EXPECT_NE(server->second.port, 0);
        EXPECT_TRUE(server->first->Usable());
        ASSERT_EQ(WriteAll(*client, "ping" + std::to_string(round)), NetError::kNone);
        EXPECT_EQ(ReadOnce(*server->first), "ping" + std::to_string(round));
        ASSERT_EQ(WriteAll(*server->first, "pong"), NetError::kNone);
        EXPECT_EQ(ReadOnce(*client), "pong");
        client->Abort();
    }
    const uint16_t port = listener->Port();
    listener->Close();
    EXPECT_NE(ConnectTo(*m_service, port).first, NetError::kNone);
}

} // namespace

// The root store helper runs as a child of this program.
struct RootToolHook {
    // The constructor of a global runs before main, so in a child the tool does its work and
    // ExitProcess ends it before a test can start. The path is quoted by RunSelf, so one with
    // spaces is still a single argument and argc is 3. A normal run falls through to the tests.
    RootToolHook() {
        int argc = 0;
        wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
        if (argc == 3 &&
            (std::wstring(argv[1]) == L"--add-root" || std::wstring(argv[1]) == L"--remove-root"))
            ExitProcess(static_cast<UINT>(RootStoreTool(std::wstring(argv[1]) == L"--add-root", argv[2])));
        LocalFree(argv);
    }
} g_rootToolHook;
