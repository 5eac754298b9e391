// Exchanges over pooled connections. Nothing here includes a Windows header beyond what the
// connection layer needs; the blocking facade waits on a condition variable.
#include "components/net/include/http_client.h"

#include <chrono>
#include <deque>
#include <list>
#include <map>

namespace net {
namespace {

// Reads the steady clock so that a change of system time neither expires parked connections early
// nor keeps them longer. Only differences between two results mean anything.
int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

class ClientImpl;

// Carries one request from Begin to the end of its body. The callbacks given to the connection
// hold a shared pointer to the exchange, so it outlives its pending operations, and its own
// pointer to the client keeps the pool alive. m_lock guards the connection pointer and the abort
// flag against Abort from another thread; the caller's handlers are run without it held.
class ExchangeImpl : public HttpExchange, public std::enable_shared_from_this<ExchangeImpl> {
  public:
    ExchangeImpl(std::shared_ptr<ClientImpl> client, Request request, bool noBody)
        : m_client(std::move(client)), m_request(std::move(request)), m_reader(noBody) {}
    ~ExchangeImpl() override;

    void Begin(HeadHandler handler);
    void ReadBody(BodyHandler handler) override;
    void Abort() override;
    ParseError Fault() const override { return m_fault; }
    bool Reused() const override { return m_reused; }

  private:
    void Connect();
    void Send(std::shared_ptr<Connection> connection);
    void ReceiveHead(NetError error, std::span<const uint8_t> data);
    bool RetryFresh(); // a kept-alive connection the server had closed
    void FailHead(NetError error);
    void PumpBody(BodyHandler handler);
    void Release();
    // Returns a copy taken under the lock, so the caller can go on using the connection even if
    // Release or RetryFresh clears the member meanwhile.
    std::shared_ptr<Connection> CurrentConnection() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_connection;
    }
    bool Aborted() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_aborted;
    }

    std::shared_ptr<ClientImpl> m_client;
    Request m_request;
    std::string m_key;
    // Kept after the first write because RetryFresh sends the same text again over a new
    // connection.
    std::string m_wire;
    AnswerReader m_reader;
    HeadHandler m_headHandler;
    std::mutex m_lock;
    std::shared_ptr<Connection> m_connection;
    bool m_aborted = false;
    bool m_reused = false;
    bool m_retried = false;
    bool m_finished = false; // body complete and the connection released
    ParseError m_fault = ParseError::kNone;
};

// Owns the idle pool and keeps only weak pointers to running exchanges. Exchanges point back with
// shared pointers, so strong ones here would form a cycle. By the time the destructor runs no
// exchange can be left, and its AbortAll has only idle connections to close.
class ClientImpl : public HttpClient, public std::enable_shared_from_this<ClientImpl> {
  public:
    ClientImpl(std::shared_ptr<NetService> service, HttpOptions options)
        : m_service(std::move(service)), m_options(std::move(options)) {}
    ~ClientImpl() override { AbortAll(); }

    std::shared_ptr<HttpExchange> Start(Request request, HttpExchange::HeadHandler handler) override {
        // The answer to HEAD may announce a length without sending a body, so the parser has to
        // know the method in advance.
        bool noBody = request.method == "HEAD";
        auto exchange = std::make_shared<ExchangeImpl>(shared_from_this(), std::move(request), noBody);
        {
            std::lock_guard<std::mutex> lock(m_lock);
            // Expired entries are swept on each Start, which keeps the list from growing with
            // every request ever made.
            m_exchanges.remove_if([](const std::weak_ptr<ExchangeImpl>& w) { return w.expired(); });
            m_exchanges.push_back(exchange);
        }
        // Runs after registration so that AbortAll can already find the exchange, and outside
        // m_lock because Begin calls TakeIdle, which takes it. The handler may run before Start
        // returns, for instance when WriteRequest refuses the request.
        exchange->Begin(std::move(handler));
        return exchange;
    }

