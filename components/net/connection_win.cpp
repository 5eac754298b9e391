// The completion port, its threads, the time-out watch and the TCP/TLS connections.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <mswsock.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <list>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "components/net/include/connection.h"
#include "components/net/include/http_message.h"
#include "components/net/tls_win.h"

namespace net {
namespace {

// Each connection allocates this much on construction, so 8 connections hold 2 MiB. One raw
// receive delivers at most this many bytes.
constexpr size_t kReceiveBuffer = 256 * 1024;

// The clock is monotonic, so a change of the system time neither fires nor delays a deadline.
// ConnectionImpl::Start also uses this function's address to find the module it must keep loaded.
int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// One overlapped operation; freed by the completion thread after its handler ran.
struct IoOp {
    // Must stay the first member: CompletionLoop gets an OVERLAPPED* from the port and casts it
    // back to IoOp*.
    OVERLAPPED overlapped{};
    // Whatever this captures (the connection or listener, the bytes being sent) lives until the
    // operation has completed. Windows uses the OVERLAPPED and the buffers until then.
    std::function<void(DWORD error, DWORD bytes)> done;
};

class ConnectionImpl;
class ListenerImpl;

// The port and its threads. Connections hold the core; the threads are ended by Stop(), which
// the service handle calls (a connection may outlive it, with every operation failing).
class ServiceImpl : public std::enable_shared_from_this<ServiceImpl> {
  public:
    bool Open(unsigned threads);
    // Runs when the last holder of the core lets go. ~ConnectionImpl closes its socket before its
    // m_service is released, so that socket is closed before WSACleanup.
    ~ServiceImpl() {
        if (m_port)
            ::CloseHandle(m_port);
        if (m_wsaUp)
            ::WSACleanup();
    }

    std::shared_ptr<Connection> Connect(const ConnectOptions& options, NetService::ConnectHandler handler);
    std::shared_ptr<Listener> Listen(const ListenOptions& options, Listener::AcceptHandler handler);
    // An accepted socket as a connection (watched for time-outs like the others); null once stopping.
    std::shared_ptr<ConnectionImpl> Adopt(SOCKET s);
    void Stop();

    // On success CreateIoCompletionPort returns the port it was given, hence the comparison. A
    // socket can be tied to a port only once.
    bool Associate(SOCKET s) {
        return ::CreateIoCompletionPort(reinterpret_cast<HANDLE>(s), m_port, 0, 0) == m_port;
    }
    // False when no thread would run it (the service stopped); f is then left with the caller.
    bool Post(std::function<void()>& f) {
        if (m_threadsGone)
            return false;
        auto* op = new IoOp;
        // `op` owns `f` from here on. Once it is posted, the completion thread deletes it, so the
        // local pointer is cleared and the delete below does nothing.
        op->done = [f = std::move(f)](DWORD, DWORD) { f(); };
        if (!::PostQueuedCompletionStatus(m_port, 0, 0, &op->overlapped))
            op->done(0, 0); // the port is closing: run it here rather than lose a handler
        else
            op = nullptr;
        delete op;
        return true;
    }
    // Handlers of operations that failed at once: never lost, even after the service stopped
    // (a waiter would wait for ever).
    void PostOrRun(std::function<void()> f) {
        if (!Post(f))
            f();
    }
    TlsCredentials& Credentials() { return m_credentials; }
    bool Stopping() const { return m_stopping.load(); }

  private:
    void CompletionLoop();
    void WatchLoop();

    HANDLE m_port = nullptr;
    std::vector<std::thread> m_threads;
    std::thread m_watch;
    std::mutex m_lock;
    std::condition_variable m_wake;
    // Weak, so the service keeps no connection alive. WatchLoop removes expired entries here;
    // Listen does it for m_listeners.
    std::list<std::weak_ptr<ConnectionImpl>> m_connections;
    std::list<std::weak_ptr<ListenerImpl>> m_listeners;
    // Set under m_lock, but atomic because Connect, Listen and Stopping read it without the lock.
    std::atomic<bool> m_stopping{false};
    bool m_stopped = false;
    // True once the completion threads are joined. From then on Post refuses, and PostOrRun calls
    // the handler on the calling thread.
    std::atomic<bool> m_threadsGone{false};
    TlsCredentials m_credentials;
    WSADATA m_wsa{};
    bool m_wsaUp = false;
};

// Connecting is a chain of callbacks: Start queues the name lookup, Resolved collects the
// addresses, TryNextAddress issues one ConnectEx at a time, and Connected goes on to the proxy
// tunnel, the TLS handshake or straight to Finish, which answers the waiter. After that, Read and
// Write pass through TLS when m_tlsReady is set and go to the raw operations otherwise. Callers
// must keep to one read and one write at a time: reads share m_buffer, and overlapping writes
// could mix their bytes.
class ConnectionImpl : public Connection, public std::enable_shared_from_this<ConnectionImpl> {
  public:
    ConnectionImpl(std::shared_ptr<ServiceImpl> service, ConnectOptions options)
        : m_service(std::move(service)), m_options(std::move(options)) {
        m_buffer.resize(kReceiveBuffer);
    }
    ~ConnectionImpl() override { CloseSocket(); }

