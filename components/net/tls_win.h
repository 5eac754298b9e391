// One TLS client session over Schannel (SSPI), independent of the transport: bytes from the
// peer go in, bytes for the peer come out. The chain is checked by the system (CertGetCertificate-
// Chain with the SSL policy and the host name), never by Schannel's defaults, so the same rule
// holds on every Windows version. Used by one connection; Encrypt and Decrypt may run on
// different threads but each under the connection's TLS lock.
#pragma once

#include <windows.h>
#define SECURITY_WIN32
#include <security.h>
#include <schannel.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "components/net/include/connection.h"

namespace net {

// Schannel credentials shared by a service's connections (so sessions may be resumed).
class TlsCredentials {
  public:
    TlsCredentials();
    ~TlsCredentials();
    TlsCredentials(const TlsCredentials&) = delete;
    TlsCredentials& operator=(const TlsCredentials&) = delete;
    CredHandle* Get() { return m_ok ? &m_cred : nullptr; }

  private:
    CredHandle m_cred{};
    bool m_ok = false;
};

class TlsClient {
  public:
    enum class Step { kContinue, kDone, kError };
    enum class Read { kData, kNeedMore, kClosed, kError };

    TlsClient(TlsCredentials& credentials, const std::string& host);
    ~TlsClient();
    TlsClient(const TlsClient&) = delete;
    TlsClient& operator=(const TlsClient&) = delete;

    // Handshake: call first with empty input; send `out`; feed what arrives. Input used is
    // removed from `in` (what is left belongs to the records after the handshake).
    Step Handshake(std::vector<uint8_t>& in, std::string& out);
    NetError VerifyPeer(); // after kDone: kNone, or kCertificate
    bool Encrypt(std::span<const uint8_t> plain, std::string& out);
    // Decrypts every complete record of `in` into `plain`; kData when plain grew.
    Read Decrypt(std::vector<uint8_t>& in, std::vector<uint8_t>& plain);

  private:
    TlsCredentials& m_credentials;
    std::wstring m_host;
    CtxtHandle m_ctx{};
    bool m_hasCtx = false;
    SecPkgContext_StreamSizes m_sizes{};
    bool m_closed = false;
};

} // namespace net
