#include "http/download.h"

#include <memory>

#include "http/exchange.h"

namespace kuvaro {
namespace {

constexpr int kStringReceiveBytes = 8192;
// Under Wine every receive costs wineserver round trips whatever its size:
// over loopback 256 KiB receives took a 64 MiB body in about 0.14 s where
// 64 KiB took 0.24 s; 512 KiB gained nothing more and 1 MiB came back in
// uneven pieces. A slow link still fills a receive only partly, so the
// progress calls come as often as the bytes do.
constexpr int kFileReceiveBytes = 256 * 1024;

// A write that reports success but stores fewer bytes leaves no last error;
// it is still a failed write.
constexpr std::int32_t kShortWrite = ERROR_WRITE_FAULT;

constexpr int kStatusOk = 200;
constexpr int kStatusNotFound = 404;

// The download's own reference on the sink, held around the whole call and
// given back after the connection (socket and file) has been closed.
class SinkReference {
public:
    explicit SinkReference(IBindStatusCallback* sink) : sink_(sink) {
        if (sink_) sink_->AddRef();
    }
    ~SinkReference() {
        if (sink_) sink_->Release();
    }
    SinkReference(const SinkReference&) = delete;
    SinkReference& operator=(const SinkReference&) = delete;

private:
    IBindStatusCallback* sink_;
};

ULONG ProgressValue(std::uint64_t count) { return static_cast<ULONG>(count); }

// The string readers share everything but who owns the connection. There is
// no check of the final length: a peer that closes early still gives 0.
std::int32_t ReadBodyToString(SOCKET socket, std::uint32_t contentLength, std::string& text,
                              IBindStatusCallback* sink) {
    if (sink) sink->OnProgress(0, contentLength, BINDSTATUS_BEGINDOWNLOADDATA, nullptr);
    char buffer[kStringReceiveBytes];
    while (contentLength == 0 || text.size() < contentLength) {
        int got = ::recv(socket, buffer, kStringReceiveBytes, 0);
        if (got == 0) break;
        if (got == SOCKET_ERROR) return ::WSAGetLastError();
        // A peer that never stops sending (no Content-Length, never closing)
        // would otherwise grow the string until the worker runs out of memory.
        if (text.size() + static_cast<std::size_t>(got) > kMaxStringBodyBytes) return RPC_E_INVALID_DATA;
        text.append(buffer, static_cast<std::size_t>(got));
        if (sink &&
            sink->OnProgress(ProgressValue(text.size()), contentLength, BINDSTATUS_DOWNLOADINGDATA, nullptr) != 0)
            return E_ABORT;
    }
    if (sink) sink->OnProgress(ProgressValue(text.size()), contentLength, BINDSTATUS_ENDDOWNLOADDATA, nullptr);
    return 0;
}

std::int32_t ReadBodyToFile(SOCKET socket, HANDLE file, std::uint32_t contentLength, IBindStatusCallback* sink) {
    if (sink) sink->OnProgress(0, contentLength, BINDSTATUS_BEGINDOWNLOADDATA, nullptr);
    std::unique_ptr<char[]> buffer(new char[kFileReceiveBytes]);
    std::uint64_t count = 0;
    while (contentLength == 0 || count < contentLength) {
        int got = ::recv(socket, buffer.get(), kFileReceiveBytes, 0);
        if (got == 0) break;
        if (got == SOCKET_ERROR) return ::WSAGetLastError();
        DWORD written = 0;
        if (!::WriteFile(file, buffer.get(), static_cast<DWORD>(got), &written, nullptr) ||
            written != static_cast<DWORD>(got)) {
            DWORD code = ::GetLastError();
            return code != 0 ? static_cast<std::int32_t>(code) : kShortWrite;
        }
        count += static_cast<std::uint64_t>(got);
        if (sink && sink->OnProgress(ProgressValue(count), contentLength, BINDSTATUS_DOWNLOADINGDATA, nullptr) != 0)
            return E_ABORT;
    }
    // A file must be whole: the caller unpacks it next.
    if (contentLength != 0 && count != contentLength) return RPC_E_INVALID_DATA;
    if (sink) sink->OnProgress(ProgressValue(count), contentLength, BINDSTATUS_ENDDOWNLOADDATA, nullptr);
    return 0;
}

}  // namespace

HttpConnection::HttpConnection() = default;

HttpConnection::~HttpConnection() = default;

std::int32_t HttpConnection::Open(const char* url) {
    // Each answer's Location is written over the current URL; an answer
    // without one leaves it empty, and the next exchange refuses it.
    std::string current(url);
    for (int exchange = 0; exchange < kMaxExchanges; ++exchange) {
        std::int32_t result = OpenHttpGet(current.c_str(), socket, statusCode, contentLength, current);
        if (result != 0) return result;
        if (statusCode == kStatusOk) return 0;
        // Detected so that a missing file is not downloaded as the server's
        // human-readable 404 page.
        if (statusCode == kStatusNotFound) return kHttpNotFound;
    }
    return kHttpTooManyRedirects;
}

std::int32_t HttpConnection::GetToString(const char* url, std::string& text, IBindStatusCallback* sink) {
    std::int32_t result = Open(url);
    if (result != 0) return result;
    return ReadBodyToString(socket.get(), contentLength, text, sink);
}

std::int32_t DownloadToString(IUnknown* /*caller*/, const char* url, std::string& text, DWORD /*reserved*/,
                              IBindStatusCallback* sink) {
    SinkReference reference(sink);
    HttpConnection connection;
    std::int32_t result = connection.Open(url);
    if (result != 0) return result;
    return ReadBodyToString(connection.socket.get(), connection.contentLength, text, sink);
}

std::int32_t DownloadToFile(IUnknown* /*caller*/, const char* url, const char* fileName, DWORD /*reserved*/,
                            IBindStatusCallback* sink) {
    SinkReference reference(sink);
    HttpConnection connection;
    // Made before the first exchange: the file exists, empty, also when the
    // download then fails.
    connection.file.reset(::CreateFileA(fileName, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, 0, nullptr));
    if (!connection.file) return static_cast<std::int32_t>(::GetLastError());
    std::int32_t result = connection.Open(url);
    if (result != 0) return result;
    return ReadBodyToFile(connection.socket.get(), connection.file.get(), connection.contentLength, sink);
}

}  // namespace kuvaro