    void AbortAll() override {
        // Both collections are emptied under the lock and aborted after it, so a handler that runs
        // during an abort can call the client again without locking m_lock twice.
        std::vector<std::shared_ptr<ExchangeImpl>> live;
        std::map<std::string, std::deque<Idle>> idle;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            for (auto& w : m_exchanges) {
                if (auto e = w.lock())
                    live.push_back(std::move(e));
            }
            m_exchanges.clear();
            idle.swap(m_idle);
        }
        for (auto& e : live)
            e->Abort();
        for (auto& [key, list] : idle) {
            for (auto& i : list)
                i.connection->Abort(NetError::kCancelled);
        }
    }

    size_t IdleConnections() const override {
        std::lock_guard<std::mutex> lock(m_lock);
        size_t n = 0;
        for (const auto& [key, list] : m_idle)
            n += list.size();
        return n;
    }

    // Hands out the most recently parked connection that is young enough and still usable, or
    // null. The age limit is checked here and not by a timer, so an expired connection stays
    // parked until its key is asked for or newer ones push it out.
    std::shared_ptr<Connection> TakeIdle(const std::string& key) {
        std::vector<std::shared_ptr<Connection>> stale;
        std::shared_ptr<Connection> found;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            auto it = m_idle.find(key);
            if (it == m_idle.end())
                return nullptr;
            int64_t now = NowMs();
            while (!it->second.empty() && !found) {
                Idle i = std::move(it->second.back());
                it->second.pop_back();
                // With idleKeepMs at 5000, a connection parked 4999 ms ago qualifies and one
                // parked 5000 ms ago does not.
                if (now - i.since < m_options.idleKeepMs && i.connection->Usable())
                    found = std::move(i.connection);
                else
                    stale.push_back(std::move(i.connection));
            }
            if (it->second.empty())
                m_idle.erase(it);
        }
        for (auto& c : stale)
            c->Abort(NetError::kCancelled);
        return found;
    }

    // Parks a connection whose answer has been read to its end; bytes left over from one answer
    // would be taken for the start of the next.
    void ReturnIdle(const std::string& key, std::shared_ptr<Connection> connection) {
        std::shared_ptr<Connection> dropped;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            auto& list = m_idle[key];
            list.push_back({std::move(connection), NowMs()});
            // The oldest entry sits at the front and goes first. With maxIdlePerHost at 0 that is
            // the connection just added, which turns pooling off.
            if (list.size() > m_options.maxIdlePerHost) {
                dropped = std::move(list.front().connection);
                list.pop_front();
            }
        }
        if (dropped)
            dropped->Abort(NetError::kCancelled);
    }

    NetService& Service() { return *m_service; }
    const HttpOptions& Options() const { return m_options; }

  private:
    struct Idle {
        std::shared_ptr<Connection> connection;
        int64_t since = 0;
    };
    std::shared_ptr<NetService> m_service;
    HttpOptions m_options;
    mutable std::mutex m_lock;
    std::map<std::string, std::deque<Idle>> m_idle;
    std::list<std::weak_ptr<ExchangeImpl>> m_exchanges;
};

// An exchange dropped before its body was read to the end leaves its connection in the middle of
// an answer, so it is closed and not pooled.
ExchangeImpl::~ExchangeImpl() {
    if (!m_finished && m_connection)
        m_connection->Abort(NetError::kCancelled);
}

