#include "check/http_source.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "check/connect_posix.h"
#include "common/unique_fd.h"
#include "http/fetch_core.h"
#include "http/head.h"
#include "http/url.h"

namespace kuvaro::check {
namespace {

// The launcher's request, so that the server answers as it answers players,
// with one field more by which operators tell the check from players in
// their logs (nginx: $http_kuvaro_check).
constexpr char kCheckField[] = "Kuvaro-Check: kuvaro-publish check\r\n";

bool IsRedirect(int status) { return status >= 300 && status <= 399; }
// Every body is received in the launcher's archive-sized pieces: how a
// body is cut into receives changes nothing a server sees.
constexpr std::size_t kReceiveBytes = kFileReceiveBytes;
// After a body of its announced length, how long to wait for bytes that
// should not come. A server that keeps the connection open costs this much
// per resource; the launcher stops reading at the announced length anyway.
constexpr int kOverrunWaitMs = 1000;

using tools::UniqueFd;

std::string SystemError(const char* what, int code) { return std::string(what) + ": " + std::strerror(code); }

std::string Seconds(int milliseconds) {
    const int whole = milliseconds / 1000;
    const int tenths = (milliseconds % 1000) / 100;
    return std::to_string(whole) + (tenths ? "." + std::to_string(tenths) : "") + " s";
}

bool SendAll(int socket, const std::string& bytes, int timeoutMs, std::string& error) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(socket, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            error = (errno == EAGAIN || errno == EWOULDBLOCK)
                        ? "the request could not be sent within " + Seconds(timeoutMs)
                        : SystemError("sending the request failed", errno);
            return false;
        }
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

// A receive with the socket's time-out: >0 bytes, 0 closed, -1 failed
// (`error` set).
ssize_t Receive(int socket, char* buffer, std::size_t size, int timeoutMs, std::string& error) {
    while (true) {
        const ssize_t n = ::recv(socket, buffer, size, 0);
        if (n >= 0) return n;
        if (errno == EINTR) continue;
        error = (errno == EAGAIN || errno == EWOULDBLOCK) ? "no answer within " + Seconds(timeoutMs)
                                                           : SystemError("receiving failed", errno);
        return -1;
    }
}

// One exchange's connection: the socket, and TLS over it for an https://
// address. Plain HTTP goes to the socket exactly as it did before TLS.
struct Link {
    UniqueFd socket;
    std::unique_ptr<TlsConnection> tls;
};

std::string TlsFailure(TlsStatus status, const std::string& error, int timeoutMs, const char* waiting) {
    return status == TlsStatus::kTimedOut ? std::string(waiting) + " within " + Seconds(timeoutMs) : error;
}

bool Send(Link& link, const std::string& bytes, int timeoutMs, std::string& error) {
    if (!link.tls) return SendAll(link.socket.get(), bytes, timeoutMs, error);
    const TlsStatus status = link.tls->SendAll(bytes, error);
    if (status == TlsStatus::kOk) return true;
    error = TlsFailure(status, "sending the request failed: " + error, timeoutMs, "the request could not be sent");
    return false;
}

ssize_t Receive(Link& link, char* buffer, std::size_t size, int timeoutMs, std::string& error) {
    if (!link.tls) return Receive(link.socket.get(), buffer, size, timeoutMs, error);
    std::size_t got = 0;
    const TlsStatus status = link.tls->Receive(buffer, size, got, error);
    if (status == TlsStatus::kOk) return static_cast<ssize_t>(got);
    if (status == TlsStatus::kClosed) return 0;
    error = TlsFailure(status, "receiving failed: " + error, timeoutMs, "no answer");
    return -1;
}

// After a body of its announced length: whether the server sent more.
bool MoreArrives(Link& link, char* buffer, std::size_t size) {
    if (link.tls && link.tls->HasPending()) return true;
    pollfd waiting{link.socket.get(), POLLIN, 0};
    if (::poll(&waiting, 1, kOverrunWaitMs) <= 0) return false;
    if (!link.tls) return ::recv(link.socket.get(), buffer, size, MSG_DONTWAIT) > 0;
    // What is waiting may be TLS's closing alert, which is no body byte.
    std::size_t got = 0;
    std::string ignored;
    return link.tls->Receive(buffer, size, got, ignored) == TlsStatus::kOk;
}

// The handshake of an https:// exchange. False when it failed, with the
// outcome that makes and its detail.
bool OpenTls(SSL_CTX* context, const UrlParts& parts, int timeoutMs, Link& link, FetchResult::Outcome& failed,
             std::string& detail) {
    using Outcome = FetchResult::Outcome;
    const std::string where = parts.host + ":" + std::to_string(parts.port);
    link.tls.reset(new TlsConnection);
    std::string error;
    switch (link.tls->Open(context, link.socket.get(), parts.host, error)) {
        case TlsStatus::kOk:
            return true;
        case TlsStatus::kCertificate:
            failed = Outcome::kCertificate;
            detail = "the certificate of " + where + " did not verify: " + error;
            return false;
        case TlsStatus::kHandshake:
            failed = Outcome::kTlsHandshake;
            detail = "no TLS 1.2 or later with " + where + ": " + error;
            return false;
        case TlsStatus::kTimedOut:
            failed = Outcome::kNetwork;
            detail = "no TLS handshake with " + where + " within " + Seconds(timeoutMs);
            return false;
        case TlsStatus::kClosed:
        case TlsStatus::kFailed:
            break;
    }
    failed = Outcome::kNetwork;
    detail = "the TLS handshake with " + where + " failed: " + error;
    return false;
}

// The fetch's transport over POSIX sockets and OpenSSL. A failure's code
// is only a token: what the operator is told is kept here, by outcome.
class CheckTransport final : public FetchTransport {
public:
    using Outcome = FetchResult::Outcome;
    CheckTransport(HttpSource& source, int timeoutMs, SSL_CTX* (*trust)(HttpSource&, std::string&))
        : source_(source), timeoutMs_(timeoutMs), trust_(trust) {}

