// One HTTP/1.0 GET exchange over a plain TCP socket, IPv4 or IPv6 (see
// http/connect.h). Runs on the update worker thread, blocking; each send and
// receive is bounded by kSocketTimeoutMs, the lookup by the platform.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "http/connect.h"
#include "http/fetch_core.h"
#include "http/request_clock.h"
#include "http/wire_limits.h"
#include "platform/unique_handle.h"

namespace kuvaro {

class TlsChannel;

// The fetch's transport over Winsock and Schannel: the socket goes to
// `socket` (the caller's owner) as soon as it exists, the TLS channel to
// `tls`, and every wait goes by `clock`. A connect that fails is traced.
class SocketTransport final : public FetchTransport {
public:
    SocketTransport(UniqueSocket& socket, std::unique_ptr<TlsChannel>& tls, RequestClock& clock)
        : socket_(socket), tls_(tls), clock_(clock) {}
    void Disconnect() override;
    std::int32_t Connect(const std::string& host, std::uint16_t port) override;
    std::int32_t StartTls(const std::string& host) override;
    // One send, result unchecked: a failed or partial send shows up as a
    // failure while the head is read. Always 0.
    std::int32_t Send(const std::string& bytes) override;
    // RPC_E_INVALID_HEADER for a peer that closed inside the head or a head
    // of kMaxHeadBytes; the socket's and the clock's codes otherwise.
    std::int32_t ReceiveHead(std::string& head) override;
    // RPC_E_INVALID_DATA when the peer closes first; the socket's and the
    // clock's codes otherwise.
    std::int32_t SkipBody(std::uint64_t bytes) override;
    // On WSAETIMEDOUT from a connection to a host of both families, once per
    // attempt (FamilyChooser); the attempt's failed addresses are traced.
    bool GiveWay(std::int32_t code) override;

private:
    void TraceFailedConnects() const;

    UniqueSocket& socket_;
    std::unique_ptr<TlsChannel>& tls_;
    RequestClock& clock_;
    // What the connection made last went to, for GiveWay and for the family
    // that answers; `connected_` until that connection has given way.
    bool connected_ = false;
    std::string host_;
    FamilyPlan plan_;
    AddressFamily family_ = AddressFamily::kIpv4;
    bool offeredBoth_ = false;
    std::vector<PeerAddress> tried_;
    ConnectReport report_;
};

// The launcher's own part of every request: its version token and service
// host, and whether the request is for a text or an archive.
FetchSetup LauncherFetchSetup(RequestKind kind, RouteChooser* routes, ProxySignIn* signIn = nullptr);

// Closes the socket in `socket` (the caller's owner), then connects a new one
// into it, sends the request for `url` and consumes the response head. On 0
// the socket is at the first body byte and the out-values are written (the
// Content-Encoding value too, when `contentEncoding` is given); on failure
// they keep what they held, and the socket (if one was made) stays with its
// owner. `url` may be the text of `location`. Every wait goes by `clock`
// (without one, a text request's clock of its own): a host given as a dotted
// IPv4 address or a bracketed IPv6 address is connected to without any
// lookup, a name's addresses are raced (http/connect.h). An https URL runs the
// exchange inside TLS: the channel goes to `tls` (reset on every call), and
// the body is read through it; without `tls`, such a URL is E_INVALIDARG.
//
// Results, the exchange's own codes (the downloads carry them into their
// result space, download.h): 0; E_INVALIDARG (no "://" in url); the socket
// library's error of a failed lookup, connect (the last attempt's; also
// traced) or receive, WSAHOST_NOT_FOUND for a host that starts with no letter
// and is no address; RPC_E_INVALID_HEADER when the peer closes inside the head
// or the head reaches kMaxHeadBytes; WSAETIMEDOUT, RPC_E_TIMEOUT or E_ABORT
// when the clock ends a wait (see socket_wait.h); inside TLS, a failed
// handshake or certificate check (see tls_channel.h).
std::int32_t OpenHttpGet(const char* url, UniqueSocket& socket, std::int32_t& statusCode,
                         std::uint32_t& contentLength, std::string& location,
                         std::string* contentEncoding = nullptr, RequestClock* clock = nullptr,
                         std::unique_ptr<TlsChannel>* tls = nullptr);

}  // namespace kuvaro
