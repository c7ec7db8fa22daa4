// Downloads over HTTP/1.0: one connection with its redirect loop, the body
// into a string or a file, progress calls and cancellation through an
// IBindStatusCallback-shaped sink. Runs on the update worker thread only.
// Besides AddRef and Release around the call, the sink hears OnProgress
// alone, with the platform's status codes
// BINDSTATUS_BEGINDOWNLOADDATA, BINDSTATUS_DOWNLOADINGDATA (a "data" call)
// and BINDSTATUS_ENDDOWNLOADDATA.
//
// Results are HRESULTs in one space: 0 for success, negative for every
// failure, so that none of the client's own outcomes can be mistaken for a
// system error (as zlib keeps one space, errors below zero):
//   kHttpNotFound                an answer had status 404 (traced once per run for each address)
//   kHttpTooManyRedirects        kMaxExchanges exchanges without a 200 or 404 answer
//   kInsecureRedirect            an https answer redirected to a URL that is not https (traced)
//   kUnsafeRedirect              a Location with a control byte or a blank (traced)
//   kProxyUnavailable, kProxySignIn, kProxyRefused
//                                the player's proxy answered for itself (traced)
//   E_INVALIDARG                 empty or relative URL (a missing Location included; the answer
//                                that gave it traced once per run for its status and address)
//   RPC_E_INVALID_HEADER         the peer closed inside the head, or the head reached kMaxHeadBytes
//   RPC_E_INVALID_DATA           file download whose byte count differs from a non-zero Content-Length;
//                                string download that ended before its non-zero Content-Length, or
//                                whose decoded text would pass kMaxStringBodyBytes; a body that does
//                                not decode in its content coding (corrupt, or cut short)
//   kUnsupportedEncoding         the answer's Content-Encoding is none the client reads (traced)
//   RPC_E_TIMEOUT                a text not complete in kTextRequestLimitMs; an archive that got less
//                                than kArchiveFloorBytes in kArchiveFloorWindowMs
//   E_ABORT                      the sink returned non-zero from a data call; the cancellation's
//                                window has been closed for longer than its grace
//   Winsock's errors (WSAGetLastError) and the system's (GetLastError) as HRESULT_FROM_WIN32:
//                                WSAETIMEDOUT for a receive that waited kSocketTimeoutMs for its
//                                first byte, a target's error() for a piece it refused
//   For https: Schannel's and the certificate checks' own codes (see tls_channel.h), traced;
//                                kTlsCutShort, a Winsock number, carried like the others
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "http/content_coding.h"
#include "http/exchange.h"
#include "http/request_context.h"
#include "http/request_clock.h"
#include "http/wire_limits.h"
#include "platform/unique_handle.h"

#include <urlmon.h>

namespace kuvaro {

// The client's own outcomes, in the interface facility (FACILITY_ITF) from
// 0x0200 on, where COM leaves the codes to the interface that defines them.
// No error of the system or of Winsock, carried as HRESULT_FROM_WIN32
// (FACILITY_WIN32), can equal one.
constexpr std::int32_t ClientResult(std::uint16_t code) {
    return static_cast<std::int32_t>(0x80000000u | static_cast<std::uint32_t>(FACILITY_ITF) << 16 | code);
}
constexpr std::int32_t kHttpNotFound = ClientResult(0x0201);
constexpr std::int32_t kHttpTooManyRedirects = ClientResult(0x0202);
// Once a request has gone over TLS, it never goes on without it.
inline const std::int32_t kInsecureRedirect = INET_E_REDIRECT_FAILED;
// The player's proxy answered for itself: it could not reach the server
// (502, 503, 504), which a later attempt may mend; it wants a sign-in (407);
// it refused the tunnel (403 and the like). Traced with the proxy and status.
constexpr std::int32_t kProxyUnavailable = ClientResult(0x0203);
constexpr std::int32_t kProxySignIn = ClientResult(0x0204);
constexpr std::int32_t kProxyRefused = ClientResult(0x0205);
// An answer in a content coding the client does not read.
constexpr std::int32_t kUnsupportedEncoding = ClientResult(0x0206);
// A redirect to an address holding a control byte or a blank (traced).
constexpr std::int32_t kUnsafeRedirect = ClientResult(0x0207);

// A code of the layers below (0, a positive error number of the system or
// of Winsock, or an HRESULT) in the result space above: an error number as
// HRESULT_FROM_WIN32 makes it (the same bits, in a constant expression),
// everything else as it is.
constexpr std::int32_t DownloadResult(std::int32_t code) {
    return code > 0 ? static_cast<std::int32_t>(0x80000000u | static_cast<std::uint32_t>(FACILITY_WIN32) << 16 |
                                                (static_cast<std::uint32_t>(code) & 0xFFFFu))
                    : code;
}

class HttpConnection {
public:
    // The ways and the sign-in of `context`, when given; without one, always
    // straight to the servers and no sign-in.
    explicit HttpConnection(const RequestContext* context = nullptr);
    virtual ~HttpConnection();  // closes the connection
    HttpConnection(const HttpConnection&) = delete;
    HttpConnection& operator=(const HttpConnection&) = delete;

