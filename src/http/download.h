// Downloads over HTTP/1.0: one connection with its redirect loop, the body
// into a string or a file, progress calls and cancellation through an
// IBindStatusCallback-shaped sink. Runs on the update worker thread only.
// The sink hears OnProgress alone, with the platform's status codes
// BINDSTATUS_BEGINDOWNLOADDATA, BINDSTATUS_DOWNLOADINGDATA (a "data" call)
// and BINDSTATUS_ENDDOWNLOADDATA.
//
// Results are 32-bit codes, 0 for success; everything else is a failure:
//   kHttpNotFound (2)            an answer had status 404
//   kHttpTooManyRedirects (12)   10 exchanges without a 200 or 404 answer
//   kInsecureRedirect            an https answer redirected to a URL that is not https (traced)
//   kProxyUnavailable, kProxySignIn, kProxyRefused
//                                the player's proxy answered for itself (traced)
//   E_INVALIDARG                 empty or relative URL (a missing Location included)
//   RPC_E_INVALID_HEADER         the peer closed inside the head, or the head reached 4096 bytes
//   RPC_E_INVALID_DATA           file download whose byte count differs from a non-zero Content-Length;
//                                string download that ended before its non-zero Content-Length, or
//                                whose decoded text would pass kMaxStringBodyBytes; a body that does
//                                not decode in its content coding (corrupt, or cut short)
//   kUnsupportedEncoding         the answer's Content-Encoding is none the client reads (traced)
//   RPC_E_TIMEOUT                a text not complete in kTextRequestLimitMs; an archive that got less
//                                than kArchiveFloorBytes in kArchiveFloorWindowMs
//   WSAETIMEDOUT                 a receive that waited kSocketTimeoutMs for its first byte
//   E_ABORT                      the sink returned non-zero from a status-5 (data) call; the
//                                cancellation's window has been closed for longer than its grace
//   Winsock errors (WSAGetLastError) and system errors (GetLastError), unchanged
//   For https: Schannel's and the certificate checks' own codes (see tls_channel.h), traced
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "http/content_coding.h"
#include "http/exchange.h"
#include "http/request_clock.h"
#include "http/wire_limits.h"
#include "platform/unique_handle.h"

#include <urlmon.h>

namespace kuvaro {

constexpr std::int32_t kHttpNotFound = 2;
constexpr std::int32_t kHttpTooManyRedirects = 12;
// Once a request has gone over TLS, it never goes on without it.
inline const std::int32_t kInsecureRedirect = INET_E_REDIRECT_FAILED;
// The player's proxy answered for itself: it could not reach the server
// (502, 503, 504), which a later attempt may mend; it wants a sign-in (407);
// it refused the tunnel (403 and the like). Traced with the proxy and status.
inline const std::int32_t kProxyUnavailable = HRESULT_FROM_WIN32(ERROR_HOST_UNREACHABLE);
inline const std::int32_t kProxySignIn = HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED);
inline const std::int32_t kProxyRefused = HRESULT_FROM_WIN32(ERROR_NETWORK_ACCESS_DENIED);
// "host:port" of the proxy that last gave one of the three results above;
// empty while none has. Worker thread only.
std::string LastRefusingProxy();
// An answer in a content coding the client does not read.
inline const std::int32_t kUnsupportedEncoding = HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED);

class HttpConnection {
public:
    HttpConnection();
    virtual ~HttpConnection();  // closes the socket
    HttpConnection(const HttpConnection&) = delete;
    HttpConnection& operator=(const HttpConnection&) = delete;

    // Redirect loop; on 0 `socket` is at the first body byte of a 200 answer.
    // Without a clock, the loop has a text request's clock of its own.
    std::int32_t Open(const char* url);
    std::int32_t Open(const char* url, RequestClock& clock, RequestKind kind = RequestKind::kText);
    // Open, then the body appended to `text`, decoded; progress calls when
    // `sink` is given (no AddRef/Release: the caller keeps it alive). A text
    // request: within kTextRequestLimitMs, and ended by `cancel` when given.
    // Socket stays open.
    std::int32_t GetToString(const char* url, std::string& text, IBindStatusCallback* sink,
                             Cancellation* cancel = nullptr);

    std::int32_t statusCode = 0;
    std::uint32_t contentLength = 0;
    std::string contentEncoding;  // of the last answer; empty when it had none
    UniqueSocket socket;
    // Set while the answer comes over TLS: its body is read through it.
    std::unique_ptr<TlsChannel> tls;
    // The ways to the servers: those of the run's RouteScope when one lives
    // (see proxy_discovery.h); null: always straight.
    RouteChooser* routes;
    // How a proxy that asks is signed in to, likewise; null: not at all.
    ProxySignIn* signIn;
};

// On a connection of its own; AddRef/Release on the sink around the call.
// A text request, as GetToString.
std::int32_t DownloadToString(IUnknown* caller, const char* url, std::string& text, DWORD reserved,
                              IBindStatusCallback* sink, Cancellation* cancel = nullptr);
// Creates or empties `fileName` first, then the decoded body into it, 256 KiB
// per receive; progress and the length check count the bytes received. An
// archive: at least kArchiveFloorBytes in every kArchiveFloorWindowMs, and
// ended by `cancel` when given.
std::int32_t DownloadToFile(IUnknown* caller, const char* url, const wchar_t* fileName, DWORD reserved,
                            IBindStatusCallback* sink, Cancellation* cancel = nullptr);

// A write that reports success but stores fewer bytes leaves no last error;
// it is still a failed write, and fails the download with this.
constexpr std::int32_t kShortWrite = ERROR_WRITE_FAULT;

// Where an archive's decoded body goes, piece by piece, when it does not go
// into a file as it is.
class BodyTarget : public BodyDecoder::Output {
public:
    // The result of the download after Put returned false.
    virtual std::int32_t error() const = 0;

protected:
    ~BodyTarget() = default;
};

// An archive request as DownloadToFile, with the decoded body handed to
// `target` instead of a file. A failed attempt leaves in `target` what it
// took; the caller starts the next one with a fresh target.
std::int32_t DownloadToTarget(const char* url, BodyTarget& target, IBindStatusCallback* sink,
                              Cancellation* cancel = nullptr);

}  // namespace kuvaro