    void Start(NetService::ConnectHandler handler);
    void Accepted(SOCKET s) {
        // An accepted socket skips the whole connect chain. m_connectDone stays empty, so its
        // first read already runs under the I/O time-out.
        std::lock_guard<std::mutex> lock(m_lock);
        m_socket = s;
        m_connected = true;
    }
    void Read(ReadHandler handler) override;
    void Write(std::string bytes, WriteHandler handler) override;
    void Abort(NetError why) override;
    // Reflects this side only: an orderly close by the peer, which a read reports as kClosed, does
    // not make it false.
    bool Usable() const override {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_connected && !m_aborted && m_socket != INVALID_SOCKET;
    }
    // Counts from the next read or write, because a deadline is computed when the operation is
    // posted.
    void SetIoTimeout(uint32_t ms) override { m_options.ioTimeoutMs = ms; }

    // The watch thread: an operation past its deadline ends the connection.
    void CheckDeadline(int64_t now) {
        // 0 means nothing is being timed. Abort closes the socket, so the pending operation
        // completes with an error and its handler then reports kTimedOut.
        int64_t d = m_deadline.load();
        if (d != 0 && now >= d)
            Abort(NetError::kTimedOut);
    }

  private:
    void Resolved(ADDRINFOW* list, int status);
    void TryNextAddress();
    void Connected(DWORD error);
    void OpenTunnel();
    void TunnelAnswer(NetError error, std::span<const uint8_t> data);
    void StartTls();
    void HandshakeStep();
    void Finish(NetError error);

    // Plain socket operations (below TLS).
    void RawRead(ReadHandler handler);
    void RawWrite(std::shared_ptr<std::string> bytes, size_t from, WriteHandler handler);
    void TlsRead(ReadHandler handler);
    // Takes m_lock, which is not recursive, so it must be called without holding it.
    NetError AbortReason() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_aborted ? m_abortWhy : NetError::kNone;
    }
    void CloseSocket() {
        SOCKET s;
        {
            // The handle is swapped out under the lock, so of several threads closing at once only
            // one gets it and closesocket runs once. A second call finds INVALID_SOCKET and does
            // nothing.
            std::lock_guard<std::mutex> lock(m_lock);
            s = m_socket;
            m_socket = INVALID_SOCKET;
        }
        if (s != INVALID_SOCKET) {
            ::CancelIoEx(reinterpret_cast<HANDLE>(s), nullptr);
            ::closesocket(s);
        }
    }
    // With NowMs() at 1000000 and `ms` at 30000 the deadline is 1030000, and the first watch round
    // at or after it aborts. `ms` 0 switches the deadline off.
    void Arm(uint32_t ms) { m_deadline = ms ? NowMs() + ms : 0; }

    std::shared_ptr<ServiceImpl> m_service;
    ConnectOptions m_options;
    // Guards m_socket, m_connected, m_aborted and m_abortWhy. It is also held while an operation
    // is posted, so the socket cannot be closed, and its handle reused, between the check and the
    // call.
    mutable std::mutex m_lock;
    SOCKET m_socket = INVALID_SOCKET;
    bool m_aborted = false;
    bool m_connected = false;
    NetError m_abortWhy = NetError::kNone;
    // One value for reads and writes alike: the latest Arm replaces the one before.
    std::atomic<int64_t> m_deadline{0};
    // Set by Start and emptied by Finish. RawRead and RawWrite take a set handler as the sign that
    // the connect is still going on.
    NetService::ConnectHandler m_connectDone;
    std::vector<std::pair<sockaddr_storage, int>> m_addresses;
    size_t m_nextAddress = 0;
    std::vector<uint8_t> m_buffer; // what a raw receive fills
    std::unique_ptr<ResponseParser> m_tunnel;
    std::unique_ptr<TlsClient> m_tls;
    // Guards m_tls and the TLS buffers, because a read that decrypts and a write that encrypts may
    // run on different threads.
    std::mutex m_tlsLock;
    std::vector<uint8_t> m_tlsIn;     // records not yet decrypted
    std::vector<uint8_t> m_plain;     // decrypted, not yet handed out
    std::vector<uint8_t> m_delivered; // handed out by the last Read
    // Set only after the peer's certificate has passed. Until then Read and Write take the raw
    // path, so callers must wait for the connect handler before using the connection.
    bool m_tlsReady = false;
};

// A listening socket with one AcceptEx outstanding at a time; each completion hands the socket on
// as a connection and posts the next accept.
// The pending accept keeps it alive; the caller's handle (ListenerHandle) closes it when dropped.
class ListenerImpl : public std::enable_shared_from_this<ListenerImpl> {
  public:
    using AcceptHandler = Listener::AcceptHandler;
    ListenerImpl(std::shared_ptr<ServiceImpl> service, AcceptHandler handler)
        : m_service(std::move(service)), m_handler(std::move(handler)) {}

    bool Open(const ListenOptions& options);
    uint16_t Port() const { return m_port; }
    // Does not wait: an accept handler that is already running goes on after this returns.
    // Repeated calls are harmless, as the socket is taken out on the first.
    void Close() {
        SOCKET s;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_closed = true;
            s = std::exchange(m_socket, INVALID_SOCKET);
        }
        if (s != INVALID_SOCKET)
            ::closesocket(s); // the pending accept completes with an error
    }