    void Disconnect() override { link_ = Link(); }
    std::int32_t Connect(const std::string& host, std::uint16_t port) override {
        Disconnect();
        UrlParts where;
        where.host = host;
        where.port = port;
        return ConnectToHost(where, timeoutMs_, link_.socket, detail_) ? 0 : Fail(Outcome::kNetwork);
    }
    std::int32_t StartTls(const std::string& host) override {
        SSL_CTX* context = trust_(source_, detail_);
        if (!context) return Fail(Outcome::kNetwork);
        UrlParts where;
        where.host = host;
        where.port = port_;
        return OpenTls(context, where, timeoutMs_, link_, failure_, detail_) ? 0 : kFailed;
    }
    std::int32_t Send(const std::string& bytes) override {
        return ::kuvaro::check::Send(link_, bytes, timeoutMs_, detail_) ? 0 : Fail(Outcome::kNetwork);
    }
    // One byte per receive, so that not one byte of the body is taken
    // with the head: the socket is then where the launcher's look at
    // the waiting bytes, and its taking only the head's, leave it. The
    // bytes on the wire are the same either way (inside TLS, a whole
    // record is read and the rest kept for the next receive).
    std::int32_t ReceiveHead(std::string& head) override {
        HeadReader reader;
        HeadReader::State state = HeadReader::State::More;
        while (state == HeadReader::State::More) {
            char byte = 0;
            const ssize_t n = Receive(link_, &byte, 1, timeoutMs_, detail_);
            if (n < 0) {
                head = reader.head();
                return Fail(Outcome::kNetwork);
            }
            if (n == 0) {
                head = reader.head();
                detail_ = head.empty() ? "the server closed the connection without an answer"
                                       : "the server closed the connection inside the head";
                return Fail(Outcome::kBadHead);
            }
            state = reader.Add(byte);
        }
        head = reader.head();
        if (state == HeadReader::State::TooLong) {
            detail_ = "the head reached " + std::to_string(kMaxHeadBytes) + " bytes without its blank line";
            return Fail(Outcome::kBadHead);
        }
        return 0;
    }

    std::int32_t SkipBody(std::uint64_t bytes) override {
        char buffer[4096];
        while (bytes > 0) {
            const std::size_t wanted = bytes < sizeof buffer ? static_cast<std::size_t>(bytes) : sizeof buffer;
            const ssize_t n = Receive(link_, buffer, wanted, timeoutMs_, detail_);
            if (n < 0) return Fail(Outcome::kNetwork);
            if (n == 0) {
                detail_ = "the proxy closed the connection inside its answer's body";
                return Fail(Outcome::kNetwork);
            }
            bytes -= static_cast<std::uint64_t>(n);
        }
        return 0;
    }

    // The server's port, for what a TLS failure says.
    void ServerPort(std::uint16_t port) { port_ = port; }
    Link& link() { return link_; }
    Outcome failure() const { return failure_; }
    const std::string& detail() const { return detail_; }

private:
    static constexpr std::int32_t kFailed = -1;
    std::int32_t Fail(Outcome outcome) {
        failure_ = outcome;
        return kFailed;
    }

