/*
 * Runs the client side of TLS through Schannel on byte buffers, without touching a socket.
 * TlsCredentials supplies the credential handle; TlsClient::Handshake then consumes received bytes
 * and produces tokens to send until it reports kDone. Schannel is told not to judge the
 * certificate, so VerifyPeer has to succeed before application data is exchanged. Encrypt and
 * Decrypt work on the context the handshake built, and Encrypt also needs the stream sizes stored
 * at its end. Input buffers keep bytes of unfinished records between calls.
 */
#include "components/net/tls_win.h"

#include <wincrypt.h>

#include <cstring>

namespace net {
namespace {

// ISC_REQ_ALLOCATE_MEMORY makes Schannel allocate each output token, which Handshake must release
// with FreeContextBuffer. ISC_REQ_MANUAL_CRED_VALIDATION leaves the certificate check to
// VerifyPeer.
constexpr DWORD kRequest = ISC_REQ_SEQUENCE_DETECT | ISC_REQ_REPLAY_DETECT | ISC_REQ_CONFIDENTIALITY |
                           ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_STREAM | ISC_REQ_MANUAL_CRED_VALIDATION |
                           ISC_REQ_EXTENDED_ERROR;

// Widens byte by byte, which is correct for ASCII names only.
std::wstring Widen(const std::string& ascii) {
    return std::wstring(ascii.begin(), ascii.end());
}

} // namespace

TlsCredentials::TlsCredentials() {
    SCHANNEL_CRED cred{};
    cred.dwVersion = SCHANNEL_CRED_VERSION;
    // The chain is checked by VerifyPeer; no client certificate is ever offered on its own.
    cred.dwFlags = SCH_CRED_MANUAL_CRED_VALIDATION | SCH_CRED_NO_DEFAULT_CREDS;
    TimeStamp expiry{};
    // A failure is remembered in m_ok rather than thrown, and the destructor frees the handle only
    // if it was acquired.
    m_ok = ::AcquireCredentialsHandleW(nullptr, const_cast<wchar_t*>(UNISP_NAME_W), SECPKG_CRED_OUTBOUND,
                                       nullptr, &cred, nullptr, nullptr, &m_cred, &expiry) == SEC_E_OK;
}

TlsCredentials::~TlsCredentials() {
    if (m_ok)
        ::FreeCredentialsHandle(&m_cred);
}

TlsClient::TlsClient(TlsCredentials& credentials, const std::string& host)
    : m_credentials(credentials), m_host(Widen(host)) {}

TlsClient::~TlsClient() {
    if (m_hasCtx)
        ::DeleteSecurityContext(&m_ctx);
}

// Call first with empty input to get the opening token, then again whenever more bytes have been
// appended to in. Used bytes are removed from in, and tokens are appended to out for the caller to
// send. kContinue means that more input is needed.
TlsClient::Step TlsClient::Handshake(std::vector<uint8_t>& in, std::string& out) {
    CredHandle* cred = m_credentials.Get();
    if (!cred)
        return Step::kError;
    for (;;) {
        SecBuffer inBuffers[2] = {{static_cast<unsigned long>(in.size()), SECBUFFER_TOKEN, in.data()},
                                  {0, SECBUFFER_EMPTY, nullptr}};
        SecBufferDesc inDesc{SECBUFFER_VERSION, 2, inBuffers};
        SecBuffer outBuffer{0, SECBUFFER_TOKEN, nullptr};
        SecBufferDesc outDesc{SECBUFFER_VERSION, 1, &outBuffer};
        unsigned long attributes = 0;
        // Once a context exists, a call without input has nothing to advance it, so it ends here.
        // The very first call passes, since it creates the context and takes no input.
        if (m_hasCtx && in.empty())
            return Step::kContinue;
        SECURITY_STATUS status = ::InitializeSecurityContextW(
            cred, m_hasCtx ? &m_ctx : nullptr, m_host.data(), kRequest, 0, 0, m_hasCtx ? &inDesc : nullptr, 0,
            m_hasCtx ? nullptr : &m_ctx, &outDesc, &attributes, nullptr);
        // The first successful call fills m_ctx; from then on it is passed as the existing
        // context, and the destructor must delete it.
        if (!m_hasCtx && (status == SEC_I_CONTINUE_NEEDED || status == SEC_E_OK))
            m_hasCtx = true;
        // Output is collected before the status is judged, because a failing call can also produce
        // a token, such as a TLS alert.
        if (outBuffer.pvBuffer) {
            out.append(static_cast<const char*>(outBuffer.pvBuffer), outBuffer.cbBuffer);
            ::FreeContextBuffer(outBuffer.pvBuffer);
        }
        // The message is cut short: in stays whole, so the next call sees it again from its start
        // with the new bytes behind it.
        if (status == SEC_E_INCOMPLETE_MESSAGE)
            return Step::kContinue;
        if (status != SEC_E_OK && status != SEC_I_CONTINUE_NEEDED)
            return Step::kError;
        // SECBUFFER_EXTRA gives the count of unused bytes at the end of the input. With 300 bytes
        // in and 40 extra, the first 260 are erased and the 40 go into the next round. Without it
        // everything was used.
        if (!in.empty()) {
            if (inBuffers[1].BufferType == SECBUFFER_EXTRA && inBuffers[1].cbBuffer <= in.size())
                in.erase(in.begin(), in.end() - inBuffers[1].cbBuffer);
            else
                in.clear();
        }
        // Bytes still in the buffer now belong to the stream after the handshake and must go to
        // Decrypt. The sizes queried here set the record layout in Encrypt.
        if (status == SEC_E_OK) {
            if (::QueryContextAttributesW(&m_ctx, SECPKG_ATTR_STREAM_SIZES, &m_sizes) != SEC_E_OK)
                return Step::kError;
            return Step::kDone;
        }
        if (in.empty())
            return Step::kContinue;
    }
}

// Builds the chain for the server's certificate and applies the SSL policy with m_host as the
// expected name. The result starts as kCertificate, so every step that fails reports an untrusted
// peer.
NetError TlsClient::VerifyPeer() {
    PCCERT_CONTEXT cert = nullptr;
    if (::QueryContextAttributesW(&m_ctx, SECPKG_ATTR_REMOTE_CERT_CONTEXT, &cert) != SEC_E_OK || !cert)
        return NetError::kCertificate;
    // The chain is requested for server authentication; with USAGE_MATCH_TYPE_OR any one of the
    // three usages is enough.
    LPSTR usages[] = {const_cast<LPSTR>(szOID_PKIX_KP_SERVER_AUTH),
                      const_cast<LPSTR>(szOID_SERVER_GATED_CRYPTO), const_cast<LPSTR>(szOID_SGC_NETSCAPE)};
    CERT_CHAIN_PARA chainPara{};
    chainPara.cbSize = sizeof chainPara;
    chainPara.RequestedUsage.dwType = USAGE_MATCH_TYPE_OR;
    chainPara.RequestedUsage.Usage.cUsageIdentifier = 3;
    chainPara.RequestedUsage.Usage.rgpszUsageIdentifier = usages;
    PCCERT_CHAIN_CONTEXT chain = nullptr;
    NetError result = NetError::kCertificate;
    // The certificate's own store is passed along so that intermediate certificates sent by the
    // server can be found.
    if (::CertGetCertificateChain(nullptr, cert, nullptr, cert->hCertStore, &chainPara, 0, nullptr, &chain)) {
        SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl{};
        ssl.cbSize = sizeof ssl;
        ssl.dwAuthType = AUTHTYPE_SERVER;
        ssl.pwszServerName = m_host.data();
        CERT_CHAIN_POLICY_PARA policy{};
        policy.cbSize = sizeof policy;
        policy.pvExtraPolicyPara = &ssl;
        CERT_CHAIN_POLICY_STATUS status{};
        status.cbSize = sizeof status;
        // The return value says only that the check could be made; the verdict is in
        // status.dwError, so both are needed.
        if (::CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain, &policy, &status) &&
            status.dwError == 0)
            result = NetError::kNone;
        ::CertFreeCertificateChain(chain);
    }
    ::CertFreeCertificateContext(cert);
    return result;
}

