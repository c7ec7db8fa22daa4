// TLS for the check's fetches, with OpenSSL: the same request and answer
// handling as over plain HTTP, run inside TLS on the same socket. The server
// is held to what the launcher holds it to: TLS 1.2 or later, a chain that
// ends at a trusted authority and a certificate for the URL's host. Native
// build only.
#pragma once

#include <openssl/ssl.h>

#include <cstddef>
#include <string>

#include "platform/unique_handle.h"

namespace kuvaro::check {

struct TlsContextTraits {
    using Handle = SSL_CTX*;
    static Handle None() noexcept { return nullptr; }
    static void Close(Handle context) noexcept { ::SSL_CTX_free(context); }
};
struct TlsSessionTraits {
    using Handle = SSL*;
    static Handle None() noexcept { return nullptr; }
    static void Close(Handle session) noexcept { ::SSL_free(session); }
};
using UniqueTlsContext = UniqueResource<TlsContextTraits>;
using UniqueTlsSession = UniqueResource<TlsSessionTraits>;

// The authorities a server's chain may end at: the system's, and those of
// `caFile` (PEM) when one is given. Returns an empty context and says why
// in `error` when the file cannot be read or holds no certificate.
UniqueTlsContext MakeTlsContext(const std::string& caFile, std::string& error);

// How a TLS step ended. A time-out is told apart so that it reads like one
// over plain HTTP.
enum class TlsStatus {
    kOk,
    kClosed,       // the server closed with TLS's closing alert
    kTimedOut,     // the socket's time-out passed without a byte
    kFailed,       // a reset, or a close without the alert (the launcher takes what came as cut short)
    kCertificate,  // the chain or the name did not verify: the launcher refuses it likewise
    kHandshake,    // no TLS 1.2 or later agreed: an old server, or no TLS at all on the port
};

// One TLS connection over a connected socket whose receive and send
// time-outs are set; the socket stays with its owner. `error` says what
// failed for kFailed, kCertificate and kHandshake, in OpenSSL's words.
class TlsConnection {
public:
    // The handshake for `host` (a name, also sent as SNI, or a dotted
    // address), then the chain and the name verified.
    TlsStatus Open(SSL_CTX* context, int socket, const std::string& host, std::string& error);

    // All of `bytes`, encrypted.
    TlsStatus SendAll(const std::string& bytes, std::string& error);

    // Up to `size` decrypted bytes into `buffer`, their count in `got` (kOk
    // only).
    TlsStatus Receive(char* buffer, std::size_t size, std::size_t& got, std::string& error);

    // The same, leaving the bytes for the next Receive.
    TlsStatus Peek(char* buffer, std::size_t size, std::size_t& got, std::string& error);

    // Decrypted bytes already received and not yet handed out.
    bool HasPending() const;

private:
    TlsStatus Read(int (*read)(SSL*, void*, int), char* buffer, std::size_t size, std::size_t& got,
                   std::string& error);

    UniqueTlsSession session_;
};

}  // namespace kuvaro::check