    HttpSource& source_;
    int timeoutMs_;
    SSL_CTX* (*trust_)(HttpSource&, std::string&);
    std::uint16_t port_ = 0;
    Link link_;
    Outcome failure_ = Outcome::kNetwork;
    std::string detail_;
};

// The server's port as the TLS failure names it: the one of the address
// being fetched, also when a proxy carries the tunnel.
class PortNoting final : public RouteChooser {
public:
    PortNoting(CheckTransport& transport, RouteChooser* routes) : transport_(transport), routes_(routes) {}
    Route RouteFor(const UrlParts& url) override {
        transport_.ServerPort(url.port);
        return routes_ ? routes_->RouteFor(url) : Route();
    }

private:
    CheckTransport& transport_;
    RouteChooser* routes_;
};

std::string StatusLineOf(const std::string& head) { return head.substr(0, head.find("\r\n")); }

// The launcher stops at any answer but 200 and 404 only when the next
// address fails; the operator is better told what the server said.
bool StoppedByStatus(const FetchOutcome& fetched, FetchResult& result) {
    if (fetched.end != FetchEnd::kNoAbsoluteUrl || fetched.exchanges.size() < 2) return false;
    const int status = ParseHeadValues(fetched.exchanges[fetched.exchanges.size() - 2].head).statusCode;
    if (IsRedirect(status)) return false;
    result.exchanges.pop_back();
    if (status == 0) {
        result.outcome = FetchResult::Outcome::kBadHead;
        result.detail = "the answer has no status line the launcher reads";
    } else {
        result.outcome = FetchResult::Outcome::kStatus;
        result.status = status;
    }
    return true;
}

}  // namespace

std::string HttpSource::LoadTrust() {
    std::string error;
    tls_ = MakeTlsContext(settings_.caFile, error);
    return error;
}

SSL_CTX* HttpSource::Trust(HttpSource& source, std::string& error) {
    if (!source.tls_) {
        if (std::string problem = source.LoadTrust(); !problem.empty()) {
            error = problem;
            return nullptr;
        }
    }
    return source.tls_.get();
}

FetchResult HttpSource::Fetch(const std::string& url, BodySink& sink, RequestKind kind) {
    using Outcome = FetchResult::Outcome;
    FetchResult result;
    const int timeoutMs = settings_.timeoutMs;
    CheckTransport transport(*this, timeoutMs, &HttpSource::Trust);
    PortNoting routes(transport, settings_.routes);
    FetchSetup setup;
    setup.versionToken = kLauncherVersionToken;
    setup.serviceHost = settings_.serviceHost;
    setup.extraFields = kCheckField;
    setup.text = kind == RequestKind::kText;
    setup.routes = &routes;
    const FetchOutcome fetched = ::kuvaro::Fetch(url, setup, transport);
    for (const FetchExchange& exchange : fetched.exchanges) result.exchanges.push_back({exchange.url, exchange.head});

    switch (fetched.end) {
    case FetchEnd::kAnswered: break;
    case FetchEnd::kNotFound: result.outcome = Outcome::kNotFound; return result;
    case FetchEnd::kTooManyRedirects: result.outcome = Outcome::kTooManyRedirects; return result;
    case FetchEnd::kNoAbsoluteUrl:
        if (!StoppedByStatus(fetched, result)) result.outcome = Outcome::kUnusableLocation;
        return result;
    case FetchEnd::kDowngrade: result.outcome = Outcome::kDowngrade; return result;
    case FetchEnd::kUnsafeLocation: result.outcome = Outcome::kUnsafeLocation; return result;
    case FetchEnd::kTransportFailed:
        result.outcome = transport.failure();
        result.detail = transport.detail();
        return result;
    case FetchEnd::kProxyUnavailable:
    case FetchEnd::kProxySignIn:
    case FetchEnd::kProxyRefused: {
        const Hop& hop = fetched.exchanges.back().hop;
        result.outcome = Outcome::kNetwork;
        result.detail = "the proxy " + hop.proxyHost + ":" + std::to_string(hop.proxyPort) + " answered \"" +
                        StatusLineOf(fetched.exchanges.back().head) + "\"";
        return result;
    }
    }

    const std::string& head = fetched.exchanges.back().head;
    Link& link = transport.link();
    std::string error;
    result.outcome = Outcome::kBody;
    sink.Head(head);
    result.lengthAnnounced = !TextBetween(head.c_str(), "Content-Length: ", "\r\n").empty();
    result.announcedLength = fetched.values.contentLength;
    std::unique_ptr<char[]> buffer(new char[kReceiveBytes]);
    while (!result.lengthAnnounced || result.bodyBytes < result.announcedLength) {
        const ssize_t n = Receive(link, buffer.get(), kReceiveBytes, timeoutMs, error);
        if (n < 0) {
            result.outcome = Outcome::kNetwork;
            result.detail = error + " while reading the body";
            return result;
        }
        if (n == 0) return result;
        result.bodyBytes += static_cast<std::uint64_t>(n);
        if (!sink.Take(buffer.get(), static_cast<std::size_t>(n))) {
            result.stoppedBySink = true;
            return result;
        }
    }
    if (result.bodyBytes > result.announcedLength) {
        result.overran = true;
        return result;
    }
    // HTTP/1.0 without keep-alive: the server should close now.
    result.overran = MoreArrives(link, buffer.get(), kReceiveBytes);
    return result;
}

}  // namespace kuvaro::check
