#include "http/exchange.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "diag/trace.h"
#include "http/connect.h"
#include "http/head.h"
#include "http/host_rule.h"
#include "http/request.h"
#include "http/service_host.h"
#include "http/socket_wait.h"
#include "http/tls_channel.h"
#include "http/url.h"

namespace kuvaro {
namespace {

constexpr DWORD kVersionRecordBytes = 148;

std::string VersionToken() {
    OSVERSIONINFOA version = {};
    version.dwOSVersionInfoSize = kVersionRecordBytes;
    // Left untested on purpose: a failed call leaves zeros in the token, which
    // the server accepts as well as a real version.
#if defined(_MSC_VER)
#pragma warning(suppress : 4996)
#endif
    ::GetVersionExA(&version);
    char token[64];
    ::wsprintfA(token, " OS%d/%d.%d.%d;", static_cast<int>(version.dwPlatformId),
                static_cast<int>(version.dwMajorVersion), static_cast<int>(version.dwMinorVersion),
                static_cast<int>(version.dwBuildNumber));
    return token;
}

// Takes `count` bytes that a look has already shown to be there.
std::int32_t ReceiveExactly(SOCKET socket, char* buffer, int count, RequestClock& clock) {
    while (count > 0) {
        std::int32_t error = 0;
        const int got = ReceiveWithin(socket, buffer, count, clock, &error);
        if (got == SOCKET_ERROR) return error;
        if (got == 0) return RPC_E_INVALID_HEADER;
        buffer += got;
        count -= got;
    }
    return 0;
}

}  // namespace

std::int32_t SocketTransport::OpenSocket(const std::string& host, std::uint16_t port,
                                        std::unique_ptr<ByteStream>& stream) {
    // Once the window has been gone for the grace, a request does not even
    // begin: no lookup, and no server sees a connection it would wait on.
    if (std::int32_t code = StillWanted(clock_)) return code;
    connected_ = false;
    SocketStream* made = new SocketStream(clock_);
    stream.reset(made);
    UniqueSocket& socket = made->socket;
    std::vector<PeerAddress> peers;
    if (std::int32_t code = LookUpHost(host, port, peers)) return code;
    plan_ = PlanConnect(host);
    host_ = host;
    offeredBoth_ = OffersBothFamilies(peers);
    tried_.clear();
    for (const PeerAddress& peer : peers)
        if (!plan_.only || peer.family == plan_.first) tried_.push_back(peer);
    // The host's answer changed since the connection that gave way.
    if (tried_.empty()) tried_ = peers;
    report_ = ConnectReport();
    AddressFamily family = AddressFamily::kIpv4;
    if (std::int32_t code = ConnectFirst(tried_, plan_.first, clock_, socket, &family, &report_)) {
        if (plan_.only) TraceFailedConnects();
        // A connect given up because the window closed is no network failure.
        if (code != E_ABORT) Trace("connect error=%d", code);
        return code;
    }
    connected_ = true;
    family_ = family;
    NoteConnectedFamily(host, plan_, family, peers);
    // The receive's own time-out is a short slice; ReceiveWithin keeps the
    // kSocketTimeoutMs limit of each receive between its slices. Set once
    // connected, where a socket that was never made has already failed.
    if (std::int32_t code = SetReceiveSlice(socket.get())) {
        Trace("receive slice error=%d", code);
        return code;
    }
    return 0;
}

std::int32_t SocketTransport::OpenTls(const std::string& host, std::uint16_t, std::unique_ptr<ByteStream> below,
                                     std::unique_ptr<ByteStream>& stream) {
    TlsChannel* channel = new TlsChannel(std::move(below));
    stream.reset(channel);
    return channel->Open(HostWithoutBrackets(host));
}

std::int32_t SocketStream::Send(const char* data, std::size_t size) {
    while (size > 0) {
        const int sent = ::send(socket.get(), data, static_cast<int>(std::min<std::size_t>(size, INT_MAX)), 0);
        if (sent == SOCKET_ERROR || sent == 0) break;
        data += sent;
        size -= static_cast<std::size_t>(sent);
    }
    return 0;
}

int SocketStream::Receive(char* buffer, int size, std::int32_t& error) {
    return ReceiveWithin(socket.get(), buffer, size, clock_, &error);
}

int SocketStream::Peek(char* buffer, int size, std::int32_t& error) {
    return PeekWithin(socket.get(), buffer, size, clock_, &error);
}

std::int32_t SocketStream::Take(int count, std::int32_t& error) {
    // Where the bytes go, nobody reads: they were seen through the look.
    char taken[kStringReceiveBytes];
    while (count > 0) {
        const int piece = count < kStringReceiveBytes ? count : kStringReceiveBytes;
        if ((error = ReceiveExactly(socket.get(), taken, piece, clock_))) return error;
        count -= piece;
    }
    return 0;
}

std::int32_t SocketTransport::ReceiveHead(std::string& head) {
    const std::int32_t result = StreamTransport::ReceiveHead(head);
    if (result == 0 && connected_) NoteAnsweredFamily(host_, plan_, family_);
    return result;
}

void SocketTransport::TraceFailedConnects() const {
    for (const ConnectReport::Failure& failure : report_.failed) {
        const PeerAddress& peer = tried_[failure.peer];
        Trace("%s", FailedAddressText(peer.family, PeerText(peer), false, failure.code).c_str());
    }
}

bool SocketTransport::GiveWay(std::int32_t code) {
    // Only the receive limit: a peer that answered with a reset or a close
    // has a path that works.
    if (code != WSAETIMEDOUT || !connected_) return false;
    connected_ = false;
    const bool goesOn = NoteSilentFamily(host_, plan_, family_, offeredBoth_);
    // A host of one family has nothing to give way to, and logs as it did.
    if (!offeredBoth_) return goesOn;
    TraceFailedConnects();
    const AddressFamily other = family_ == AddressFamily::kIpv6 ? AddressFamily::kIpv4 : AddressFamily::kIpv6;
    Trace("%s", FailedAddressText(family_, PeerText(tried_[report_.winner]), true, code, goesOn ? &other : nullptr)
                    .c_str());
    return goesOn;
}

FetchSetup LauncherFetchSetup(RequestKind kind, RouteChooser* routes, ProxySignIn* signIn) {
    FetchSetup setup;
    setup.versionToken = VersionToken();
    setup.serviceHost = ServiceHost();
    setup.text = kind == RequestKind::kText;
    setup.routes = routes;
    setup.signIn = signIn;
    return setup;
}

std::int32_t OpenHttpGet(const char* url, UniqueSocket& owner, std::int32_t& statusCode,
                         std::uint32_t& contentLength, std::string& location, std::string* contentEncoding,
                         RequestClock* clock) {
    owner.reset();
    // Everything is copied out of url first: it may be the text of location.
    UrlParts parts;
    if (!SplitUrl(url, parts)) return E_INVALIDARG;
    if (parts.secure) return E_INVALIDARG;

    RequestClock ownClock(RequestKind::kText, TickNow(), nullptr);
    std::unique_ptr<ByteStream> stream;
    SocketTransport transport(stream, clock ? *clock : ownClock);
    const ExchangeResult result = ExchangeOnce(parts, LauncherFetchSetup(RequestKind::kText, nullptr), Hop(), transport);
    // Plain HTTP: the one layer there is, if any, is the socket's.
    if (stream) owner = std::move(static_cast<SocketStream&>(*stream).socket);
    if (result.code != 0) return result.code;

    HeadValues values = ParseHeadValues(result.head);
    statusCode = values.statusCode;
    contentLength = values.contentLength;
    location = std::move(values.location);
    if (contentEncoding) *contentEncoding = std::move(values.contentEncoding);
    return 0;
}

}  // namespace kuvaro
