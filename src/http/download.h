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
//   E_INVALIDARG                 empty or relative URL (a missing Location included)
//   RPC_E_INVALID_HEADER         the peer closed inside the head, or the head reached 4096 bytes
//   RPC_E_INVALID_DATA           file download whose byte count differs from a non-zero Content-Length;
//                                string download that would pass kMaxStringBodyBytes
//   E_ABORT                      the sink returned non-zero from a status-5 (data) call
//   Winsock errors (WSAGetLastError) and system errors (GetLastError), unchanged
#pragma once

#include <cstdint>
#include <string>

#include "platform/unique_handle.h"

#include <urlmon.h>

namespace kuvaro {

constexpr std::int32_t kHttpNotFound = 2;
constexpr std::int32_t kHttpTooManyRedirects = 12;
constexpr int kMaxExchanges = 10;
// A string download is only ever a digest text, the resource information or
// an error report's answer; a peer that keeps sending is cut off here.
constexpr std::size_t kMaxStringBodyBytes = 1024 * 1024;

class HttpConnection {
public:
    HttpConnection();
    virtual ~HttpConnection();  // closes the socket, then the file
    HttpConnection(const HttpConnection&) = delete;
    HttpConnection& operator=(const HttpConnection&) = delete;

    // Redirect loop; on 0 `socket` is at the first body byte of a 200 answer.
    std::int32_t Open(const char* url);
    // Open, then the body appended to `text`; progress calls when `sink` is
    // given (no AddRef/Release: the caller keeps it alive). Socket stays open.
    std::int32_t GetToString(const char* url, std::string& text, IBindStatusCallback* sink);

    std::int32_t statusCode = 0;
    std::uint32_t contentLength = 0;
    // Declared file first: members are destroyed in reverse, and the socket
    // is closed before the file.
    UniqueFile file;
    UniqueSocket socket;
};

// On a connection of its own; AddRef/Release on the sink around the call.
std::int32_t DownloadToString(IUnknown* caller, const char* url, std::string& text, DWORD reserved,
                              IBindStatusCallback* sink);
// Creates or empties `fileName` first, then the body into it, up to 256 KiB per receive.
std::int32_t DownloadToFile(IUnknown* caller, const char* url, const char* fileName, DWORD reserved,
                            IBindStatusCallback* sink);

}  // namespace kuvaro
