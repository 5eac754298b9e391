// Connections of the network core: TCP streams, optionally TLS (Schannel) and optionally through
// an HTTP proxy tunnel, and listening sockets that accept them, all served by one NetService (an
// I/O completion port with a few threads; no thread waits on any one connection). HTTP uses them,
// and so do peer protocols.
//
// Ownership and threading:
// - NetService is shared (std::shared_ptr); each Connection keeps its service alive. Stop() ends
//   every connection (their handlers see kCancelled) and joins the threads; call it before the
//   DLL unloads, never from a handler.
// - A Connection is shared too; a pending operation keeps it alive until its handler has run.
// - Handlers run on a service thread, never under a lock of the core; they may start the next
//   operation on the same connection. One Read and one Write may be pending at a time.
// - Abort() may be called from any thread at any time; pending and later operations finish with
//   the given error within milliseconds (the socket is closed at once), whatever the peer does.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "components/net/include/proxy_rules.h"

namespace net {

enum class NetError {
    kNone,
    kClosed,      // the peer ended the stream cleanly (TCP FIN, or TLS close_notify)
    kCancelled,   // Abort() or the service stopped
    kTimedOut,    // no progress within the operation's time limit
    kResolve,     // the name has no address
    kConnect,     // every address refused or was unreachable
    kReset,       // the connection broke
    kTls,         // handshake or record failure
    kCertificate, // untrusted chain, expired, or not issued for this host
    kProxy,       // the proxy refused the tunnel
    kProtocol,    // an answer that breaks HTTP (see ParseError)
};
const char* Describe(NetError error);

struct ConnectOptions {
    std::string host; // a name or an address literal (IPv6 without brackets)
    uint16_t port = 0;
    bool tls = false;                   // name checked against the certificate, sent as SNI
    std::optional<ProxyEndpoint> proxy; // opens a CONNECT tunnel through it first
    uint32_t connectTimeoutMs = 30000;  // resolve, connect, tunnel and handshake together
    uint32_t ioTimeoutMs = 60000;       // each read or write
};

class Connection {
  public:
    // data: what arrived, valid until the next Read or until the handler returns, whichever
    // comes later. kClosed with empty data: the clean end of the stream.
    using ReadHandler = std::function<void(NetError, std::span<const uint8_t> data)>;
    using WriteHandler = std::function<void(NetError)>;

    virtual ~Connection() = default;
    virtual void Read(ReadHandler handler) = 0;
    virtual void Write(std::string bytes, WriteHandler handler) = 0;
    virtual void Abort(NetError why = NetError::kCancelled) = 0;
    virtual bool Usable() const = 0; // connected, not aborted, no error seen
    virtual void SetIoTimeout(uint32_t ms) = 0;
};

struct Endpoint {
    std::string address; // numeric (IPv6 without brackets)
    uint16_t port = 0;
};

struct ListenOptions {
    std::string address = "0.0.0.0"; // a numeric IPv4 or IPv6 address to bind
    uint16_t port = 0;               // 0: a free port
    int backlog = 64;
};

// A listening TCP socket: every accepted connection goes to the handler, on a service thread.
// Close() stops accepting; a connection accepted while Close() runs may still reach the handler.
// The service's Stop() closes its listeners too.
class Listener {
  public:
    using AcceptHandler = std::function<void(std::shared_ptr<Connection>, const Endpoint& remote)>;
    virtual ~Listener() = default;
    virtual uint16_t Port() const = 0;
    virtual void Close() = 0;
};

class NetService {
  public:
    using ConnectHandler = std::function<void(NetError, std::shared_ptr<Connection>)>;

    // threads: completion threads (two serve hundreds of connections).
    static std::shared_ptr<NetService> Start(unsigned threads = 2);
    virtual ~NetService() = default;

    // Resolves (on a pool thread), connects to each address in turn (IPv6 and IPv4), opens the
    // tunnel and the TLS session. The returned connection may be aborted at any stage; the
    // handler runs exactly once, with the same connection on success.
    virtual std::shared_ptr<Connection> Connect(const ConnectOptions& options, ConnectHandler handler) = 0;
    // Null when the address cannot be bound. Accepted connections have the default time limits.
    virtual std::shared_ptr<Listener> Listen(const ListenOptions& options,
                                             Listener::AcceptHandler handler) = 0;
    virtual void Stop() = 0;
};

} // namespace net
