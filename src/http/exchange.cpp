#include "http/exchange.h"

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

// A head that fills this is refused anyway, so one look never needs more.
constexpr int kHeadPeekBytes = static_cast<int>(kMaxHeadBytes);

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

void SocketTransport::Disconnect() {
    tls_.reset();
    socket_.reset();
}

std::int32_t SocketTransport::Connect(const std::string& host, std::uint16_t port) {
    Disconnect();
    // Once the window has been gone for the grace, a request does not even
    // begin: no lookup, and no server sees a connection it would wait on.
    if (std::int32_t code = StillWanted(clock_)) return code;
    connected_ = false;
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
    if (std::int32_t code = ConnectFirst(tried_, plan_.first, clock_, socket_, &family, &report_)) {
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
    if (std::int32_t code = SetReceiveSlice(socket_.get())) {
        Trace("receive slice error=%d", code);
        return code;
    }
    return 0;
}

std::int32_t SocketTransport::StartTls(const std::string& host) {
    tls_.reset(new TlsChannel);
    return tls_->Open(socket_.get(), HostWithoutBrackets(host), clock_);
}

std::int32_t SocketTransport::Send(const std::string& bytes) {
    if (tls_)
        tls_->Send(bytes.data(), bytes.size());
    else
        ::send(socket_.get(), bytes.data(), static_cast<int>(bytes.size()), 0);
    return 0;
}

std::int32_t SocketTransport::ReceiveHead(std::string& head) {
    // Not a byte of the body may be taken from the socket: the body readers
    // start exactly at its first byte. The bytes that are there are looked at
    // first and only those the head reader took are then received, so the
    // socket is left exactly where one-byte receives would leave it, at two
    // receives per piece instead of one per byte. Under Wine each receive is
    // a wineserver round trip: a 200-byte head from nginx took some 50 ms one
    // byte at a time on a busy machine, under 1 ms this way.
    TlsChannel* channel = tls_.get();
    const SOCKET socket = socket_.get();
    HeadReader reader;
    HeadReader::State state = HeadReader::State::More;
    char pending[kHeadPeekBytes];
    std::int32_t result = 0;
    while (state == HeadReader::State::More) {
        std::int32_t error = 0;
        const int got = channel ? channel->Peek(pending, kHeadPeekBytes, clock_, &error)
                                : PeekWithin(socket, pending, kHeadPeekBytes, clock_, &error);
        if (got == SOCKET_ERROR) {
            result = error;
            break;
        }
        if (got == 0) {
            result = RPC_E_INVALID_HEADER;
            break;
        }
        int taken = 0;
        while (taken < got && state == HeadReader::State::More) state = reader.Add(pending[taken++]);
        if (channel) {
            channel->Take(taken);
        } else if (std::int32_t code = ReceiveExactly(socket, pending, taken, clock_)) {
            result = code;
            break;
        }
    }
    if (result == 0 && state == HeadReader::State::TooLong) result = RPC_E_INVALID_HEADER;
    head = reader.head();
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

std::int32_t SocketTransport::SkipBody(std::uint64_t bytes) {
    char buffer[kStringReceiveBytes];
    while (bytes > 0) {
        const int wanted = bytes < sizeof buffer ? static_cast<int>(bytes) : static_cast<int>(sizeof buffer);
        std::int32_t error = 0;
        const int got = tls_ ? tls_->Receive(buffer, wanted, clock_, &error)
                             : ReceiveWithin(socket_.get(), buffer, wanted, clock_, &error);
        if (got == SOCKET_ERROR) return error;
        // The answer named more than came: the connection is no good for
        // the next one.
        if (got == 0) return RPC_E_INVALID_DATA;
        bytes -= static_cast<std::uint64_t>(got);
    }
    return 0;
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
                         RequestClock* clock, std::unique_ptr<TlsChannel>* tls) {
    std::unique_ptr<TlsChannel> ownTls;
    std::unique_ptr<TlsChannel>& channel = tls ? *tls : ownTls;
    RequestClock ownClock(RequestKind::kText, TickNow(), nullptr);
    SocketTransport transport(owner, channel, clock ? *clock : ownClock);
    transport.Disconnect();

    // Everything is copied out of url first: it may be the text of location.
    UrlParts parts;
    if (!SplitUrl(url, parts)) return E_INVALIDARG;
    if (parts.secure && !tls) return E_INVALIDARG;

    std::string head;
    std::int32_t code = 0;
    bool connectFailed = false;
    ExchangeOnce(parts, LauncherFetchSetup(RequestKind::kText, nullptr), Hop(), transport, head, code,
                 connectFailed);
    if (code != 0) return code;

    HeadValues values = ParseHeadValues(head);
    statusCode = values.statusCode;
    contentLength = values.contentLength;
    location = std::move(values.location);
    if (contentEncoding) *contentEncoding = std::move(values.contentEncoding);
    return 0;
}

}  // namespace kuvaro
