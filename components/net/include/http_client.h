// HTTP/1.1 over the network core's connections: one exchange per request, connections kept alive
// and reused per host (and proxy), http through a proxy in absolute form, https through a CONNECT
// tunnel. No authentication is ever answered: a 401 or 407 is handed to the caller as it is, so
// no logon with the user's Windows credentials (NTLM, Negotiate) reaches any server.
//
// Ownership and threading:
// - HttpClient is shared; exchanges keep it alive. AbortAll() ends every exchange and idle
//   connection (shutdown, or the last client of a DLL leaving).
// - HttpExchange handlers run on a service thread and may call ReadBody again from inside.
//   ReadBody is called only after the head handler, one call at a time. Abort() may be called
//   from any thread; a pending handler then runs with kCancelled, and none runs after it returned.
//   Dropping the last reference before the body ended closes the connection.
// - HttpCall is the blocking form for a worker thread: the thread waits, the connection does not
//   hold it; Abort() from another thread ends the wait within milliseconds.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>

#include "components/net/include/connection.h"
#include "components/net/include/http_message.h"
#include "components/net/include/proxy_rules.h"

namespace net {

inline constexpr wchar_t kInternetSettingsKey[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
// The per-user proxy settings under HKEY_CURRENT_USER\subKey (direct when absent).
ProxySettings ReadProxySettings(const wchar_t* subKey = kInternetSettingsKey);

struct HttpOptions {
    ProxyRules proxy;
    uint32_t connectTimeoutMs = 30000;
    uint32_t ioTimeoutMs = 60000;
    size_t maxIdlePerHost = 8;
    uint32_t idleKeepMs = 30000; // an idle connection older than this is closed, not reused
};

class HttpExchange {
  public:
    using HeadHandler = std::function<void(NetError, const ResponseHead*)>;
    // data: valid while the handler runs. end: the body is complete (the connection is back in
    // the pool or closed).
    using BodyHandler = std::function<void(NetError, std::span<const uint8_t> data, bool end)>;

    virtual ~HttpExchange() = default;
    virtual void ReadBody(BodyHandler handler) = 0;
    virtual void Abort() = 0;
    virtual ParseError Fault() const = 0; // what broke HTTP, with kProtocol
    virtual bool Reused() const = 0;      // went over a kept-alive connection
};

class HttpClient {
  public:
    static std::shared_ptr<HttpClient> Create(std::shared_ptr<NetService> service, HttpOptions options);
    virtual ~HttpClient() = default;

    // A request that cannot be written (bad header) fails in the handler with kProtocol.
    virtual std::shared_ptr<HttpExchange> Start(Request request, HttpExchange::HeadHandler handler) = 0;
    virtual void AbortAll() = 0;
    virtual size_t IdleConnections() const = 0;
};

class HttpCall {
  public:
    HttpCall(HttpClient& client, Request request) : m_client(client), m_request(std::move(request)) {}
    ~HttpCall() { Abort(); }
    HttpCall(const HttpCall&) = delete;
    HttpCall& operator=(const HttpCall&) = delete;

    NetError Open(); // sends the request and waits for the head
    const ResponseHead& Head() const { return m_head; }
    // Replaces out with the next piece of the body; end once the body is complete.
    NetError Read(std::string& out, bool& end);
    void Abort();
    // Asked every 100 ms while this thread waits; true aborts the call (a worker's cancel flag).
    void SetCancelCheck(std::function<bool()> check) { m_cancelCheck = std::move(check); }
    ParseError Fault() const { return m_exchange ? m_exchange->Fault() : ParseError::kNone; }
    bool Reused() const { return m_exchange && m_exchange->Reused(); }

  private:
    // Shared with the handlers, which may run after this object is gone.
    struct State {
        std::mutex lock;
        std::condition_variable done;
        bool ready = false;
        bool aborted = false;
        NetError error = NetError::kNone;
        ResponseHead head;
        std::string data;
        bool end = false;
        std::shared_ptr<HttpExchange> exchange;
    };
    NetError Wait();

    HttpClient& m_client;
    Request m_request;
    ResponseHead m_head;
    std::shared_ptr<HttpExchange> m_exchange;
    std::shared_ptr<State> m_state = std::make_shared<State>();
    std::function<bool()> m_cancelCheck;
};

} // namespace net
