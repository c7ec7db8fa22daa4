#include "http/tls_channel.h"

#include <algorithm>
#include <climits>
#include <cstring>

// The newer credentials form (SCH_CREDENTIALS) is declared only with this.
#define SCHANNEL_USE_BLACKLISTS
#include <subauth.h>
#include <schannel.h>

#include "diag/trace.h"
#include "http/byte_stream.h"

namespace kuvaro {
namespace {

// Schannel's own certificate checks are off: the chain and the name are
// checked by Verify, whose result says why a certificate was refused.
constexpr DWORD kCredentialFlags = SCH_CRED_MANUAL_CRED_VALIDATION | SCH_CRED_NO_DEFAULT_CREDS;
constexpr DWORD kOlderThanTls12 =
    SP_PROT_SSL2_CLIENT | SP_PROT_SSL3_CLIENT | SP_PROT_TLS1_0_CLIENT | SP_PROT_TLS1_1_CLIENT;
constexpr DWORD kTls12OrLater = SP_PROT_TLS1_2_CLIENT | SP_PROT_TLS1_3_CLIENT;
constexpr ULONG kContextFlags = ISC_REQ_SEQUENCE_DETECT | ISC_REQ_REPLAY_DETECT | ISC_REQ_CONFIDENTIALITY |
                                ISC_REQ_EXTENDED_ERROR | ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_STREAM |
                                ISC_REQ_MANUAL_CRED_VALIDATION;

// Only called once Open has seen the libraries load.
const SecurityFunctionTableW& Sspi() { return *Tls()->sspi; }

unsigned long Hex(std::int32_t code) { return static_cast<unsigned long>(static_cast<std::uint32_t>(code)); }

// What an operator reads in the trace for the refusals a misconfigured
// server gives most often; any other code stands alone.
const char* CertificateFault(std::int32_t code) {
    switch (static_cast<HRESULT>(code)) {
    case CERT_E_CN_NO_MATCH: return "the certificate is for another host name";
    case CERT_E_EXPIRED: return "the certificate has expired or is not yet valid";
    case CERT_E_UNTRUSTEDROOT: return "the chain ends in a root the system does not trust";
    case CERT_E_CHAINING: return "no chain to a root the system trusts";
    case CERT_E_WRONG_USAGE: return "the certificate is not for servers";
    case TRUST_E_CERT_SIGNATURE: return "a signature in the chain does not verify";
    case CERT_E_REVOKED: return "the certificate has been revoked";
    default: return "";
    }
}

// What the chain's own status says against it. The SSL policy already
// judges the chain, but Wine's lets a chain that stops short of any root (an
// issuer the system has never seen) pass; every fault of the chain fails it
// here as it does on Windows. Revocation is not asked for, so an unknown
// revocation status is no fault.
std::int32_t ChainFault(DWORD status) {
    constexpr DWORD kIgnored = CERT_TRUST_REVOCATION_STATUS_UNKNOWN | CERT_TRUST_IS_OFFLINE_REVOCATION;
    status &= ~kIgnored;
    if (status == CERT_TRUST_NO_ERROR) return 0;
    if (status & CERT_TRUST_IS_PARTIAL_CHAIN) return CERT_E_CHAINING;
    if (status & CERT_TRUST_IS_UNTRUSTED_ROOT) return CERT_E_UNTRUSTEDROOT;
    if (status & CERT_TRUST_IS_NOT_TIME_VALID) return CERT_E_EXPIRED;
    if (status & CERT_TRUST_IS_NOT_SIGNATURE_VALID) return TRUST_E_CERT_SIGNATURE;
    if (status & CERT_TRUST_IS_REVOKED) return CERT_E_REVOKED;
    if (status & CERT_TRUST_IS_NOT_VALID_FOR_USAGE) return CERT_E_WRONG_USAGE;
    return CERT_E_CHAINING;
}

// Host names are ASCII (a name the resolver looks up); each byte widens as
// it is.
std::wstring WidenAscii(const std::string& text) {
    std::wstring wide;
    wide.reserve(text.size());
    for (const char c : text) wide += static_cast<wchar_t>(static_cast<unsigned char>(c));
    return wide;
}

// The newer credentials form is the one that allows TLS 1.3 on the Windows
// versions that have it; a system that does not know it (older Windows, Wine)
// refuses it, and takes the older form limited to TLS 1.2.
std::int32_t AcquireCredentials(UniqueCredentials& credentials) {
    TimeStamp expiry = {};
    TLS_PARAMETERS parameters = {};
    parameters.grbitDisabledProtocols = kOlderThanTls12;
    SCH_CREDENTIALS modern = {};
    modern.dwVersion = SCH_CREDENTIALS_VERSION;
    modern.dwFlags = kCredentialFlags;
    modern.cTlsParameters = 1;
    modern.pTlsParameters = &parameters;
    SECURITY_STATUS status =
        Sspi().AcquireCredentialsHandleW(nullptr, const_cast<SEC_WCHAR*>(UNISP_NAME_W), SECPKG_CRED_OUTBOUND, nullptr,
                                    &modern, nullptr, nullptr, credentials.receive(), &expiry);
    if (status == SEC_E_OK) return 0;
    credentials.forget();
    SCHANNEL_CRED legacy = {};
    legacy.dwVersion = SCHANNEL_CRED_VERSION;
    legacy.grbitEnabledProtocols = SP_PROT_TLS1_2_CLIENT;
    legacy.dwFlags = kCredentialFlags;
    status = Sspi().AcquireCredentialsHandleW(nullptr, const_cast<SEC_WCHAR*>(UNISP_NAME_W), SECPKG_CRED_OUTBOUND,
                                         nullptr, &legacy, nullptr, nullptr, credentials.receive(), &expiry);
    if (status == SEC_E_OK) return 0;
    credentials.forget();
    return status;
}

bool IsBuffer(const SecBuffer& buffer, unsigned long type) { return (buffer.BufferType & ~SECBUFFER_ATTRMASK) == type; }

}  // namespace

std::int32_t TlsChannel::Open(const std::string& host) {
    host_ = WidenAscii(host);
    if (Tls() == nullptr) {
        Trace("tls error=0x%08lx the system's TLS libraries did not load", Hex(kTlsUnavailable));
        return kTlsUnavailable;
    }
    if (std::int32_t status = AcquireCredentials(credentials_)) {
        Trace("tls credentials error=0x%08lx", Hex(status));
        return status;
    }
    if (std::int32_t code = Negotiate()) return code;
    return Confirm();
}

std::int32_t TlsChannel::Confirm() {
    SecPkgContext_ConnectionInfo connection = {};
    SECURITY_STATUS status = Sspi().QueryContextAttributesW(context_.get(), SECPKG_ATTR_CONNECTION_INFO, &connection);
    if (status != SEC_E_OK) return status;
    // The credentials already ask for no less; a system that took them
    // loosely must not make an older protocol pass.
    if ((connection.dwProtocol & kTls12OrLater) == 0) {
        Trace("tls protocol=0x%lx refused: older than TLS 1.2", static_cast<unsigned long>(connection.dwProtocol));
        return kTlsProtocolTooOld;
    }
    if (std::int32_t code = Verify(host_)) {
        Trace("tls certificate error=0x%08lx %s", Hex(code), CertificateFault(code));
        return code;
    }
    status = Sspi().QueryContextAttributesW(context_.get(), SECPKG_ATTR_STREAM_SIZES, &sizes_);
    if (status != SEC_E_OK) return status;
    return 0;
}

std::int32_t TlsChannel::Negotiate() {
    // The first call has no input; a later one (Schannel asking for more
    // handshake after data) starts from what the inbox holds.
    bool needInput = context_.valid() && inbox_.empty();
    for (;;) {
        if (needInput) {
            if (std::int32_t code = ReceiveMore()) {
                // A closed window is no fault of the server's.
                if (code != E_ABORT) Trace("tls handshake error=0x%08lx while waiting for the server", Hex(code));
                return code;
            }
        }
        SecBuffer in[2] = {{static_cast<unsigned long>(inbox_.size()), SECBUFFER_TOKEN, inbox_.data()},
                           {0, SECBUFFER_EMPTY, nullptr}};
        SecBufferDesc inDescription = {SECBUFFER_VERSION, 2, in};
        SecBuffer out[1] = {{0, SECBUFFER_TOKEN, nullptr}};
        SecBufferDesc outDescription = {SECBUFFER_VERSION, 1, out};
        ULONG attributes = 0;
        TimeStamp expiry = {};
        SECURITY_STATUS status;
        const bool first = !context_.valid();
        if (first) {
            status = Sspi().InitializeSecurityContextW(credentials_.get(), nullptr, &host_[0], kContextFlags, 0, 0,
                                                  nullptr, 0, context_.receive(), &outDescription, &attributes,
                                                  &expiry);
            if (status != SEC_I_CONTINUE_NEEDED && status != SEC_E_OK) context_.forget();
        } else {
            status = Sspi().InitializeSecurityContextW(credentials_.get(), context_.get(), &host_[0], kContextFlags, 0,
                                                  0, &inDescription, 0, nullptr, &outDescription, &attributes,
                                                  &expiry);
        }
        UniqueContextBuffer token(out[0].pvBuffer);
        // Sent on failure too: with extended errors the token is the alert
        // that tells the server why.
        if (out[0].pvBuffer && out[0].cbBuffer != 0) below_->Send(static_cast<const char*>(out[0].pvBuffer), out[0].cbBuffer);

        if (status == SEC_E_INCOMPLETE_MESSAGE) {
            needInput = true;
            continue;
        }
        if (status != SEC_E_OK && status != SEC_I_CONTINUE_NEEDED) {
            Trace("tls handshake error=0x%08lx", Hex(status));
            return status;
        }
        if (!first) {
            if (IsBuffer(in[1], SECBUFFER_EXTRA))
                inbox_.KeepLast(in[1].cbBuffer);
            else
                inbox_.Clear();
        }
        if (status == SEC_E_OK) return 0;
        needInput = inbox_.empty();
    }
}

std::int32_t TlsChannel::Verify(const std::wstring& host) {
    PCCERT_CONTEXT received = nullptr;
    SECURITY_STATUS status = Sspi().QueryContextAttributesW(context_.get(), SECPKG_ATTR_REMOTE_CERT_CONTEXT, &received);
    if (status != SEC_E_OK) return status;
    UniqueCertificate certificate(received);

    LPSTR usages[] = {const_cast<LPSTR>(szOID_PKIX_KP_SERVER_AUTH)};
    CERT_CHAIN_PARA chainParameters = {};
    chainParameters.cbSize = sizeof chainParameters;
    chainParameters.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
    chainParameters.RequestedUsage.Usage.cUsageIdentifier = 1;
    chainParameters.RequestedUsage.Usage.rgpszUsageIdentifier = usages;
    PCCERT_CHAIN_CONTEXT built = nullptr;
    // The server's intermediates come in the certificate's own store.
    if (!Tls()->getCertificateChain(nullptr, certificate.get(), nullptr, certificate.get()->hCertStore,
                                   &chainParameters, 0, nullptr, &built)) {
        const DWORD error = ::GetLastError();
        return HRESULT_FROM_WIN32(error);
    }
    UniqueCertificateChain chain(built);

    SSL_EXTRA_CERT_CHAIN_POLICY_PARA extra = {};
    extra.cbSize = sizeof extra;
    extra.dwAuthType = AUTHTYPE_SERVER;
    extra.pwszServerName = const_cast<WCHAR*>(host.c_str());
    CERT_CHAIN_POLICY_PARA policy = {};
    policy.cbSize = sizeof policy;
    policy.pvExtraPolicyPara = &extra;
    CERT_CHAIN_POLICY_STATUS verdict = {};
    verdict.cbSize = sizeof verdict;
    if (!Tls()->verifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain.get(), &policy, &verdict)) {
        const DWORD error = ::GetLastError();
        return HRESULT_FROM_WIN32(error);
    }
    if (verdict.dwError != 0) return static_cast<std::int32_t>(verdict.dwError);
    return ChainFault(chain.get()->TrustStatus.dwErrorStatus);
}

