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
#include "http/head.h"
#include "http/request.h"
#include "http/url.h"

namespace kuvaro::check {
namespace {

constexpr int kStatusOk = 200;
constexpr int kStatusNotFound = 404;
constexpr char kCheckField[] = "Kuvaro-Check";

// The launcher's request, so that the server answers as it answers players,
// with one field more by which operators tell the check from players in
// their logs (nginx: $http_kuvaro_check).
std::string CheckRequest(const UrlParts& parts, const std::string& serviceHost) {
    std::string request = BuildRequest(parts, kLauncherVersionToken, serviceHost.c_str());
    request.insert(request.size() - 2, std::string(kCheckField) + ": kuvaro-publish check\r\n");
    return request;
}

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

}  // namespace

std::string HttpSource::LoadTrust() {
    std::string error;
    tls_ = MakeTlsContext(settings_.caFile, error);
    return error;
}

FetchResult HttpSource::Fetch(const std::string& url, BodySink& sink) {
    using Outcome = FetchResult::Outcome;
    FetchResult result;
    std::string current = url;
    const int timeoutMs = settings_.timeoutMs;

    bool secure = false;
    for (int exchange = 0; exchange < kMaxExchanges; ++exchange) {
        result.exchanges.push_back({current, std::string()});
        UrlParts parts;
        const bool split = SplitUrl(current.c_str(), parts);
        // As the launcher: once a request went inside TLS, a redirect out
        // of it is refused, never followed.
        if (split && secure && !parts.secure) {
            result.outcome = Outcome::kDowngrade;
            return result;
        }
        if (!split) {
            result.outcome = Outcome::kUnusableLocation;
            return result;
        }
        secure = parts.secure;
        Link link;
        std::string error;
        if (!ConnectToHost(parts, timeoutMs, link.socket, error)) {
            result.outcome = Outcome::kNetwork;
            result.detail = error;
            return result;
        }
        if (parts.secure) {
            if (!tls_) {
                if (std::string problem = LoadTrust(); !problem.empty()) {
                    result.outcome = Outcome::kNetwork;
                    result.detail = problem;
                    return result;
                }
            }
            if (!OpenTls(tls_.get(), parts, timeoutMs, link, result.outcome, result.detail)) return result;
        }
        if (!Send(link, CheckRequest(parts, settings_.serviceHost), timeoutMs, error)) {
            result.outcome = Outcome::kNetwork;
            result.detail = error;
            return result;
        }

        // One byte per receive, so that not one byte of the body is taken
        // with the head: the socket is then where the launcher's look at
        // the waiting bytes, and its taking only the head's, leave it. The
        // bytes on the wire are the same either way (inside TLS, a whole
        // record is read and the rest kept for the next receive).
        HeadReader reader;
        HeadReader::State state = HeadReader::State::More;
        while (state == HeadReader::State::More) {
            char byte = 0;
            const ssize_t n = Receive(link, &byte, 1, timeoutMs, error);
            if (n < 0) {
                result.outcome = Outcome::kNetwork;
                result.detail = error;
                return result;
            }
            if (n == 0) {
                result.outcome = Outcome::kBadHead;
                result.detail = reader.head().empty() ? "the server closed the connection without an answer"
                                                      : "the server closed the connection inside the head";
                result.exchanges.back().head = reader.head();
                return result;
            }
            state = reader.Add(byte);
        }
        result.exchanges.back().head = reader.head();
        if (state == HeadReader::State::TooLong) {
            result.outcome = Outcome::kBadHead;
            result.detail = "the head reached " + std::to_string(kMaxHeadBytes) + " bytes without its blank line";
            return result;
        }

        const HeadValues values = ParseHeadValues(reader.head());
        if (values.statusCode == kStatusNotFound) {
            result.outcome = Outcome::kNotFound;
            return result;
        }
        if (values.statusCode == 0) {
            result.outcome = Outcome::kBadHead;
            result.detail = "the answer has no status line the launcher reads";
            return result;
        }
        // The launcher follows any other answer like a redirect, so one
        // without a Location just fails; what matters to the operator is
        // why the server refused, which its status says.
        if (values.statusCode != kStatusOk && !IsRedirect(values.statusCode)) {
            result.outcome = Outcome::kStatus;
            result.status = values.statusCode;
            return result;
        }
        if (values.statusCode != kStatusOk) {
            current = values.location;
            continue;
        }

        result.outcome = Outcome::kBody;
        sink.Head(reader.head());
        result.lengthAnnounced = !TextBetween(reader.head().c_str(), "Content-Length: ", "\r\n").empty();
        result.announcedLength = values.contentLength;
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
    result.outcome = Outcome::kTooManyRedirects;
    return result;
}

}  // namespace kuvaro::check
