// One HTTP/1.0 GET exchange over a plain TCP socket, IPv4 or IPv6 (see
// http/connect.h). Runs on the update worker thread, blocking; each send and
// receive is bounded by kSocketTimeoutMs, the lookup by the platform.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "http/byte_stream.h"
#include "http/connect.h"
#include "http/fetch_core.h"
#include "http/request_clock.h"
#include "http/wire_limits.h"
#include "platform/unique_handle.h"

namespace kuvaro {

// A connected socket as the lowest layer of a connection: every wait by
// `clock` (socket_wait.h), which must outlive the stream. Owns the socket.
class SocketStream final : public ByteStream {
public:
    explicit SocketStream(RequestClock& clock) : clock_(clock) {}
    // Every byte, a send at a time; the result unchecked: a failed send
    // shows up as a failure while the head is read. Always 0.
    std::int32_t Send(const char* data, std::size_t size) override;
    // ReceiveWithin's and PeekWithin's contracts (socket_wait.h).
    int Receive(char* buffer, int size, std::int32_t& error) override;
    int Peek(char* buffer, int size, std::int32_t& error) override;
    // RPC_E_INVALID_HEADER when the peer closed before the bytes a look
    // showed were taken (only a head is looked at); else the receive's codes.
    std::int32_t Take(int count, std::int32_t& error) override;

    UniqueSocket socket;

private:
    RequestClock& clock_;
};

// The fetch's transport over Winsock and Schannel: the layers go to
// `stream` (the caller's owner) as soon as they exist, and every wait goes
// by `clock`. A connect that fails is traced. A head cut short or too long
// is RPC_E_INVALID_HEADER; a body shorter than it said, RPC_E_INVALID_DATA.
class SocketTransport final : public StreamTransport {
public:
    SocketTransport(std::unique_ptr<ByteStream>& stream, RequestClock& clock)
        : StreamTransport(stream), clock_(clock) {}
    // The stream's head; a whole one notes the family that answered.
    std::int32_t ReceiveHead(std::string& head) override;
    // On WSAETIMEDOUT from a connection to a host of both families, once per
    // attempt (FamilyChooser); the attempt's failed addresses are traced.
    bool GiveWay(std::int32_t code) override;

private:
    std::int32_t OpenSocket(const std::string& host, std::uint16_t port,
                            std::unique_ptr<ByteStream>& stream) override;
    std::int32_t OpenTls(const std::string& host, std::uint16_t port, std::unique_ptr<ByteStream> below,
                         std::unique_ptr<ByteStream>& stream) override;
    std::int32_t HeadBrokeOff(HeadEnd, const std::string&) override { return RPC_E_INVALID_HEADER; }
    std::int32_t BodyBrokeOff() override { return RPC_E_INVALID_DATA; }
    void TraceFailedConnects() const;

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
// into it, sends the request for `url` as plain HTTP (whatever its scheme)
// and consumes the response head. On 0 the socket is at the first body byte
// and the out-values are written (the Content-Encoding value too, when
// `contentEncoding` is given); on failure they keep what they held, and the
// socket (if one was made) stays with its owner. `url` may be the text of
// `location`. Every wait goes by `clock` (without one, a text request's clock
// of its own): a host given as a dotted IPv4 address or a bracketed IPv6
// address is connected to without any lookup, a name's addresses are raced
// (http/connect.h). An https URL is E_INVALIDARG: its body would be read
// through TLS, which an owner of the socket alone cannot do.
//
// Results, the exchange's own codes (the downloads carry them into their
// result space, download.h): 0; E_INVALIDARG (no "://" in url); the socket
// library's error of a failed lookup, connect (the last attempt's; also
// traced) or receive, WSAHOST_NOT_FOUND for a host that starts with no letter
// and is no address; RPC_E_INVALID_HEADER when the peer closes inside the head
// or the head reaches kMaxHeadBytes; WSAETIMEDOUT, RPC_E_TIMEOUT or E_ABORT
// when the clock ends a wait (see socket_wait.h).
std::int32_t OpenHttpGet(const char* url, UniqueSocket& socket, std::int32_t& statusCode,
                         std::uint32_t& contentLength, std::string& location,
                         std::string* contentEncoding = nullptr, RequestClock* clock = nullptr);

}  // namespace kuvaro