  private:
    void PostAccept();
    void Completed(SOCKET accepted, DWORD error);

    std::shared_ptr<ServiceImpl> m_service;
    AcceptHandler m_handler;
    std::mutex m_lock;
    SOCKET m_socket = INVALID_SOCKET;
    bool m_closed = false;
    int m_family = AF_INET;
    uint16_t m_port = 0;
    LPFN_ACCEPTEX m_acceptEx = nullptr;
    // AcceptEx writes both addresses here (each needs 16 bytes more than its size).
    char m_addresses[2 * (sizeof(sockaddr_storage) + 16)] = {};
};

// Takes numeric IPv4 or IPv6 addresses only; a host name fails both inet_pton calls. `v4` and `v6`
// are two views of the same storage, and the family is filled in by whichever parse succeeds.
bool ListenerImpl::Open(const ListenOptions& options) {
    sockaddr_storage address{};
    int length = 0;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
    if (::inet_pton(AF_INET, options.address.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = ::htons(options.port);
        length = sizeof(sockaddr_in);
    } else if (::inet_pton(AF_INET6, options.address.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = ::htons(options.port);
        length = sizeof(sockaddr_in6);
    } else {
        return false;
    }
    m_family = address.ss_family;
    SOCKET s = ::WSASocketW(m_family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_OVERLAPPED);
    if (s == INVALID_SOCKET)
        return false;
    GUID guid = WSAID_ACCEPTEX;
    DWORD got = 0;
    int bound = length;
    // getsockname comes after bind because port 0 lets the system choose; m_port then holds the
    // port really in use. AcceptEx is fetched through the socket, as it is a provider extension
    // and not a plain Winsock export.
    if (::bind(s, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(s, std::max(1, options.backlog)) != 0 ||
        ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &bound) != 0 || !m_service->Associate(s) ||
        ::WSAIoctl(s, SIO_GET_EXTENSION_FUNCTION_POINTER, &guid, sizeof guid, &m_acceptEx, sizeof m_acceptEx,
                   &got, nullptr, nullptr) != 0) {
        ::closesocket(s);
        return false;
    }
    m_port = ::ntohs(m_family == AF_INET ? v4->sin_port : v6->sin6_port);
    m_socket = s;
    PostAccept();
    return true;
}

void ListenerImpl::PostAccept() {
    SOCKET accepted = ::WSASocketW(m_family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_OVERLAPPED);
    if (accepted == INVALID_SOCKET)
        return;
    auto* op = new IoOp;
    // Declared before the lock, so the listener and its mutex outlive the unlock even if another
    // thread completes the operation and drops its reference first.
    auto self = shared_from_this();
    op->done = [self, accepted](DWORD error, DWORD) { self->Completed(accepted, error); };
    std::unique_lock<std::mutex> lock(m_lock);
    DWORD bytes = 0;
    const DWORD room = sizeof(sockaddr_storage) + 16;
    // The receive length of 0 makes the accept complete as soon as a client connects, without
    // waiting for its first bytes. ERROR_IO_PENDING is the normal outcome, and `op` and `accepted`
    // then belong to the completion.
    if (m_closed || !m_acceptEx(m_socket, accepted, m_addresses, 0, room, room, &bytes, &op->overlapped)) {
        if (!m_closed && ::WSAGetLastError() == ERROR_IO_PENDING)
            return;
        lock.unlock();
        delete op;
        ::closesocket(accepted);
    }
    // A synchronous success still completes through the port.
}

void ListenerImpl::Completed(SOCKET accepted, DWORD error) {
    SOCKET listening;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        listening = m_closed ? INVALID_SOCKET : m_socket;
    }
    if (listening == INVALID_SOCKET || m_service->Stopping()) {
        ::closesocket(accepted);
        return;
    }
    std::shared_ptr<ConnectionImpl> connection;
    Endpoint remote;
    // A socket from AcceptEx does not take on the listening socket's state by itself; without this
    // option getpeername below would fail.
    if (error == 0 && ::setsockopt(accepted, SOL_SOCKET, SO_UPDATE_ACCEPT_CONTEXT,
                                   reinterpret_cast<const char*>(&listening), sizeof listening) == 0) {
        sockaddr_storage peer{};
        int length = sizeof peer;
        char host[INET6_ADDRSTRLEN + 1] = {};
        char port[8] = {};
        if (::getpeername(accepted, reinterpret_cast<sockaddr*>(&peer), &length) == 0 &&
            ::getnameinfo(reinterpret_cast<sockaddr*>(&peer), length, host, sizeof host, port, sizeof port,
                          NI_NUMERICHOST | NI_NUMERICSERV) == 0) {
            remote.address = host;
            remote.port = static_cast<uint16_t>(std::atoi(port));
            BOOL noDelay = TRUE;
            ::setsockopt(accepted, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&noDelay),
                         sizeof noDelay);
            connection = m_service->Adopt(accepted);
        }
    }
    if (!connection)
        ::closesocket(accepted);
    // The next accept is posted before the handler runs, so a slow handler does not hold up new
    // clients. With several completion threads the handler can therefore run on two of them at
    // once.
    PostAccept();
    if (connection)
        m_handler(connection, remote);
}