std::int32_t TlsChannel::ReceiveMore() {
    inbox_.MakeRoom();
    if (inbox_.spaceSize() == 0) return kTlsNotTls;
    std::int32_t error = 0;
    const int room = static_cast<int>(std::min<std::size_t>(inbox_.spaceSize(), INT_MAX));
    const int got = below_->Receive(reinterpret_cast<char*>(inbox_.space()), room, error);
    if (got == kStreamFailed) return error;
    if (got == 0) return kTlsCutShort;
    inbox_.Received(static_cast<std::size_t>(got));
    return 0;
}

int TlsChannel::Fill(std::int32_t* error) {
    while (plainStart_ == plain_.size()) {
        if (closed_) return 0;
        std::size_t recordBytes = 0;
        const TlsFrame frame = inbox_.First(&recordBytes);
        if (frame == TlsFrame::kMalformed) {
            Trace("tls error=0x%08lx no TLS record", Hex(kTlsNotTls));
            *error = kTlsNotTls;
            return kStreamFailed;
        }
        if (frame == TlsFrame::kIncomplete) {
            if (std::int32_t code = ReceiveMore()) {
                *error = code;
                return kStreamFailed;
            }
            continue;
        }
        // One record at a time: what Schannel is given it may copy whole,
        // and the records behind this one are taken on the next turns.
        SecBuffer buffers[4] = {{static_cast<unsigned long>(recordBytes), SECBUFFER_DATA, inbox_.data()},
                                {0, SECBUFFER_EMPTY, nullptr},
                                {0, SECBUFFER_EMPTY, nullptr},
                                {0, SECBUFFER_EMPTY, nullptr}};
        SecBufferDesc description = {SECBUFFER_VERSION, 4, buffers};
        const SECURITY_STATUS status = Sspi().DecryptMessage(context_.get(), &description, 0, nullptr);
        if (status != SEC_E_OK && status != SEC_I_CONTEXT_EXPIRED && status != SEC_I_RENEGOTIATE) {
            Trace("tls decrypt error=0x%08lx", Hex(status));
            *error = status;
            return kStreamFailed;
        }
        // Decrypted in place: the data is copied out before the space of
        // the record is received into again.
        plain_.clear();
        plainStart_ = 0;
        std::size_t extraBytes = 0;
        for (const SecBuffer& buffer : buffers) {
            if (IsBuffer(buffer, SECBUFFER_DATA) && buffer.pvBuffer)
                plain_.assign(static_cast<const char*>(buffer.pvBuffer), buffer.cbBuffer);
            if (IsBuffer(buffer, SECBUFFER_EXTRA)) extraBytes = buffer.cbBuffer;
        }
        // Whatever Schannel left of the record it was given stays, with the
        // records behind it.
        inbox_.KeepLast(extraBytes + (inbox_.size() - recordBytes));
        if (status == SEC_I_CONTEXT_EXPIRED) closed_ = true;
        // A new handshake (a renegotiation, or TLS 1.3's messages after the
        // handshake, which Schannel reports the same way) may bring another
        // certificate or protocol: what the first handshake proved must be
        // proved again before another byte is believed.
        if (status == SEC_I_RENEGOTIATE) {
            std::int32_t code = Negotiate();
            if (code == 0) code = Confirm();
            if (code) {
                *error = code;
                return kStreamFailed;
            }
        }
    }
    return static_cast<int>(plain_.size() - plainStart_);
}