    // Redirect loop; on 0 `stream` is at the first body byte of a 200 answer,
    // else one of the results above. Without a clock, the connection has a
    // text request's clock of its own; a clock given must outlive the
    // reading of the body.
    std::int32_t Open(const char* url);
    std::int32_t Open(const char* url, RequestClock& clock, RequestKind kind = RequestKind::kText);

    std::int32_t statusCode = 0;
    std::uint32_t contentLength = 0;
    std::string contentEncoding;  // of the last answer; empty when it had none
    // Head lines of the caller's own for every request Open makes ("Name:
    // value\r\n" each), and whether they ask for a part of the file: its
    // 206 and 416 answers then end Open with 0 as a 200 does. The whole
    // head of the answer Open ended at is kept in `head`.
    std::string requestFields;
    bool partialRequest = false;
    std::string head;
    // The connection's top layer (TLS over the socket, or the socket), from
    // which the body is read.
    std::unique_ptr<ByteStream> stream;
    // "host:port" of the proxy whose own answer ended Open with one of the
    // proxy results; empty otherwise.
    std::string refusingProxy;
    RouteChooser* routes;  // null: always straight
    ProxySignIn* signIn;   // null: not at all

private:
    std::unique_ptr<RequestClock> ownClock_;
};

// On a connection of its own, closed before the call returns: the body
// appended to `text`, decoded; progress calls when `sink` is given, with
// AddRef/Release on it around the call. A text request: within
// kTextRequestLimitMs. With a `context`, it goes the context's ways, is
// ended by its cancellation, and names in it the proxy that refused it.
std::int32_t DownloadToString(const char* url, std::string& text, IBindStatusCallback* sink = nullptr,
                              RequestContext* context = nullptr);
// Creates or empties `fileName` first, then the decoded body into it,
// kFileReceiveBytes per receive; progress and the length check count the
// bytes received. An archive: at least kArchiveFloorBytes in every
// kArchiveFloorWindowMs; a `context` as for DownloadToString.
std::int32_t DownloadToFile(const char* url, const wchar_t* fileName, IBindStatusCallback* sink,
                            RequestContext* context = nullptr);

// A write that reports success but stores fewer bytes leaves no last error;
// it is still a failed write, and fails the download with this system error
// number (carried as HRESULT_FROM_WIN32, like the others).
constexpr std::int32_t kShortWrite = ERROR_WRITE_FAULT;

// Where an archive's decoded body goes, piece by piece, when it does not go
// into a file as it is.
class BodyTarget : public BodyDecoder::Output {
public:
    // Why Put returned false: a system error number or an HRESULT, which
    // the download returns as DownloadResult gives it.
    virtual std::int32_t error() const = 0;

protected:
    ~BodyTarget() = default;
};

// An archive request as DownloadToFile, with the decoded body handed to
// `target` instead of a file. A failed attempt leaves in `target` what it
// took; the caller starts the next one with a fresh target.
std::int32_t DownloadToTarget(const char* url, BodyTarget& target, IBindStatusCallback* sink,
                              RequestContext* context = nullptr);

// The cancellation of `context`, if any; and the refusing proxy of
// `connection`'s last Open written into `context`, when there is one.
Cancellation* CancellationOf(const RequestContext* context);
void NoteRefusal(const HttpConnection& connection, RequestContext* context);

// For every reader of an answer's body: the answer's coding, or
// kUnsupportedEncoding (traced) for a coding the client does not read.
std::int32_t CodingOf(const std::string& encoding, ContentCoding* coding);
// One receive of body bytes from the answer's connection, as
// ByteStream::Receive has it.
int ReceiveBody(const HttpConnection& answer, char* buffer, int size, std::int32_t& error);
// An archive answer's body after its head, decoded from `coding` into
// `out`, to its Content-Length or, without one, to the connection's end.
// Progress runs from `offset` (where the body starts in the file) to
// `offset` plus the Content-Length; `received`, when given, grows by every
// body byte off the wire. A result as DownloadToTarget's.
std::int32_t ReadArchiveBodyAt(const HttpConnection& answer, ContentCoding coding, BodyTarget& out,
                               IBindStatusCallback* sink, std::uint64_t offset, std::uint64_t* received);

}  // namespace kuvaro
