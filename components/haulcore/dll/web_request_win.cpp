/*
 * Shares one network service and HTTP client among all live WebCalls objects and lets another
 * thread abort the calls of one run. The first WebCalls starts the pair and the last one destroyed
 * stops it. A WebRequest enters its call in the WebCalls on construction and leaves on
 * destruction, so it must not outlive that WebCalls. AbortAll closes the registry for good: later
 * Enter calls return false, and Send then answers kCancelled without opening anything.
 */
#include "components/haulcore/dll/web_request_win.h"

namespace haul {
namespace {

// Guards the count and both pointers below; each WebCalls has its own m_lock for its registry.
std::mutex g_lock;
int g_users = 0;
std::shared_ptr<net::NetService> g_service;
std::shared_ptr<net::HttpClient> g_client;

// A client for calls that cannot go anywhere (the completion port could not be made).
class NoClient : public net::HttpClient {
  public:
    std::shared_ptr<net::HttpExchange> Start(net::Request, net::HttpExchange::HeadHandler handler) override {
        // Reports the failure through the handler before Start returns, so a caller must be ready
        // for that order.
        handler(net::NetError::kConnect, nullptr);
        return nullptr;
    }
    void AbortAll() override {}
    size_t IdleConnections() const override { return 0; }
};

} // namespace

WebCalls::WebCalls() {
    std::lock_guard<std::mutex> lock(g_lock);
    // With two overlapping runs the count goes 0, 1, 2, 1, 0: only the first step starts the
    // service and only the last stops it. After a failed start, later runs share the NoClient
    // until the count is back at 0.
    if (g_users++ == 0) {
        g_service = net::NetService::Start(2);
        if (g_service) {
            net::HttpOptions options;
            options.proxy = net::ProxyRules::Parse(net::ReadProxySettings());
            options.connectTimeoutMs = 20000;
            options.ioTimeoutMs = 30000;
            options.maxIdlePerHost = 16;
            g_client = net::HttpClient::Create(g_service, options);
        } else {
            g_client = std::make_shared<NoClient>();
        }
    }
    m_client = g_client;
    m_service = g_service;
}

WebCalls::~WebCalls() {
    AbortAll();
    m_client.reset();
    m_service.reset();
    std::shared_ptr<net::NetService> service;
    std::shared_ptr<net::HttpClient> client;
    {
        // The globals are only moved out under g_lock; aborting and stopping follow outside it, so
        // a new run can start its own service meanwhile.
        std::lock_guard<std::mutex> lock(g_lock);
        if (--g_users == 0) {
            service = std::move(g_service);
            client = std::move(g_client);
        }
    }
    if (client)
        client->AbortAll();
    client.reset();
    if (service)
        service->Stop();
}

bool WebCalls::Enter(net::HttpCall* call) {
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_aborted)
        return false;
    m_calls.insert(call);
    return true;
}

void WebCalls::Leave(net::HttpCall* call) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_calls.erase(call);
}

bool WebCalls::Enter(net::FtpSession* session) {
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_aborted)
        return false;
    m_sessions.insert(session);
    return true;
}

void WebCalls::Leave(net::FtpSession* session) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_sessions.erase(session);
}

void WebCalls::AbortAll() {
    std::lock_guard<std::mutex> lock(m_lock);
    m_aborted = true;
    // Leave needs the same lock, so no registered call can be destroyed while it is being aborted
    // here.
    for (net::HttpCall* call : m_calls)
        call->Abort();
    for (net::FtpSession* session : m_sessions)
        session->Abort();
}

bool WebCalls::Aborted() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_aborted;
}

WebRequest::WebRequest(WebCalls& calls, net::Request request)
    : m_calls(calls), m_call(*calls.Client(), std::move(request)) {
    m_entered = m_calls.Enter(&m_call);
}

WebRequest::~WebRequest() {
    // Runs before m_call is destroyed, so the registry never holds a dangling pointer.
    if (m_entered)
        m_calls.Leave(&m_call);
}

net::NetError WebRequest::Send() {
    if (!m_entered)
        return net::NetError::kCancelled;
    return m_call.Open();
}

std::string WebRequest::Header(std::string_view lowerName) const {
    const std::string* v = m_call.Head().Find(lowerName);
    return v ? *v : std::string();
}

int64_t WebRequest::ContentLength() const {
    const net::ResponseHead& head = m_call.Head();
    return head.framing == net::BodyFraming::kLength ? static_cast<int64_t>(head.contentLength) : -1;
}

net::NetError WebRequest::Read(std::string& piece, bool& end) {
    return m_call.Read(piece, end);
}

} // namespace haul