// The threads capture a bare `this` and do not keep the core alive, so Stop must join them before
// the core is destroyed. On failure no thread has been started; the destructor releases whatever
// did open.
bool ServiceImpl::Open(unsigned threads) {
    m_wsaUp = ::WSAStartup(MAKEWORD(2, 2), &m_wsa) == 0;
    m_port = ::CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 0);
    if (!m_wsaUp || !m_port)
        return false;
    for (unsigned i = 0; i < std::max(1u, threads); ++i)
        m_threads.emplace_back([this] { CompletionLoop(); });
    m_watch = std::thread([this] { WatchLoop(); });
    return true;
}

void ServiceImpl::CompletionLoop() {
    for (;;) {
        DWORD bytes = 0;
        ULONG_PTR key = 0;
        OVERLAPPED* overlapped = nullptr;
        BOOL ok = ::GetQueuedCompletionStatus(m_port, &bytes, &key, &overlapped, INFINITE);
        if (!overlapped)
            return; // the stop signal (or the port closed)
        // A failed operation also arrives with its OVERLAPPED, and its error code must be read
        // before another call replaces it. The handler runs on this thread, so one that blocks
        // takes a thread away from all connections.
        DWORD error = ok ? 0 : ::GetLastError();
        auto* op = reinterpret_cast<IoOp*>(overlapped);
        op->done(error, bytes);
        delete op;
    }
}

// Wakes about every 100 ms, so a time-out can fire that much late. Stop wakes it early through
// m_wake.
void ServiceImpl::WatchLoop() {
    std::unique_lock<std::mutex> lock(m_lock);
    while (!m_stopping) {
        m_wake.wait_for(lock, std::chrono::milliseconds(100));
        std::vector<std::shared_ptr<ConnectionImpl>> live;
        for (auto it = m_connections.begin(); it != m_connections.end();) {
            if (auto c = it->lock()) {
                live.push_back(std::move(c));
                ++it;
            } else {
                it = m_connections.erase(it);
            }
        }
        // Connections are checked and released without the service lock: releasing the last
        // reference destroys the connection and the handlers it holds, and that code may need the
        // lock.
        lock.unlock();
        int64_t now = NowMs();
        for (auto& c : live)
            c->CheckDeadline(now);
        live.clear();
        lock.lock();
    }
}

std::shared_ptr<Connection> ServiceImpl::Connect(const ConnectOptions& options,
                                                 NetService::ConnectHandler handler) {
    auto c = std::make_shared<ConnectionImpl>(shared_from_this(), options);
    {
        // Listed before Start, so that the watch covers the connect from its beginning.
        std::lock_guard<std::mutex> lock(m_lock);
        m_connections.push_back(c);
    }
    c->Start(std::move(handler));
    // Covers a Stop that took its list of connections before this one was added; nobody else would
    // abort it then.
    if (m_stopping)
        c->Abort(NetError::kCancelled);
    return c;
}

// The pending accept keeps ListenerImpl alive, so its own destructor could not serve to close it.
// This outer object is what the caller drops, and its destructor breaks that hold.
class ListenerHandle : public Listener {
  public:
    explicit ListenerHandle(std::shared_ptr<ListenerImpl> impl) : m_impl(std::move(impl)) {}
    ~ListenerHandle() override { m_impl->Close(); }
    uint16_t Port() const override { return m_impl->Port(); }
    void Close() override { m_impl->Close(); }

  private:
    std::shared_ptr<ListenerImpl> m_impl;
};

std::shared_ptr<Listener> ServiceImpl::Listen(const ListenOptions& options, Listener::AcceptHandler handler) {
    auto l = std::make_shared<ListenerImpl>(shared_from_this(), std::move(handler));
    if (m_stopping || !l->Open(options)) {
        l->Close();
        return nullptr;
    }
    std::lock_guard<std::mutex> lock(m_lock);
    m_listeners.remove_if([](const std::weak_ptr<ListenerImpl>& w) { return w.expired(); });
    m_listeners.push_back(l);
    return std::make_shared<ListenerHandle>(std::move(l));
}

// The connection gets default options; the owner adjusts the I/O time-out with SetIoTimeout.
std::shared_ptr<ConnectionImpl> ServiceImpl::Adopt(SOCKET s) {
    if (!Associate(s))
        return nullptr;
    auto c = std::make_shared<ConnectionImpl>(shared_from_this(), ConnectOptions{});
    c->Accepted(s);
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_stopping) {
        c->Abort(NetError::kCancelled);
        return nullptr;
    }
    m_connections.push_back(c);
    return c;
}

