#include "check/tls_client.h"

#include <openssl/err.h>
#include <openssl/x509v3.h>
#include <pthread.h>
#include <signal.h>
#include <time.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <fstream>

#include "http/host_rule.h"

namespace kuvaro::check {
namespace {

constexpr char kClosedWithoutAlert[] = "the server closed the connection without TLS's closing alert";

// OpenSSL writes to the socket with write(), which raises SIGPIPE once the
// server has gone; that is a failed send to report, not a reason to die.
// Blocked on this thread for the call, and one raised meanwhile taken
// before the old mask returns, so that it is never delivered.
class QuietBrokenPipe {
public:
    QuietBrokenPipe() {
        sigemptyset(&pipe_);
        sigaddset(&pipe_, SIGPIPE);
        sigset_t pending;
        sigemptyset(&pending);
        ::sigpending(&pending);
        pendingBefore_ = sigismember(&pending, SIGPIPE) == 1;
        ::pthread_sigmask(SIG_BLOCK, &pipe_, &previous_);
    }
    ~QuietBrokenPipe() {
        if (!pendingBefore_) {
            const timespec none{};
            while (::sigtimedwait(&pipe_, nullptr, &none) > 0) {
            }
        }
        ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
    }
    QuietBrokenPipe(const QuietBrokenPipe&) = delete;
    QuietBrokenPipe& operator=(const QuietBrokenPipe&) = delete;

private:
    sigset_t pipe_;
    sigset_t previous_;
    bool pendingBefore_ = false;
};

std::string OpenSslReason(const char* otherwise) {
    const unsigned long code = ::ERR_get_error();
    ::ERR_clear_error();
    const char* reason = code ? ::ERR_reason_error_string(code) : nullptr;
    return reason ? reason : otherwise;
}

bool IsUnexpectedEnd(unsigned long code) {
#ifdef SSL_R_UNEXPECTED_EOF_WHILE_READING
    return ERR_GET_LIB(code) == ERR_LIB_SSL && ERR_GET_REASON(code) == SSL_R_UNEXPECTED_EOF_WHILE_READING;
#else
    (void)code;
    return false;
#endif
}

// What a failed SSL_* call (`result`, with `systemError` the errno right
// after it) means. `cutShort` tells a close without the closing alert,
// which OpenSSL 3 reports as a protocol error and 1.1 as a system call
// that failed without an errno.
TlsStatus Failure(SSL* session, int result, int systemError, std::string& error, bool& cutShort) {
    cutShort = false;
    switch (::SSL_get_error(session, result)) {
        case SSL_ERROR_ZERO_RETURN:
            return TlsStatus::kClosed;
        case SSL_ERROR_WANT_READ:
        case SSL_ERROR_WANT_WRITE:
            // A blocking socket gives these only when its time-out passed.
            ::ERR_clear_error();
            return TlsStatus::kTimedOut;
        case SSL_ERROR_SYSCALL:
            ::ERR_clear_error();
            cutShort = systemError == 0;
            error = cutShort ? kClosedWithoutAlert : std::strerror(systemError);
            return TlsStatus::kFailed;
        default:
            cutShort = IsUnexpectedEnd(::ERR_peek_error());
            error = cutShort ? (::ERR_clear_error(), std::string(kClosedWithoutAlert)) : OpenSslReason("TLS failed");
            return TlsStatus::kFailed;
    }
}

}  // namespace

UniqueTlsContext MakeTlsContext(const std::string& caFile, std::string& error) {
    UniqueTlsContext context(::SSL_CTX_new(::TLS_client_method()));
    if (!context) {
        error = "cannot set up TLS: " + OpenSslReason("no memory");
        return UniqueTlsContext();
    }
    ::SSL_CTX_set_min_proto_version(context.get(), TLS1_2_VERSION);
    ::SSL_CTX_set_verify(context.get(), SSL_VERIFY_PEER, nullptr);
    // A machine without a system store still verifies against --ca alone;
    // one without either refuses every server, which is the safe side.
    ::SSL_CTX_set_default_verify_paths(context.get());
    ::ERR_clear_error();
    if (!caFile.empty()) {
        if (!std::ifstream(caFile, std::ios::binary)) {
            error = "cannot read the CA file " + caFile;
            return UniqueTlsContext();
        }
        if (::SSL_CTX_load_verify_locations(context.get(), caFile.c_str(), nullptr) != 1) {
            ::ERR_clear_error();
            error = "the CA file " + caFile + " holds no PEM certificate";
            return UniqueTlsContext();
        }
    }
    return context;
}

TlsStatus TlsConnection::Open(SSL_CTX* context, int socket, const std::string& host, std::string& error) {
    ::ERR_clear_error();
    session_.reset(::SSL_new(context));
    if (!session_ || ::SSL_set_fd(session_.get(), socket) != 1) {
        error = "cannot set up TLS: " + OpenSslReason("no memory");
        return TlsStatus::kFailed;
    }
    SSL* session = session_.get();
    // A host check that could not be set up would let any certificate of
    // the authority pass, so each setter's answer is a verdict. OpenSSL
    // reads IP addresses in dotted-quad and IPv6 text only; the system's
    // other IPv4 forms ("127.1", "2130706433") would reach it unmatched,
    // and the launcher refuses them.
    const HostForm form = HostFormOf(host);
    bool hostCheckSet = false;
    if (form == HostForm::kName) {
        // Server Name Indication carries names only (RFC 6066, 3).
        hostCheckSet = ::SSL_set_tlsext_host_name(session, host.c_str()) == 1 &&
                       ::SSL_set1_host(session, host.c_str()) == 1;
    } else if (form == HostForm::kDottedIpv4 || form == HostForm::kIpv6Literal) {
        hostCheckSet =
            ::X509_VERIFY_PARAM_set1_ip_asc(::SSL_get0_param(session), HostWithoutBrackets(host).c_str()) == 1;
    } else {
        error = "the host \"" + host + "\" is neither a name nor a dotted-quad IPv4 or bracketed IPv6 address, so "
                "no certificate can be matched to it (write it as a name, or as four dotted numbers such as "
                "127.0.0.1)";
        ::ERR_clear_error();
        return TlsStatus::kCertificate;
    }
    if (!hostCheckSet) {
        error = "cannot set up the certificate's host check for \"" + host + "\": " + OpenSslReason("refused");
        return TlsStatus::kCertificate;
    }

    QuietBrokenPipe quiet;
    const int result = ::SSL_connect(session);
    const int systemError = errno;
    if (result == 1) return TlsStatus::kOk;
    const long verified = ::SSL_get_verify_result(session);
    const bool protocolError = ::SSL_get_error(session, result) == SSL_ERROR_SSL;
    bool cutShort = false;
    const TlsStatus status = Failure(session, result, systemError, error, cutShort);
    if (status == TlsStatus::kFailed && verified != X509_V_OK) {
        error = ::X509_verify_cert_error_string(verified);
        return TlsStatus::kCertificate;
    }
    // A server that closes on the client's hello, or answers it with
    // something other than TLS, has no TLS the launcher can use there.
    if (status == TlsStatus::kClosed || (status == TlsStatus::kFailed && cutShort)) {
        error = "the server closed the connection in the TLS handshake";
        return TlsStatus::kHandshake;
    }
    if (protocolError) return TlsStatus::kHandshake;
    return status;
}

TlsStatus TlsConnection::SendAll(const std::string& bytes, std::string& error) {
    if (bytes.size() > static_cast<std::size_t>(INT_MAX)) {
        error = "the request is too large";
        return TlsStatus::kFailed;
    }
    QuietBrokenPipe quiet;
    // Without partial writes, one SSL_write sends all of it or fails.
    const int result = ::SSL_write(session_.get(), bytes.data(), static_cast<int>(bytes.size()));
    const int systemError = errno;
    if (result > 0) return TlsStatus::kOk;
    bool cutShort = false;
    return Failure(session_.get(), result, systemError, error, cutShort);
}

TlsStatus TlsConnection::Receive(char* buffer, std::size_t size, std::size_t& got, std::string& error) {
    return Read(::SSL_read, buffer, size, got, error);
}

TlsStatus TlsConnection::Peek(char* buffer, std::size_t size, std::size_t& got, std::string& error) {
    return Read(::SSL_peek, buffer, size, got, error);
}

TlsStatus TlsConnection::Read(int (*read)(SSL*, void*, int), char* buffer, std::size_t size, std::size_t& got,
                              std::string& error) {
    QuietBrokenPipe quiet;
    const int wanted = size > static_cast<std::size_t>(INT_MAX) ? INT_MAX : static_cast<int>(size);
    const int result = read(session_.get(), buffer, wanted);
    const int systemError = errno;
    if (result > 0) {
        got = static_cast<std::size_t>(result);
        return TlsStatus::kOk;
    }
    bool cutShort = false;
    return Failure(session_.get(), result, systemError, error, cutShort);
}

bool TlsConnection::HasPending() const { return session_ && ::SSL_pending(session_.get()) > 0; }

}  // namespace kuvaro::check
