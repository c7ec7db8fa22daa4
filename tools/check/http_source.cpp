#include "check/http_source.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "check/connect_posix.h"
#include "common/unique_fd.h"
#include "http/byte_stream.h"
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

// A failure's code is only a token: what the operator is told is kept in
// the transport's detail, which every layer writes.
constexpr std::int32_t kFailed = -1;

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

// A receive (or, with MSG_PEEK, a look) with the socket's time-out: >0
// bytes, 0 closed, -1 failed (`error` set).
ssize_t Receive(int socket, char* buffer, std::size_t size, int flags, int timeoutMs, std::string& error) {
    while (true) {
        const ssize_t n = ::recv(socket, buffer, size, flags);
        if (n >= 0) return n;
        if (errno == EINTR) continue;
        error = (errno == EAGAIN || errno == EWOULDBLOCK) ? "no answer within " + Seconds(timeoutMs)
                                                           : SystemError("receiving failed", errno);
        return -1;
    }
}

// A layer of the check's connections, which also tells whether bytes
// arrive after a body of its announced length.
class CheckStream : public ByteStream {
public:
    // Whether the server sent more within kOverrunWaitMs; `buffer` is
    // scratch space.
    virtual bool MoreArrives(char* buffer, std::size_t size) = 0;
};

// A connected socket with its send and receive time-outs set to `timeoutMs`.
class SocketStream final : public CheckStream {
public:
    SocketStream(int timeoutMs, std::string& detail) : timeoutMs_(timeoutMs), detail_(detail) {}
    std::int32_t Send(const char* data, std::size_t size) override {
        return SendAll(socket.get(), std::string(data, size), timeoutMs_, detail_) ? 0 : kFailed;
    }
    int Receive(char* buffer, int size, std::int32_t& error) override { return Read(buffer, size, 0, error); }
    int Peek(char* buffer, int size, std::int32_t& error) override { return Read(buffer, size, MSG_PEEK, error); }
    std::int32_t Take(int count, std::int32_t& error) override {
        char taken[kMaxHeadBytes];
        while (count > 0) {
            const int got = Read(taken, std::min(count, static_cast<int>(sizeof taken)), 0, error);
            if (got == kStreamFailed) return error;
            if (got == 0) {
                detail_ = "the server closed the connection inside the head";
                return error = kFailed;
            }
            count -= got;
        }
        return 0;
    }
    bool Readable(int waitMs) {
        pollfd waiting{socket.get(), POLLIN, 0};
        return ::poll(&waiting, 1, waitMs) > 0;
    }
    bool MoreArrives(char* buffer, std::size_t size) override {
        return Readable(kOverrunWaitMs) && ::recv(socket.get(), buffer, size, MSG_DONTWAIT) > 0;
    }

    UniqueFd socket;

private:
    int Read(char* buffer, int size, int flags, std::int32_t& error) {
        const ssize_t n = ::kuvaro::check::Receive(socket.get(), buffer, static_cast<std::size_t>(size), flags,
                                                   timeoutMs_, detail_);
        if (n >= 0) return static_cast<int>(n);
        error = kFailed;
        return kStreamFailed;
    }

    int timeoutMs_;
    std::string& detail_;
};

std::string TlsFailure(TlsStatus status, const std::string& error, int timeoutMs, const char* waiting) {
    return status == TlsStatus::kTimedOut ? std::string(waiting) + " within " + Seconds(timeoutMs) : error;
}

// OpenSSL over the socket stream below, which it owns: TLS ends before the
// socket closes. OpenSSL reads and writes the socket itself.
class OpenSslStream final : public CheckStream {
public:
    OpenSslStream(std::unique_ptr<SocketStream> below, int timeoutMs, std::string& detail)
        : below_(std::move(below)), timeoutMs_(timeoutMs), detail_(detail) {}
    TlsStatus Open(SSL_CTX* context, const std::string& host, std::string& error) {
        return tls_.Open(context, below_->socket.get(), host, error);
    }
    std::int32_t Send(const char* data, std::size_t size) override {
        const TlsStatus status = tls_.SendAll(std::string(data, size), detail_);
        if (status == TlsStatus::kOk) return 0;
        detail_ = TlsFailure(status, "sending the request failed: " + detail_, timeoutMs_,
                             "the request could not be sent");
        return kFailed;
    }
    int Receive(char* buffer, int size, std::int32_t& error) override {
        return Read(&TlsConnection::Receive, buffer, size, error);
    }
    int Peek(char* buffer, int size, std::int32_t& error) override {
        return Read(&TlsConnection::Peek, buffer, size, error);
    }
    // Inside TLS, a whole record is read and the rest kept for the next
    // receive: taking what a look showed never waits.
    std::int32_t Take(int count, std::int32_t& error) override {
        char taken[kMaxHeadBytes];
        while (count > 0) {
            const int got = Receive(taken, std::min(count, static_cast<int>(sizeof taken)), error);
            if (got <= 0) return error = kFailed;
            count -= got;
        }
        return 0;
    }
    bool MoreArrives(char* buffer, std::size_t size) override {
        if (tls_.HasPending()) return true;
        if (!below_->Readable(kOverrunWaitMs)) return false;
        // What is waiting may be TLS's closing alert, which is no body byte.
        std::size_t got = 0;
        std::string ignored;
        return tls_.Receive(buffer, size, got, ignored) == TlsStatus::kOk;
    }

private:
    using ReadCall = TlsStatus (TlsConnection::*)(char*, std::size_t, std::size_t&, std::string&);
    int Read(ReadCall read, char* buffer, int size, std::int32_t& error) {
        std::size_t got = 0;
        const TlsStatus status = (tls_.*read)(buffer, static_cast<std::size_t>(size), got, detail_);
        if (status == TlsStatus::kOk) return static_cast<int>(got);
        if (status == TlsStatus::kClosed) return 0;
        detail_ = TlsFailure(status, "receiving failed: " + detail_, timeoutMs_, "no answer");
        error = kFailed;
        return kStreamFailed;
    }