void ExchangeImpl::Begin(HeadHandler handler) {
    m_headHandler = std::move(handler);
    auto proxy = m_client->Options().proxy.For(m_request.url);
    // Must be set before WriteRequest, which then puts the whole URL in the request line. Secure
    // requests keep the plain target because the proxy is passed to the connection layer instead.
    m_request.viaProxy = proxy && !m_request.url.secure;
    auto wire = WriteRequest(m_request);
    if (!wire) {
        m_fault = ParseError::kHeaderField;
        return FailHead(NetError::kProtocol);
    }
    m_wire = std::move(*wire);
    // The key holds everything that makes two connections interchangeable. A secure request to
    // host h, port 443, through proxy p, port 8080, gives "s|h|443|p:8080"; without the proxy it
    // gives "s|h|443", so direct and proxied connections never mix.
    m_key = std::string(m_request.url.secure ? "s|" : "p|") + m_request.url.host + "|" +
            std::to_string(m_request.url.port);
    if (proxy)
        m_key += "|" + proxy->host + ":" + std::to_string(proxy->port);
    if (auto idle = m_client->TakeIdle(m_key)) {
        m_reused = true;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_connection = idle;
        }
        return Send(idle);
    }
    Connect();
}

void ExchangeImpl::Connect() {
    const HttpOptions& options = m_client->Options();
    auto proxy = options.proxy.For(m_request.url);
    ConnectOptions c;
    c.connectTimeoutMs = options.connectTimeoutMs;
    c.ioTimeoutMs = options.ioTimeoutMs;
    // A plain request talks to the proxy as if it were the server. A secure one names the real
    // host and hands the proxy over separately, so the TLS connection is made for that host.
    if (proxy && !m_request.url.secure) {
        c.host = proxy->host;
        c.port = proxy->port;
    } else {
        c.host = m_request.url.host;
        c.port = m_request.url.port;
        c.tls = m_request.url.secure;
        c.proxy = proxy;
    }
    auto self = shared_from_this();
    auto connection =
        m_client->Service().Connect(c, [self](NetError error, std::shared_ptr<Connection> connected) {
            if (error != NetError::kNone)
                return self->FailHead(error);
            self->Send(std::move(connected));
        });
    // Abort may have run while m_connection was still null and found nothing to close. Reading the
    // flag under the same lock that stores the pointer catches that case.
    bool aborted;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_connection = connection;
        aborted = m_aborted;
    }
    if (aborted)
        connection->Abort(NetError::kCancelled);
}

void ExchangeImpl::Send(std::shared_ptr<Connection> connection) {
    auto self = shared_from_this();
    // The answer is read only once the write has succeeded. A failed write on a reused connection
    // often means that the server closed it while it was idle, hence the attempt to retry first.
    connection->Write(m_wire, [self, connection](NetError error) {
        if (error != NetError::kNone) {
            if (self->RetryFresh())
                return;
            return self->FailHead(error);
        }
        connection->Read([self](NetError e, std::span<const uint8_t> data) { self->ReceiveHead(e, data); });
    });
}

// Starts over on a new connection and returns true, or returns false and leaves the error to the
// caller. It applies once per exchange, only to a pooled connection, and only before the answer
// has started.
bool ExchangeImpl::RetryFresh() {
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (!m_reused || m_retried || m_aborted || m_reader.Parser().Started())
            return false;
        m_retried = true;
        // Reused() then describes the connection that carries the answer, and a failure of the new
        // one is reported instead of retried.
        m_reused = false;
        if (m_connection)
            m_connection->Abort(NetError::kCancelled);
        m_connection = nullptr;
    }
    Connect();
    return true;
}

// Ends the exchange before a head was delivered. After an Abort the connection may report some
// other error, so the caller is given kCancelled whatever arrived.
void ExchangeImpl::FailHead(NetError error) {
    if (Aborted())
        error = NetError::kCancelled;
    if (auto c = CurrentConnection())
        c->Abort(error);
    auto handler = std::move(m_headHandler);
    // A moved-from handler is not guaranteed to be empty. Clearing it makes sure the head handler
    // runs at most once.
    m_headHandler = nullptr;
    if (handler)
        handler(error, nullptr);
}