int TlsChannel::Peek(char* buffer, int size, std::int32_t& error) {
    const int ready = Fill(&error);
    if (ready <= 0) return ready;
    const int count = std::min(ready, size);
    std::memcpy(buffer, plain_.data() + plainStart_, static_cast<std::size_t>(count));
    return count;
}

std::int32_t TlsChannel::Take(int count, std::int32_t&) {
    plainStart_ += std::min(static_cast<std::size_t>(count), plain_.size() - plainStart_);
    return 0;
}

int TlsChannel::Receive(char* buffer, int size, std::int32_t& error) {
    int total = Peek(buffer, size, error);
    if (total <= 0) return total;
    Take(total, error);
    // The records one socket receive brought are all decrypted into this
    // call while they fit: each call costs the caller a write, a decoder
    // turn and a progress call, and a record is only 16 KiB. No further
    // wait: a record not whole yet is left for the next call.
    std::size_t recordBytes = 0;
    while (total < size && !closed_ && inbox_.First(&recordBytes) == TlsFrame::kRecord) {
        const int got = Peek(buffer + total, size - total, error);
        if (got <= 0) break;
        Take(got, error);
        total += got;
    }
    return total;
}

std::int32_t TlsChannel::Send(const char* data, std::size_t size) {
    std::string record;
    while (size > 0) {
        const std::size_t piece = std::min<std::size_t>(size, sizes_.cbMaximumMessage);
        record.assign(sizes_.cbHeader + piece + sizes_.cbTrailer, '\0');
        std::memcpy(&record[sizes_.cbHeader], data, piece);
        SecBuffer buffers[4] = {{sizes_.cbHeader, SECBUFFER_STREAM_HEADER, &record[0]},
                                {static_cast<unsigned long>(piece), SECBUFFER_DATA, &record[sizes_.cbHeader]},
                                {sizes_.cbTrailer, SECBUFFER_STREAM_TRAILER, &record[sizes_.cbHeader + piece]},
                                {0, SECBUFFER_EMPTY, nullptr}};
        SecBufferDesc description = {SECBUFFER_VERSION, 4, buffers};
        if (Sspi().EncryptMessage(context_.get(), 0, &description, 0) != SEC_E_OK) return 0;
        below_->Send(record.data(), buffers[0].cbBuffer + buffers[1].cbBuffer + buffers[2].cbBuffer);
        data += piece;
        size -= piece;
    }
    return 0;
}

}  // namespace kuvaro