// Must not run on a completion thread or the watch thread, since it joins them. The first call
// does the work; a later one returns at once, even while the first is still joining.
void ServiceImpl::Stop() {
    std::vector<std::shared_ptr<ConnectionImpl>> live;
    std::vector<std::shared_ptr<ListenerImpl>> listeners;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_stopped)
            return;
        m_stopped = true;
        m_stopping = true;
        for (auto& w : m_connections) {
            if (auto c = w.lock())
                live.push_back(std::move(c));
        }
        for (auto& w : m_listeners) {
            if (auto l = w.lock())
                listeners.push_back(std::move(l));
        }
    }
    // Done after the lock is released, because closing and dropping these objects can run code
    // that needs it.
    for (auto& l : listeners)
        l->Close();
    listeners.clear();
    m_wake.notify_all();
    for (auto& c : live)
        c->Abort(NetError::kCancelled);
    live.clear();
    if (m_watch.joinable())
        m_watch.join();
    // Let the aborted operations' handlers run, then end the threads.
    for (size_t i = 0; i < m_threads.size(); ++i)
        ::PostQueuedCompletionStatus(m_port, 0, 0, nullptr);
    for (auto& t : m_threads) {
        if (t.joinable())
            t.join();
    }
    m_threads.clear();
    m_threadsGone = true;
}

// Connections hold the core, so the core's destructor cannot be what ends the threads. Dropping
// this handle does it instead, whoever still has a connection.
class ServiceHandle : public NetService {
  public:
    explicit ServiceHandle(std::shared_ptr<ServiceImpl> core) : m_core(std::move(core)) {}
    ~ServiceHandle() override { m_core->Stop(); }
    std::shared_ptr<Connection> Connect(const ConnectOptions& options, ConnectHandler handler) override {
        return m_core->Connect(options, std::move(handler));
    }
    std::shared_ptr<Listener> Listen(const ListenOptions& options, Listener::AcceptHandler handler) override {
        return m_core->Listen(options, std::move(handler));
    }
    void Stop() override { m_core->Stop(); }

  private:
    std::shared_ptr<ServiceImpl> m_core;
};

struct ResolveJob {
    std::shared_ptr<ConnectionImpl> connection;
    std::wstring host;
    std::wstring port;
    HMODULE pin = nullptr; // the module holding this code, loaded until the callback has returned
};

void ConnectionImpl::Start(NetService::ConnectHandler handler) {
    m_connectDone = std::move(handler);
    Arm(m_options.connectTimeoutMs);
    // With a proxy, the proxy's name is looked up and connected to; the target's name is used only
    // for the tunnel request and TLS.
    const std::string& host = m_options.proxy ? m_options.proxy->host : m_options.host;
    uint16_t port = m_options.proxy ? m_options.proxy->port : m_options.port;
    // The host is widened byte by byte, so it has to be ASCII already.
    auto* job =
        new ResolveJob{shared_from_this(), std::wstring(host.begin(), host.end()), std::to_wstring(port)};
    // Names are resolved on a pool thread; an abort meanwhile only drops the answer. The waiter is
    // answered from inside the callback, which then still runs our code (releasing the job, maybe
    // the last connection and the service): the module stays loaded until it has returned, or a
    // DLL freed right after its last transfer would be unloaded under it.
    ::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCWSTR>(&NowMs),
                         &job->pin);
    // Declared stdcall: the pool calls it so on x86.
    auto work = [](PTP_CALLBACK_INSTANCE instance, void* context) WINAPI {
        std::unique_ptr<ResolveJob> j(static_cast<ResolveJob*>(context));
        if (j->pin)
            ::FreeLibraryWhenCallbackReturns(instance, j->pin);
        ADDRINFOW hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_protocol = IPPROTO_TCP;
        ADDRINFOW* list = nullptr;
        // Blocks and cannot be interrupted. If the deadline passes meanwhile, the waiter hears of
        // it only when the lookup returns and Resolved sees the abort.
        int status = ::GetAddrInfoW(j->host.c_str(), j->port.c_str(), &hints, &list);
        j->connection->Resolved(list, status);
        if (list)
            ::FreeAddrInfoW(list);
    };
    // When the pool refuses, the connect handler runs right here, before Connect has returned to
    // its caller.
    if (!::TrySubmitThreadpoolCallback(work, job, nullptr)) {
        if (job->pin)
            ::FreeLibrary(job->pin);
        delete job;
        Finish(NetError::kResolve);
    }
}

void ConnectionImpl::Resolved(ADDRINFOW* list, int status) {
    if (NetError why = AbortReason(); why != NetError::kNone)
        return Finish(why);
    if (status != 0 || !list)
        return Finish(NetError::kResolve);
    for (ADDRINFOW* a = list; a; a = a->ai_next) {
        if ((a->ai_family == AF_INET || a->ai_family == AF_INET6) &&
            a->ai_addrlen <= sizeof(sockaddr_storage)) {
            sockaddr_storage s{};
            // The addresses are copied because the callback frees `list` as soon as this returns.
            // If none is usable, TryNextAddress finds nothing to try and ends with kConnect.
            std::memcpy(&s, a->ai_addr, a->ai_addrlen);
            m_addresses.emplace_back(s, static_cast<int>(a->ai_addrlen));
        }
    }
    TryNextAddress();
}

