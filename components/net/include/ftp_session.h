// An FTP session for a worker thread: the control connection and one passive data connection at a
// time, both connections of the network core. Each call waits for its answer, but no socket call
// blocks the thread: Abort() from any other thread ends both connections at once and the waiting
// call returns kCancelled, whatever the server does (a server that accepts and never answers
// included). Data goes only to the host of the control connection, whatever address a PASV
// answer names.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "components/net/include/connection.h"
#include "components/net/include/ftp_reply.h"

namespace net {

struct FtpOptions {
    std::string host; // a name or an address literal (IPv6 without brackets)
    uint16_t port = 21;
    uint32_t connectTimeoutMs = 30000;
    uint32_t ioTimeoutMs = 60000; // each read or write; also the wait for a reply
};

class FtpSession {
  public:
    explicit FtpSession(std::shared_ptr<NetService> service);
    ~FtpSession();
    FtpSession(const FtpSession&) = delete;
    FtpSession& operator=(const FtpSession&) = delete;

    // Connects and reads the greeting (a 120 "wait" is waited out).
    NetError Open(const FtpOptions& options, FtpReply& greeting);
    // Sends one command line (refused with kProtocol when it holds CR, LF or NUL) and reads its
    // reply. Preliminary (1xx) replies are returned as they come; Reply() reads the next one.
    NetError Command(const std::string& line, FtpReply& reply);
    NetError Reply(FtpReply& reply);
    // EPSV (IPv6) or PASV, then the data connection; reply holds a refusal when not positive.
    NetError OpenData(FtpReply& reply);
    // The next piece of the data connection; end at its clean close (the connection is then gone).
    NetError ReadData(std::string& piece, bool& end);
    void CloseData();
    void Abort(); // any thread; also every later call fails with kCancelled

  private:
    struct State;
    NetError Connect(const ConnectOptions& options, std::shared_ptr<Connection>& out);
    NetError Read(const std::shared_ptr<Connection>& connection, std::string& piece);
    NetError Write(const std::shared_ptr<Connection>& connection, std::string bytes);
    NetError Wait();

    std::shared_ptr<NetService> service_;
    std::shared_ptr<State> state_;
    FtpOptions options_;
    std::shared_ptr<Connection> control_;
    std::shared_ptr<Connection> data_;
    FtpReplyReader reader_;
};

} // namespace net