// Feeds received bytes to the reader until the head is complete, asking for more as often as
// needed. Body bytes that came along with the head stay pending in the reader for the first
// ReadBody.
void ExchangeImpl::ReceiveHead(NetError error, std::span<const uint8_t> data) {
    if (error == NetError::kClosed || error == NetError::kReset) {
        if (RetryFresh())
            return;
    }
    // A close is passed to the reader and not reported directly. Before a complete head, Pull
    // turns it into kTruncated, which reaches the caller as kProtocol with the reason in Fault().
    if (error == NetError::kClosed)
        m_reader.Ended(true);
    else if (error != NetError::kNone)
        return FailHead(error);
    else
        m_reader.Received(data);
    auto step = m_reader.Pull();
    switch (step.event) {
    case ResponseParser::Event::kNeedMore: {
        auto connection = CurrentConnection();
        if (!connection)
            return FailHead(NetError::kCancelled);
        auto self = shared_from_this();
        return connection->Read(
            [self](NetError e, std::span<const uint8_t> more) { self->ReceiveHead(e, more); });
    }
    case ResponseParser::Event::kHead: {
        auto handler = std::move(m_headHandler);
        m_headHandler = nullptr;
        return handler(NetError::kNone, &m_reader.Parser().Head());
    }
    default:
        m_fault = m_reader.Parser().Error();
        if (m_fault == ParseError::kNone)
            m_fault = ParseError::kTruncated;
        return FailHead(NetError::kProtocol);
    }
}

// Delivers one piece of the body per call. An answer without a body needs a call too: that is what
// reaches Release and lets the connection be pooled. After the end, further calls repeat an empty
// last piece.
void ExchangeImpl::ReadBody(BodyHandler handler) {
    if (Aborted())
        return handler(NetError::kCancelled, {}, false);
    if (m_finished)
        return handler(NetError::kNone, {}, true);
    PumpBody(std::move(handler));
}

void ExchangeImpl::PumpBody(BodyHandler handler) {
    auto step = m_reader.Pull();
    switch (step.event) {
    case ResponseParser::Event::kBody: {
        // Covers a body with a known length: its last bytes already put the parser in the done
        // state, so the final piece carries the end flag. For a chunked body the end comes later,
        // as an empty piece after the trailers.
        bool end = m_reader.Parser().Done() && !m_reader.HasPending();
        // If 10 bytes were announced and 12 arrived, the parser yields 10 and leaves 2 pending.
        // The connection can't be reused then, and the piece is withheld in favour of an error.
        if (m_reader.Parser().Done() && m_reader.HasPending()) {
            m_fault = ParseError::kBodyTooLong;
            if (auto c = CurrentConnection())
                c->Abort(NetError::kProtocol);
            return handler(NetError::kProtocol, {}, false);
        }
        if (end)
            Release();
        return handler(NetError::kNone, step.body, end);
    }
    case ResponseParser::Event::kDone:
        Release();
        return handler(NetError::kNone, {}, true);
    case ResponseParser::Event::kNeedMore: {
        auto connection = CurrentConnection();
        if (!connection)
            return handler(NetError::kCancelled, {}, false);
        auto self = shared_from_this();
        return connection->Read([self, handler](NetError e, std::span<const uint8_t> data) {
            if (e == NetError::kNone) {
                self->m_reader.Received(data);
            } else if (e == NetError::kClosed) {
                self->m_reader.Ended(true);
            } else {
                if (self->Aborted())
                    e = NetError::kCancelled;
                return handler(e, {}, false);
            }
            self->PumpBody(handler);
        });
    }
    default: {
        m_fault = m_reader.Parser().Error();
        if (auto c = CurrentConnection())
            c->Abort(NetError::kProtocol);
        return handler(NetError::kProtocol, {}, false);
    }
    }
}