// Appends one record per piece of at most cbMaximumMessage bytes: with a maximum of 16384, 40000
// bytes become pieces of 16384, 16384 and 7232. Empty input appends nothing. On failure out may
// already hold records and an unfinished one.
bool TlsClient::Encrypt(std::span<const uint8_t> plain, std::string& out) {
    while (!plain.empty()) {
        size_t n = std::min<size_t>(plain.size(), m_sizes.cbMaximumMessage);
        size_t at = out.size();
        out.resize(at + m_sizes.cbHeader + n + m_sizes.cbTrailer);
        char* base = out.data() + at;
        // EncryptMessage works in place, so the plain text is copied to its final position between
        // the room for header and trailer.
        std::memcpy(base + m_sizes.cbHeader, plain.data(), n);
        SecBuffer buffers[4] = {{m_sizes.cbHeader, SECBUFFER_STREAM_HEADER, base},
                                {static_cast<unsigned long>(n), SECBUFFER_DATA, base + m_sizes.cbHeader},
                                {m_sizes.cbTrailer, SECBUFFER_STREAM_TRAILER, base + m_sizes.cbHeader + n},
                                {0, SECBUFFER_EMPTY, nullptr}};
        SecBufferDesc desc{SECBUFFER_VERSION, 4, buffers};
        if (::EncryptMessage(&m_ctx, 0, &desc, 0) != SEC_E_OK)
            return false;
        // The trailer can turn out shorter than cbTrailer; the surplus is cut, or stray bytes
        // would follow the record on the wire.
        out.resize(at + buffers[0].cbBuffer + buffers[1].cbBuffer + buffers[2].cbBuffer);
        plain = plain.subspan(n);
    }
    return true;
}