// Tries the addresses in order, starting at m_nextAddress. For two addresses: the first fails,
// Connected raises the index to 1 and calls again, the second fails, the index is 2, the loop does
// not run and the result is kConnect. The deadline set in Start is not renewed here, so it covers
// the lookup and all attempts together.
void ConnectionImpl::TryNextAddress() {
    for (; m_nextAddress < m_addresses.size(); ++m_nextAddress) {
        CloseSocket();
        const auto& [address, length] = m_addresses[m_nextAddress];
        SOCKET s = ::WSASocketW(address.ss_family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_OVERLAPPED);
        if (s == INVALID_SOCKET)
            continue;
        sockaddr_storage any{};
        any.ss_family = address.ss_family;
        int anyLength = address.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
        LPFN_CONNECTEX connectEx = nullptr;
        GUID guid = WSAID_CONNECTEX;
        DWORD got = 0;
        BOOL noDelay = TRUE;
        // ConnectEx needs a bound socket, so it is bound to the wildcard address and port 0 first.
        if (::bind(s, reinterpret_cast<sockaddr*>(&any), anyLength) != 0 || !m_service->Associate(s) ||
            ::WSAIoctl(s, SIO_GET_EXTENSION_FUNCTION_POINTER, &guid, sizeof guid, &connectEx,
                       sizeof connectEx, &got, nullptr, nullptr) != 0) {
            ::closesocket(s);
            continue;
        }
        ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&noDelay), sizeof noDelay);
        auto* op = new IoOp;
        auto self = shared_from_this();
        op->done = [self](DWORD error, DWORD) { self->Connected(error); };
        std::unique_lock<std::mutex> lock(m_lock);
        // If Abort has already run, its CloseSocket is over and would never see this socket, so it
        // must not be stored.
        if (m_aborted) {
            lock.unlock();
            ::closesocket(s);
            delete op;
            return Finish(AbortReason());
        }
        m_socket = s;
        if (!connectEx(s, reinterpret_cast<const sockaddr*>(&address), length, nullptr, 0, nullptr,
                       &op->overlapped) &&
            ::WSAGetLastError() != ERROR_IO_PENDING) {
            lock.unlock();
            // The port delivers nothing for a call that failed at once, so the operation is freed
            // here. The socket stays in m_socket, and the next round or Abort closes it.
            delete op;
            continue;
        }
        return;
    }
    Finish(NetError::kConnect);
}

void ConnectionImpl::Connected(DWORD error) {
    if (NetError why = AbortReason(); why != NetError::kNone)
        return Finish(why);
    if (error != 0) {
        ++m_nextAddress;
        return TryNextAddress();
    }
    {
        // ConnectEx leaves the socket without its connected state until this option is set;
        // shutdown and getpeername depend on it. An abort may have taken the socket in the
        // meantime, hence the check.
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_socket != INVALID_SOCKET)
            ::setsockopt(m_socket, SOL_SOCKET, SO_UPDATE_CONNECT_CONTEXT, nullptr, 0);
    }
    if (m_options.proxy)
        return OpenTunnel();
    if (m_options.tls)
        return StartTls();
    Finish(NetError::kNone);
}

void ConnectionImpl::OpenTunnel() {
    if (!m_options.tls)
        return Finish(NetError::kNone); // plain http goes to the proxy itself, request by request
    Url target;
    target.host = m_options.host;
    target.secure = true;
    target.port = m_options.port;
    // An IPv6 literal needs brackets to keep its colons apart from the port's: ::1 with port 443
    // becomes [::1]:443.
    std::string authority = target.IsIpv6Literal() ? "[" + target.host + "]" : target.host;
    authority += ":" + std::to_string(m_options.port);
    m_tunnel = std::make_unique<ResponseParser>(true);
    auto self = shared_from_this();
    RawWrite(std::make_shared<std::string>(WriteConnect(authority)), 0, [self](NetError e) {
        if (e != NetError::kNone)
            return self->Finish(e == NetError::kClosed ? NetError::kProxy : e);
        self->RawRead([self](NetError re, std::span<const uint8_t> data) { self->TunnelAnswer(re, data); });
    });
}

// Each read passes just its new bytes to the parser until the head is complete. Status 200 gives
// 200 / 100 = 2 and goes on to TLS; 407 gives 4 and ends with kProxy.
void ConnectionImpl::TunnelAnswer(NetError error, std::span<const uint8_t> data) {
    if (error != NetError::kNone)
        return Finish(error == NetError::kClosed ? NetError::kProxy : error);
    auto step = m_tunnel->Next(data);
    if (step.event == ResponseParser::Event::kNeedMore) {
        auto self = shared_from_this();
        return RawRead([self](NetError re, std::span<const uint8_t> more) { self->TunnelAnswer(re, more); });
    }
    // The proxy speaks no further before the handshake; anything else is no tunnel.
    if (step.event != ResponseParser::Event::kHead || m_tunnel->Head().status / 100 != 2 ||
        step.consumed != data.size())
        return Finish(NetError::kProxy);
    StartTls();
}

void ConnectionImpl::StartTls() {
    // TLS is set up for the target host, also behind a proxy, since the tunnel ends there.
    m_tls = std::make_unique<TlsClient>(m_service->Credentials(), m_options.host);
    HandshakeStep();
}

