// The engine's HTTP(S) requests and FTP sessions over the network core. One client serves every
// running task of the process (connections kept alive per host, the user's proxy settings); each
// run registers its calls and sessions in a WebCalls, which a pause, delete or shutdown on another
// thread aborts at once. The
// core's threads live while some run does: the last run to end stops them, so an engine whose
// workers have ended has no thread left in the DLL.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "components/net/include/ftp_session.h"
#include "components/net/include/http_client.h"

namespace haul {

// The calls of one run (and its hold on the engine's client). Thread-safe.
class WebCalls {
  public:
    WebCalls();
    ~WebCalls();
    WebCalls(const WebCalls&) = delete;
    WebCalls& operator=(const WebCalls&) = delete;
    net::HttpClient* Client() const { return m_client.get(); } // null when the core could not start
    std::shared_ptr<net::NetService> Service() const { return m_service; } // null likewise

    bool Enter(net::HttpCall* call); // false once aborted: the run is over
    void Leave(net::HttpCall* call);
    bool Enter(net::FtpSession* session);
    void Leave(net::FtpSession* session);
    void AbortAll();
    bool Aborted() const;

  private:
    std::shared_ptr<net::HttpClient> m_client;
    std::shared_ptr<net::NetService> m_service;
    mutable std::mutex m_lock;
    std::set<net::HttpCall*> m_calls;
    std::set<net::FtpSession*> m_sessions;
    bool m_aborted = false;
};

// One request on the calling worker thread.
class WebRequest {
  public:
    WebRequest(WebCalls& calls, net::Request request);
    ~WebRequest();
    WebRequest(const WebRequest&) = delete;
    WebRequest& operator=(const WebRequest&) = delete;

    net::NetError Send(); // the request, then the head of the answer
    int Status() const { return m_call.Head().status; }
    std::string Header(std::string_view lowerName) const; // empty when absent
    int64_t ContentLength() const;                        // -1: chunked or until the close
    // The next piece of the body as it arrived (at most one receive); end once it is complete,
    // as its framing says: a body without length ends only with a clean close.
    net::NetError Read(std::string& piece, bool& end);
    net::ParseError Fault() const { return m_call.Fault(); }

  private:
    WebCalls& m_calls;
    net::HttpCall m_call;
    bool m_entered = false;
};

} // namespace haul