// Decrypts every complete record in the input and appends the contents to plain. A partial record
// stays in the input until more bytes arrive.
TlsClient::Read TlsClient::Decrypt(std::vector<uint8_t>& in, std::vector<uint8_t>& plain) {
    bool grew = false;
    while (!in.empty() && !m_closed) {
        SecBuffer buffers[4] = {{static_cast<unsigned long>(in.size()), SECBUFFER_DATA, in.data()},
                                {0, SECBUFFER_EMPTY, nullptr},
                                {0, SECBUFFER_EMPTY, nullptr},
                                {0, SECBUFFER_EMPTY, nullptr}};
        SecBufferDesc desc{SECBUFFER_VERSION, 4, buffers};
        SECURITY_STATUS status = ::DecryptMessage(&m_ctx, &desc, 0, nullptr);
        if (status == SEC_E_INCOMPLETE_MESSAGE)
            break;
        if (status == SEC_I_CONTEXT_EXPIRED) {
            m_closed = true; // close_notify: the clean end of the stream
            in.clear();
            break;
        }
        if (status != SEC_E_OK && status != SEC_I_RENEGOTIATE)
            return Read::kError;
        const SecBuffer* extra = nullptr;
        // DecryptMessage decrypts inside in and rewrites the buffer list, so data pointers refer
        // to in itself. The contents must be copied before the erase below moves the bytes.
        for (const SecBuffer& b : buffers) {
            if (b.BufferType == SECBUFFER_DATA && b.cbBuffer > 0) {
                auto* p = static_cast<const uint8_t*>(b.pvBuffer);
                plain.insert(plain.end(), p, p + b.cbBuffer);
                grew = true;
            } else if (b.BufferType == SECBUFFER_EXTRA && b.cbBuffer > 0) {
                extra = &b;
            }
        }
        if (extra)
            in.erase(in.begin(), in.end() - extra->cbBuffer);
        else
            in.clear();
        if (status == SEC_I_RENEGOTIATE) {
            // TLS 1.3 messages after the handshake (session tickets): handed back to the
            // context; an answer that would have to be sent is not supported.
            std::string reply;
            // The erase above has left the post-handshake message at the front of in, where
            // Handshake expects it.
            if (Handshake(in, reply) == Step::kError || !reply.empty())
                return Read::kError;
        }
    }
    // Data is reported before the close: if both came in one call, the caller gets kData now and
    // kClosed from the next call, as m_closed stays set.
    if (grew)
        return Read::kData;
    return m_closed ? Read::kClosed : Read::kNeedMore;
}

} // namespace net