    // First, so that it closes last.
    std::unique_ptr<SocketStream> below_;
    TlsConnection tls_;
    int timeoutMs_;
    std::string& detail_;
};

// The handshake of an https:// exchange with the server at `where`. False
// when it failed, with the outcome that makes and its detail.
bool Handshake(OpenSslStream& stream, SSL_CTX* context, const UrlParts& where, int timeoutMs,
               FetchResult::Outcome& failed, std::string& detail) {
    using Outcome = FetchResult::Outcome;
    const std::string server = where.host + ":" + std::to_string(where.port);
    std::string error;
    switch (stream.Open(context, where.host, error)) {
        case TlsStatus::kOk:
            return true;
        case TlsStatus::kCertificate:
            failed = Outcome::kCertificate;
            detail = "the certificate of " + server + " did not verify: " + error;
            return false;
        case TlsStatus::kHandshake:
            failed = Outcome::kTlsHandshake;
            detail = "no TLS 1.2 or later with " + server + ": " + error;
            return false;
        case TlsStatus::kTimedOut:
            failed = Outcome::kNetwork;
            detail = "no TLS handshake with " + server + " within " + Seconds(timeoutMs);
            return false;
        case TlsStatus::kClosed:
        case TlsStatus::kFailed:
            break;
    }
    failed = Outcome::kNetwork;
    detail = "the TLS handshake with " + server + " failed: " + error;
    return false;
}

// The fetch's transport over POSIX sockets and OpenSSL: the layers go to
// `stream` (the caller's owner), and what a failure means for the operator
// is kept here, by outcome.
class CheckTransport final : public StreamTransport {
public:
    using Outcome = FetchResult::Outcome;
    CheckTransport(std::unique_ptr<ByteStream>& stream, HttpSource& source, int timeoutMs,
                   SSL_CTX* (*trust)(HttpSource&, std::string&))
        : StreamTransport(stream), source_(source), timeoutMs_(timeoutMs), trust_(trust) {}

    Outcome failure() const { return failure_; }
    const std::string& detail() const { return detail_; }

private:
    std::int32_t OpenSocket(const std::string& host, std::uint16_t port,
                            std::unique_ptr<ByteStream>& stream) override {
        failure_ = Outcome::kNetwork;
        UrlParts where;
        where.host = host;
        where.port = port;
        SocketStream* made = new SocketStream(timeoutMs_, detail_);
        stream.reset(made);
        return ConnectToHost(where, timeoutMs_, made->socket, detail_) ? 0 : kFailed;
    }
    std::int32_t OpenTls(const std::string& host, std::uint16_t port, std::unique_ptr<ByteStream> below,
                         std::unique_ptr<ByteStream>& stream) override {
        // Every layer under TLS here is the socket's.
        std::unique_ptr<SocketStream> socket(static_cast<SocketStream*>(below.release()));
        OpenSslStream* made = new OpenSslStream(std::move(socket), timeoutMs_, detail_);
        stream.reset(made);
        failure_ = Outcome::kNetwork;
        SSL_CTX* context = trust_(source_, detail_);
        if (!context) return kFailed;
        UrlParts where;
        where.host = host;
        where.port = port;
        return Handshake(*made, context, where, timeoutMs_, failure_, detail_) ? 0 : kFailed;
    }
    std::int32_t HeadBrokeOff(HeadEnd end, const std::string& head) override {
        failure_ = Outcome::kBadHead;
        if (end == HeadEnd::kTooLong)
            detail_ = "the head reached " + std::to_string(kMaxHeadBytes) + " bytes without its blank line";
        else
            detail_ = head.empty() ? "the server closed the connection without an answer"
                                   : "the server closed the connection inside the head";
        return kFailed;
    }
    std::int32_t BodyBrokeOff() override {
        failure_ = Outcome::kNetwork;
        detail_ = "the proxy closed the connection inside its answer's body";
        return kFailed;
    }

    HttpSource& source_;
    int timeoutMs_;
    SSL_CTX* (*trust_)(HttpSource&, std::string&);
    Outcome failure_ = Outcome::kNetwork;
    std::string detail_;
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
    std::unique_ptr<ByteStream> stream;
    CheckTransport transport(stream, *this, timeoutMs, &HttpSource::Trust);
    FetchSetup setup;
    setup.versionToken = kLauncherVersionToken;
    setup.serviceHost = settings_.serviceHost;
    setup.extraFields = kCheckField;
    setup.text = kind == RequestKind::kText;
    setup.routes = settings_.routes;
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
    // Every layer this transport makes is one of the check's own.
    CheckStream& body = static_cast<CheckStream&>(*stream);
    result.outcome = Outcome::kBody;
    sink.Head(head);
    result.lengthAnnounced = !TextBetween(head.c_str(), "Content-Length: ", "\r\n").empty();
    result.announcedLength = fetched.values.contentLength;
    std::unique_ptr<char[]> buffer(new char[kReceiveBytes]);
    while (!result.lengthAnnounced || result.bodyBytes < result.announcedLength) {
        std::int32_t error = 0;
        const int n = body.Receive(buffer.get(), static_cast<int>(kReceiveBytes), error);
        if (n == kStreamFailed) {
            result.outcome = Outcome::kNetwork;
            result.detail = transport.detail() + " while reading the body";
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
    result.overran = body.MoreArrives(buffer.get(), kReceiveBytes);
    return result;
}

}  // namespace kuvaro::check