// Gives up the connection at the end of the body. Abort takes the same lock: if it came first, the
// connection is closed here; if Release came first, m_finished makes Abort do nothing, so it can't
// close a connection that already serves another exchange.
void ExchangeImpl::Release() {
    std::shared_ptr<Connection> connection;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_finished = true;
        connection = std::move(m_connection);
        if (m_aborted && connection) {
            connection->Abort(NetError::kCancelled);
            return;
        }
    }
    if (!connection)
        return;
    if (m_reader.Parser().Head().keepAlive && connection->Usable())
        m_client->ReturnIdle(m_key, std::move(connection));
    else
        connection->Abort(NetError::kCancelled);
}

void ExchangeImpl::Abort() {
    std::shared_ptr<Connection> connection;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_aborted || m_finished)
            return;
        m_aborted = true;
        connection = m_connection;
    }
    if (connection)
        connection->Abort(NetError::kCancelled);
}

} // namespace

std::shared_ptr<HttpClient> HttpClient::Create(std::shared_ptr<NetService> service, HttpOptions options) {
    return std::make_shared<ClientImpl>(std::move(service), std::move(options));
}

// Blocks until the handler of the current operation has set ready. With a cancel check it wakes
// every 100 ms to ask; once the check says yes it aborts and waits without polling, since the
// handler still has to report the outcome.
NetError HttpCall::Wait() {
    std::unique_lock<std::mutex> lock(m_state->lock);
    bool asked = false;
    while (!m_state->ready) {
        if (!m_cancelCheck || asked) {
            m_state->done.wait(lock, [&] { return m_state->ready; });
            break;
        }
        if (m_state->done.wait_for(lock, std::chrono::milliseconds(100), [&] { return m_state->ready; }))
            break;
        // m_cancelCheck is the caller's code and Abort locks this same mutex, so neither may run
        // with it held.
        lock.unlock();
        if (m_cancelCheck()) {
            asked = true;
            Abort();
        }
        lock.lock();
    }
    // Reset for the next operation; otherwise the following Read would return at once with the old
    // result.
    m_state->ready = false;
    return m_state->error;
}

NetError HttpCall::Open() {
    auto state = m_state;
    // The handler captures the shared state and not this object. The head is copied because the
    // pointer leads into the exchange's parser.
    auto exchange = m_client.Start(m_request, [state](NetError error, const ResponseHead* head) {
        std::lock_guard<std::mutex> lock(state->lock);
        state->error = error;
        if (head)
            state->head = *head;
        state->ready = true;
        state->done.notify_all();
    });
    bool aborted;
    {
        std::lock_guard<std::mutex> lock(state->lock);
        state->exchange = exchange;
        // An Abort from another thread may have come before the exchange was stored and had
        // nothing to act on. It left the flag, which is honoured below.
        aborted = state->aborted;
    }
    m_exchange = exchange;
    if (aborted && exchange)
        exchange->Abort();
    NetError error = Wait();
    if (error == NetError::kNone) {
        std::lock_guard<std::mutex> lock(state->lock);
        m_head = state->head;
    }
    return error;
}

NetError HttpCall::Read(std::string& out, bool& end) {
    if (!m_exchange)
        return NetError::kCancelled;
    auto state = m_state;
    m_exchange->ReadBody([state](NetError error, std::span<const uint8_t> data, bool last) {
        std::lock_guard<std::mutex> lock(state->lock);
        state->error = error;
        state->data.assign(reinterpret_cast<const char*>(data.data()), data.size());
        state->end = last;
        state->ready = true;
        state->done.notify_all();
    });
    NetError error = Wait();
    std::lock_guard<std::mutex> lock(state->lock);
    // On an error the exchange passes no data and no end flag, so out becomes empty and end false.
    // The caller's old text moves into the state and is overwritten by the next piece.
    out.swap(state->data);
    end = state->end;
    return error;
}

void HttpCall::Abort() {
    std::shared_ptr<HttpExchange> exchange;
    {
        std::lock_guard<std::mutex> lock(m_state->lock);
        m_state->aborted = true;
        exchange = m_state->exchange;
    }
    if (exchange)
        exchange->Abort();
}

} // namespace net