// One round of the handshake: process what has arrived, send what came out, then either finish or
// read more and come back. A peer that closes in between counts as kTls, because the connection
// never became usable.
void ConnectionImpl::HandshakeStep() {
    std::string out;
    TlsClient::Step step;
    {
        std::lock_guard<std::mutex> lock(m_tlsLock);
        step = m_tls->Handshake(m_tlsIn, out);
    }
    if (step == TlsClient::Step::kError)
        return Finish(NetError::kTls);
    auto self = shared_from_this();
    auto next = [self, step](NetError e) {
        if (e != NetError::kNone)
            return self->Finish(e == NetError::kClosed ? NetError::kTls : e);
        // Checked only after the write, since the last step may still have produced bytes that the
        // peer needs.
        if (step == TlsClient::Step::kDone) {
            // The certificate is checked before the waiter is told of success, so no request is
            // sent to a peer that fails it.
            NetError verified = self->m_tls->VerifyPeer();
            if (verified != NetError::kNone)
                return self->Finish(verified);
            self->m_tlsReady = true;
            return self->Finish(NetError::kNone);
        }
        self->RawRead([self](NetError re, std::span<const uint8_t> data) {
            if (re != NetError::kNone)
                return self->Finish(re == NetError::kClosed ? NetError::kTls : re);
            {
                std::lock_guard<std::mutex> lock(self->m_tlsLock);
                self->m_tlsIn.insert(self->m_tlsIn.end(), data.begin(), data.end());
            }
            self->HandshakeStep();
        });
    };
    if (out.empty())
        return next(NetError::kNone);
    RawWrite(std::make_shared<std::string>(std::move(out)), 0, next);
}

// Every way through the connect chain ends here. The handler is moved out first, so it runs once
// at most, and it is called without the lock, so it may start reading or writing straight away.
void ConnectionImpl::Finish(NetError error) {
    m_deadline = 0;
    auto handler = std::move(m_connectDone);
    m_connectDone = nullptr;
    if (error != NetError::kNone) {
        Abort(error);
        // Abort keeps the first reason, so it is read back: after the watch has aborted with
        // kTimedOut, a later kConnect still reaches the waiter as kTimedOut.
        error = AbortReason();
    } else {
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_aborted)
            error = m_abortWhy;
        else
            m_connected = true;
    }
    if (handler)
        handler(error, error == NetError::kNone ? shared_from_this() : nullptr);
}

// Calls no handler itself. Closing the socket makes pending operations complete, and their
// handlers then report `why`; a later Read or Write reports it too.
void ConnectionImpl::Abort(NetError why) {
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_aborted)
            return;
        m_aborted = true;
        m_abortWhy = why;
    }
    CloseSocket();
}

// Bytes land in m_buffer, and the span given to the handler points into it, so it holds only until
// the next raw read. Zero bytes mean the peer has finished sending; that is reported as kClosed
// without an abort, so writing is still possible.
void ConnectionImpl::RawRead(ReadHandler handler) {
    auto* op = new IoOp;
    auto self = shared_from_this();
    op->done = [self, handler](DWORD error, DWORD bytes) {
        self->m_deadline = 0;
        if (NetError why = self->AbortReason(); why != NetError::kNone)
            return handler(why, {});
        if (error != 0) {
            self->Abort(NetError::kReset);
            return handler(NetError::kReset, {});
        }
        if (bytes == 0)
            return handler(NetError::kClosed, {});
        handler(NetError::kNone, std::span<const uint8_t>(self->m_buffer.data(), bytes));
    };
    std::unique_lock<std::mutex> lock(m_lock);
    if (m_aborted || m_socket == INVALID_SOCKET) {
        NetError why = m_aborted ? m_abortWhy : NetError::kReset;
        lock.unlock();
        delete op;
        m_service->PostOrRun([handler, why] { handler(why, {}); });
        return;
    }
    WSABUF buffer{static_cast<ULONG>(m_buffer.size()), reinterpret_cast<char*>(m_buffer.data())};
    DWORD flags = 0;
    // While connecting, each read gets a full connectTimeoutMs of its own; afterwards it gets
    // ioTimeoutMs.
    Arm(m_connectDone ? 0 : m_options.ioTimeoutMs);
    if (m_connectDone && m_deadline == 0)
        Arm(m_options.connectTimeoutMs);
    // A receive that succeeds at once still completes through the port, so only a real failure
    // frees `op` here. The failure goes to the handler by way of the port while the service runs,
    // not from within this call.
    if (::WSARecv(m_socket, &buffer, 1, nullptr, &flags, &op->overlapped, nullptr) != 0 &&
        ::WSAGetLastError() != WSA_IO_PENDING) {
        lock.unlock();
        delete op;
        Abort(NetError::kReset);
        m_service->PostOrRun([handler] { handler(NetError::kReset, {}); });
    }
}

