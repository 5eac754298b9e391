// The FTP session's waits: each operation of the core hands its result to the waiting thread
// through a shared state (its handler may run after the session is gone).
#include "components/net/include/ftp_session.h"

#include <utility>

namespace net {

// One slot for the result of one operation, so operations must not overlap. Handlers hold it by
// shared_ptr, and lock guards its fields.
struct FtpSession::State {
    std::mutex lock;
    std::condition_variable done;
    bool ready = false;
    bool aborted = false;
    NetError error = NetError::kNone;
    std::string data;
    std::shared_ptr<Connection> connected;
    // Weak references, so this list does not keep a finished connection alive.
    std::vector<std::weak_ptr<Connection>> live; // what Abort ends
};

FtpSession::FtpSession(std::shared_ptr<NetService> service)
    : service_(std::move(service)), state_(std::make_shared<State>()) {}

FtpSession::~FtpSession() {
    Abort();
}

void FtpSession::Abort() {
    // Connections are collected under the lock but ended after it is released: a handler run from
    // within their Abort would need the same mutex and deadlock.
    std::vector<std::shared_ptr<Connection>> live;
    {
        std::lock_guard hold(state_->lock);
        state_->aborted = true;
        for (auto& w : state_->live) {
            if (auto c = w.lock())
                live.push_back(std::move(c));
        }
        state_->live.clear();
    }
    for (auto& c : live)
        c->Abort(NetError::kCancelled);
}

NetError FtpSession::Wait() {
    std::unique_lock hold(state_->lock);
    // The predicate tests ready alone, so Abort does not wake this wait itself; the ended
    // connection's handler has to report. A result that arrives before the wait starts is not
    // lost, because ready is already set.
    state_->done.wait(hold, [&] { return state_->ready; });
    // Clearing the flag arms the slot for the next operation. As aborted is not reset, each later
    // wait ends in kCancelled whatever the handler reported.
    state_->ready = false;
    if (state_->aborted)
        return NetError::kCancelled;
    return state_->error;
}

NetError FtpSession::Connect(const ConnectOptions& options, std::shared_ptr<Connection>& out) {
    if (!service_)
        return NetError::kConnect;
    {
        std::lock_guard hold(state_->lock);
        if (state_->aborted)
            return NetError::kCancelled;
    }
    auto state = state_;
    // The mutex is not held across this call, so a handler that runs at once can still take it.
    auto connection = service_->Connect(options, [state](NetError error, std::shared_ptr<Connection> c) {
        std::lock_guard hold(state->lock);
        state->error = error;
        state->connected = std::move(c);
        state->ready = true;
        state->done.notify_all();
    });
    bool aborted;
    {
        std::lock_guard hold(state_->lock);
        // Abort may have run between the first check and this registration, and would then have
        // missed the new connection. Reading aborted in the same locked block as the push closes
        // that gap.
        aborted = state_->aborted;
        if (connection)
            state_->live.push_back(connection);
    }
    if (aborted && connection)
        connection->Abort(NetError::kCancelled);
    NetError error = Wait();
    std::lock_guard hold(state_->lock);
    // Moved out on failure too, so that no stale connection stays in the slot for a later call.
    out = std::move(state_->connected);
    if (error == NetError::kNone && !out)
        error = NetError::kConnect;
    return error;
}

NetError FtpSession::Read(const std::shared_ptr<Connection>& connection, std::string& piece) {
    if (!connection)
        return NetError::kCancelled;
    auto state = state_;
    connection->Read([state](NetError error, std::span<const uint8_t> data) {
        std::lock_guard hold(state->lock);
        state->error = error;
        // The bytes are copied because the waiting thread reads them after this handler has
        // returned.
        state->data.assign(reinterpret_cast<const char*>(data.data()), data.size());
        state->ready = true;
        state->done.notify_all();
    });
    NetError error = Wait();
    std::lock_guard hold(state_->lock);
    piece.swap(state_->data);
    state_->data.clear();
    return error;
}

NetError FtpSession::Write(const std::shared_ptr<Connection>& connection, std::string bytes) {
    if (!connection)
        return NetError::kCancelled;
    auto state = state_;
    connection->Write(std::move(bytes), [state](NetError error) {
        std::lock_guard hold(state->lock);
        state->error = error;
        state->ready = true;
        state->done.notify_all();
    });
    return Wait();
}

NetError FtpSession::Open(const FtpOptions& options, FtpReply& greeting) {
    options_ = options;
    ConnectOptions c;
    c.host = options.host;
    c.port = options.port;
    c.connectTimeoutMs = options.connectTimeoutMs;
    c.ioTimeoutMs = options.ioTimeoutMs;
    if (NetError e = Connect(c, control_); e != NetError::kNone)
        return e;
    for (;;) {
        if (NetError e = Reply(greeting); e != NetError::kNone)
            return e;
        // Code 120 announces a delay before the service is ready, so the real greeting is still to
        // come. Other codes, refusals included, return kNone, and the caller must look at
        // greeting.code.
        if (greeting.code != 120)
            return NetError::kNone;
    }
}

NetError FtpSession::Reply(FtpReply& reply) {
    for (;;) {
        // Queued replies are taken before reading, since one piece may carry several and a read
        // could then wait for bytes that do not come. Part of a reply stays in reader_ until the
        // next piece.
        if (auto next = reader_.Next()) {
            reply = std::move(*next);
            return NetError::kNone;
        }
        std::string piece;
        NetError e = Read(control_, piece);
        if (e == NetError::kClosed)
            return NetError::kReset; // the control connection may not end inside a reply
        if (e != NetError::kNone)
            return e;
        if (!reader_.Feed({reinterpret_cast<const uint8_t*>(piece.data()), piece.size()}))
            return NetError::kProtocol;
    }
}

NetError FtpSession::Command(const std::string& line, FtpReply& reply) {
    // A line break inside the line would reach the server as a second command. The explicit length
    // 3 is needed to include the zero byte in the set.
    if (line.find_first_of(std::string("\r\n\0", 3)) != std::string::npos)
        return NetError::kProtocol;
    if (NetError e = Write(control_, line + "\r\n"); e != NetError::kNone)
        return e == NetError::kClosed ? NetError::kReset : e;
    return Reply(reply);
}

NetError FtpSession::OpenData(FtpReply& reply) {
    CloseData();
    // A colon marks a literal IPv6 address. Host names and IPv4 addresses go through PASV, whose
    // reply can carry only an IPv4 address.
    const bool v6 = options_.host.find(':') != std::string::npos;
    if (NetError e = Command(v6 ? "EPSV" : "PASV", reply); e != NetError::kNone)
        return e;
    if (reply.code != (v6 ? 229 : 227))
        return NetError::kNone; // refused: the caller reads the reply
    auto port = v6 ? ParseExtendedPassive(reply.text) : ParsePassivePort(reply.text);
    if (!port)
        return NetError::kProtocol;
    ConnectOptions c;
    // The data connection goes to the control connection's host; the address inside a PASV reply
    // is ignored.
    c.host = options_.host;
    c.port = *port;
    c.connectTimeoutMs = options_.connectTimeoutMs;
    c.ioTimeoutMs = options_.ioTimeoutMs;
    return Connect(c, data_);
}

NetError FtpSession::ReadData(std::string& piece, bool& end) {
    end = false;
    NetError e = Read(data_, piece);
    // On the data connection a close is the normal end of the transfer, so it becomes kNone with
    // end set. The piece may still hold bytes then, and a further call returns kCancelled because
    // data_ is empty.
    if (e == NetError::kClosed) {
        end = true;
        CloseData();
        return NetError::kNone;
    }
    return e;
}

// Harmless when no data connection is open, which lets OpenData call it first to drop a leftover
// one.
void FtpSession::CloseData() {
    if (data_)
        data_->Abort(NetError::kCancelled);
    data_.reset();
}

} // namespace net