// Sends `bytes` from offset `from` and repeats until all are gone: of 10000 bytes with 4000 sent,
// the next call starts at 4000 with 6000 left. `bytes` must not be empty, because a completion of
// 0 bytes counts as a broken connection. Success means the system took the bytes, not that the
// peer has them.
void ConnectionImpl::RawWrite(std::shared_ptr<std::string> bytes, size_t from, WriteHandler handler) {
    auto* op = new IoOp;
    auto self = shared_from_this();
    op->done = [self, bytes, from, handler](DWORD error, DWORD sent) {
        if (NetError why = self->AbortReason(); why != NetError::kNone)
            return handler(why);
        if (error != 0 || sent == 0) {
            self->Abort(NetError::kReset);
            return handler(NetError::kReset);
        }
        if (from + sent < bytes->size())
            return self->RawWrite(bytes, from + sent, handler);
        handler(NetError::kNone);
    };
    std::unique_lock<std::mutex> lock(m_lock);
    if (m_aborted || m_socket == INVALID_SOCKET) {
        NetError why = m_aborted ? m_abortWhy : NetError::kReset;
        lock.unlock();
        delete op;
        m_service->PostOrRun([handler, why] { handler(why); });
        return;
    }
    WSABUF buffer{static_cast<ULONG>(bytes->size() - from), bytes->data() + from};
    if (!m_connectDone)
        Arm(m_options.ioTimeoutMs);
    if (::WSASend(m_socket, &buffer, 1, nullptr, 0, &op->overlapped, nullptr) != 0 &&
        ::WSAGetLastError() != WSA_IO_PENDING) {
        lock.unlock();
        delete op;
        Abort(NetError::kReset);
        m_service->PostOrRun([handler] { handler(NetError::kReset); });
    }
}

void ConnectionImpl::Read(ReadHandler handler) {
    if (!m_tlsReady)
        return RawRead(std::move(handler));
    TlsRead(std::move(handler));
}

// Hands out data that is already decrypted at once, so the handler can run before Read returns.
// Otherwise it receives more records and tries again; one receive may hold only part of a record.
void ConnectionImpl::TlsRead(ReadHandler handler) {
    TlsClient::Read result;
    {
        std::lock_guard<std::mutex> lock(m_tlsLock);
        m_delivered.clear();
        result = m_tls->Decrypt(m_tlsIn, m_plain);
        // The handler's span points to m_delivered, so it stays valid until the next Read. The
        // swap lets the two vectors reuse each other's memory.
        if (!m_plain.empty())
            m_delivered.swap(m_plain);
    }
    // Data decrypted ahead of a close or an error is delivered first; `result` matters only when
    // there is none. The handler is called outside m_tlsLock, since it may call Read or Write,
    // which take that lock.
    if (!m_delivered.empty())
        return handler(NetError::kNone, m_delivered);
    if (result == TlsClient::Read::kError) {
        Abort(NetError::kTls);
        return handler(NetError::kTls, {});
    }
    if (result == TlsClient::Read::kClosed)
        return handler(NetError::kClosed, {});
    auto self = shared_from_this();
    RawRead([self, handler](NetError error, std::span<const uint8_t> data) {
        if (error != NetError::kNone)
            return handler(error, {});
        {
            std::lock_guard<std::mutex> lock(self->m_tlsLock);
            self->m_tlsIn.insert(self->m_tlsIn.end(), data.begin(), data.end());
        }
        self->TlsRead(handler);
    });
}

// Over TLS the whole text is encrypted before sending, so `records` holds a second copy until the
// write ends. Records must leave in the order they were encrypted, so the next Write has to wait
// for this one's handler.
void ConnectionImpl::Write(std::string bytes, WriteHandler handler) {
    if (!m_tlsReady)
        return RawWrite(std::make_shared<std::string>(std::move(bytes)), 0, std::move(handler));
    auto records = std::make_shared<std::string>();
    bool ok;
    {
        std::lock_guard<std::mutex> lock(m_tlsLock);
        ok = m_tls->Encrypt({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()}, *records);
    }
    if (!ok) {
        Abort(NetError::kTls);
        m_service->PostOrRun([handler] { handler(NetError::kTls); });
        return;
    }
    RawWrite(records, 0, std::move(handler));
}

} // namespace

// The texts are literals that the caller must not free. A new NetError value needs its own case,
// or it reads as "?".
const char* Describe(NetError error) {
    switch (error) {
    case NetError::kNone:
        return "no error";
    case NetError::kClosed:
        return "closed by the peer";
    case NetError::kCancelled:
        return "cancelled";
    case NetError::kTimedOut:
        return "timed out";
    case NetError::kResolve:
        return "name not resolved";
    case NetError::kConnect:
        return "could not connect";
    case NetError::kReset:
        return "connection broken";
    case NetError::kTls:
        return "TLS failure";
    case NetError::kCertificate:
        return "certificate not trusted for this host";
    case NetError::kProxy:
        return "proxy refused the tunnel";
    case NetError::kProtocol:
        return "malformed answer";
    }
    return "?";
}

// Returns null when Winsock or the port cannot be opened. The threads run until the returned
// handle is stopped or dropped.
std::shared_ptr<NetService> NetService::Start(unsigned threads) {
    auto core = std::make_shared<ServiceImpl>();
    if (!core->Open(threads)) {
        core->Stop();
        return nullptr;
    }
    return std::make_shared<ServiceHandle>(std::move(core));
}

} // namespace net
