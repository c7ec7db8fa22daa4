#include "http/download.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <mutex>
#include <set>

#include "diag/trace.h"
#include "diag/wire_text.h"
#include "http/content_coding.h"
#include "http/exchange.h"
#include "http/socket_wait.h"
#include "http/tls_channel.h"
#include "http/url.h"
#include "platform/last_error.h"
#include "platform/write_all.h"

namespace kuvaro {
namespace {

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

// An answer that ended a request without its file is what support needs to
// see first (a 403 of a file the web server cannot read, a 404 of a wrong
// server block); the retries every few seconds would repeat it without
// end, so each status for each address is told once per run.
void NoteFailedAnswer(int status, const std::string& url) {
    static std::mutex lock;
    static std::set<std::string> noted;
    const std::string logged = LoggedUrl(url);
    {
        std::lock_guard<std::mutex> hold(lock);
        if (!noted.insert(std::to_string(status) + " " + logged).second) return;
    }
    Trace("answer %d for %s", status, logged.c_str());
}

// Decoded text goes straight into the caller's string.
class TextOutput final : public BodyDecoder::Output {
public:
    explicit TextOutput(std::string& text) : text_(text) {}
    bool Put(const char* data, std::size_t size) override {
        text_.append(data, size);
        return true;
    }

private:
    std::string& text_;
};

// Decoded archive bytes go straight into the file, one WriteFile per piece.
class FileOutput final : public BodyTarget {
public:
    explicit FileOutput(HANDLE file) : file_(file) {}
    bool Put(const char* data, std::size_t size) override {
        if (WriteAll(file_, data, size)) return true;
        const DWORD code = ::GetLastError();
        error_ = code != 0 ? static_cast<std::int32_t>(code) : kShortWrite;
        return false;
    }
    std::int32_t error() const override { return error_; }

private:
    HANDLE file_;
    std::int32_t error_ = 0;
};


std::int32_t ReadBodyToString(const HttpConnection& answer, std::string& text, IBindStatusCallback* sink) {
    ContentCoding coding;
    if (std::int32_t refused = CodingOf(answer.contentEncoding, &coding)) return refused;
    // Plain text the string held before counts toward the length like the
    // body's own bytes; an encoded body's length is that of its wire bytes.
    std::uint64_t counted = coding == ContentCoding::kIdentity ? text.size() : 0;
    // A peer that never stops sending, or a small body that inflates
    // enormously, is refused at the cap before memory holds more.
    BodyDecoder decoder(coding, kMaxStringBodyBytes - std::min(text.size(), kMaxStringBodyBytes));
    TextOutput out(text);
    if (sink) sink->OnProgress(0, answer.contentLength, BINDSTATUS_BEGINDOWNLOADDATA, nullptr);
    char buffer[kStringReceiveBytes];
    while (answer.contentLength == 0 || counted < answer.contentLength) {
        std::int32_t error = 0;
        const int got = ReceiveBody(answer, buffer, kStringReceiveBytes, error);
        if (got == 0) break;
        if (got == kStreamFailed) return DownloadResult(error);
        counted += static_cast<std::uint64_t>(got);
        if (decoder.Feed(buffer, static_cast<std::size_t>(got), out) != BodyDecoder::Status::kOk)
            return RPC_E_INVALID_DATA;
        if (sink && sink->OnProgress(ProgressValue(counted), answer.contentLength, BINDSTATUS_DOWNLOADINGDATA, nullptr) != 0)
            return E_ABORT;
    }
    // An answer that named its length and ended before it was broken off:
    // its first bytes are no shorter text (a digest or an address cut in two).
    if (answer.contentLength != 0 && counted < answer.contentLength) return RPC_E_INVALID_DATA;
    if (decoder.Finish() != BodyDecoder::Status::kOk) return RPC_E_INVALID_DATA;
    if (sink) sink->OnProgress(ProgressValue(counted), answer.contentLength, BINDSTATUS_ENDDOWNLOADDATA, nullptr);
    return 0;
}

// The archive answers whose body the caller reads from the first byte.
std::int32_t ReadArchiveBody(const HttpConnection& answer, BodyTarget& out, IBindStatusCallback* sink) {
    ContentCoding coding;
    if (std::int32_t refused = CodingOf(answer.contentEncoding, &coding)) return refused;
    return ReadArchiveBodyAt(answer, coding, out, sink, 0, nullptr);
}

}  // namespace

// The coding of the answer, or the result that refuses it. A server that
// picks a coding the request never offered is worth a trace line: nothing
// else would tell the operator why every attempt fails.
std::int32_t CodingOf(const std::string& encoding, ContentCoding* coding) {
    *coding = ParseContentCoding(encoding);
    if (*coding != ContentCoding::kUnknown) return 0;
    Trace("content-encoding=%s", LoggedWireText(encoding).c_str());
    return kUnsupportedEncoding;
}

int ReceiveBody(const HttpConnection& answer, char* buffer, int size, std::int32_t& error) {
    return answer.stream->Receive(buffer, size, error);
}

// Progress and the length check count the bytes on the wire; what `out`
// gets is the decoded archive, which the caller unpacks and verifies.
std::int32_t ReadArchiveBodyAt(const HttpConnection& answer, ContentCoding coding, BodyTarget& out,
                               IBindStatusCallback* sink, std::uint64_t offset, std::uint64_t* received) {
    BodyDecoder decoder(coding, std::numeric_limits<std::size_t>::max());
    const std::uint64_t total = answer.contentLength == 0 ? 0 : offset + answer.contentLength;
    if (sink) sink->OnProgress(ProgressValue(offset), ProgressValue(total), BINDSTATUS_BEGINDOWNLOADDATA, nullptr);
    std::unique_ptr<char[]> buffer(new char[kFileReceiveBytes]);
    std::uint64_t count = 0;
    while (answer.contentLength == 0 || count < answer.contentLength) {
        std::int32_t error = 0;
        const int got = ReceiveBody(answer, buffer.get(), kFileReceiveBytes, error);
        if (got == 0) break;
        if (got == kStreamFailed) return DownloadResult(error);
        if (received) *received += static_cast<std::uint64_t>(got);
        const BodyDecoder::Status status = decoder.Feed(buffer.get(), static_cast<std::size_t>(got), out);
        if (status == BodyDecoder::Status::kOutputFailed) return DownloadResult(out.error());
        if (status != BodyDecoder::Status::kOk) return RPC_E_INVALID_DATA;
        count += static_cast<std::uint64_t>(got);
        if (sink && sink->OnProgress(ProgressValue(offset + count), ProgressValue(total), BINDSTATUS_DOWNLOADINGDATA,
                                     nullptr) != 0)
            return E_ABORT;
    }
    // A file must be whole: the caller unpacks it next.
    if (answer.contentLength != 0 && count != answer.contentLength) return RPC_E_INVALID_DATA;
    if (decoder.Finish() != BodyDecoder::Status::kOk) return RPC_E_INVALID_DATA;
    if (sink) sink->OnProgress(ProgressValue(offset + count), ProgressValue(total), BINDSTATUS_ENDDOWNLOADDATA, nullptr);
    return 0;
}

HttpConnection::HttpConnection(const RequestContext* context)
    : routes(context ? context->routes : nullptr), signIn(context ? context->signIn : nullptr) {}

HttpConnection::~HttpConnection() = default;

std::int32_t HttpConnection::Open(const char* url) {
    ownClock_.reset(new RequestClock(RequestKind::kText, TickNow(), nullptr));
    return Open(url, *ownClock_);
}

std::int32_t HttpConnection::Open(const char* url, RequestClock& clock, RequestKind kind) {
    SocketTransport transport(stream, clock);
    FetchSetup setup = LauncherFetchSetup(kind, routes, signIn);
    setup.extraFields = requestFields;
    setup.partial = partialRequest;
    const FetchOutcome outcome = Fetch(url, setup, transport);
    if (outcome.answered) {
        statusCode = outcome.values.statusCode;
        contentLength = outcome.values.contentLength;
        contentEncoding = outcome.values.contentEncoding;
        head = outcome.exchanges.back().head;
    }
    const FetchExchange& last = outcome.exchanges.back();
    switch (outcome.end) {
    case FetchEnd::kAnswered: return 0;
    case FetchEnd::kNotFound:
        NoteFailedAnswer(outcome.values.statusCode, last.url);
        return kHttpNotFound;
    case FetchEnd::kTooManyRedirects: return kHttpTooManyRedirects;
    case FetchEnd::kNoAbsoluteUrl:
        // An answer without a usable Location (a 403, a 500) ends the fetch
        // at the next address; the answer is what failed.
        if (outcome.answered && outcome.exchanges.size() >= 2)
            NoteFailedAnswer(outcome.values.statusCode, outcome.exchanges[outcome.exchanges.size() - 2].url);
        return E_INVALIDARG;
    case FetchEnd::kDowngrade:
        Trace("redirect from https refused: %s", LoggedUrl(last.url).c_str());
        return kInsecureRedirect;
    case FetchEnd::kUnsafeLocation:
        Trace("redirect refused, control byte or blank in %s", LoggedUrl(last.url).c_str());
        return kUnsafeRedirect;
    case FetchEnd::kTransportFailed: return DownloadResult(outcome.code);
    case FetchEnd::kProxyUnavailable:
    case FetchEnd::kProxySignIn:
    case FetchEnd::kProxyRefused:
        // The player's network, not the service, stopped the request: the
        // log must say so, or support would look for a server fault.
        refusingProxy = last.hop.proxyHost + ":" + std::to_string(last.hop.proxyPort);
        Trace("proxy %s answered %d for %s", refusingProxy.c_str(),
              static_cast<int>(outcome.values.statusCode), LoggedUrl(last.url).c_str());
        return outcome.end == FetchEnd::kProxyUnavailable ? kProxyUnavailable
               : outcome.end == FetchEnd::kProxySignIn    ? kProxySignIn
                                                          : kProxyRefused;
    }
    return E_UNEXPECTED;
}

Cancellation* CancellationOf(const RequestContext* context) { return context ? context->cancel : nullptr; }

void NoteRefusal(const HttpConnection& connection, RequestContext* context) {
    if (context && !connection.refusingProxy.empty()) context->refusingProxy = connection.refusingProxy;
}

std::int32_t DownloadToString(const char* url, std::string& text, IBindStatusCallback* sink, RequestContext* context) {
    SinkReference reference(sink);
    RequestClock clock(RequestKind::kText, TickNow(), CancellationOf(context));
    HttpConnection connection(context);
    std::int32_t result = connection.Open(url, clock, RequestKind::kText);
    NoteRefusal(connection, context);
    if (result != 0) return result;
    return ReadBodyToString(connection, text, sink);
}

std::int32_t DownloadToFile(const char* url, const wchar_t* fileName, IBindStatusCallback* sink,
                            RequestContext* context) {
    SinkReference reference(sink);
    RequestClock clock(RequestKind::kArchive, TickNow(), CancellationOf(context));
    // Made before the first exchange: the file exists, empty, also when the
    // download then fails. Declared before the connection, so that the
    // socket is closed before the file.
    UniqueFile file(::CreateFileW(fileName, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, 0, nullptr));
    if (!file) return DownloadResult(static_cast<std::int32_t>(LastErrorOr(ERROR_OPEN_FAILED)));
    HttpConnection connection(context);
    std::int32_t result = connection.Open(url, clock, RequestKind::kArchive);
    NoteRefusal(connection, context);
    if (result != 0) return result;
    FileOutput out(file.get());
    return ReadArchiveBody(connection, out, sink);
}

std::int32_t DownloadToTarget(const char* url, BodyTarget& target, IBindStatusCallback* sink,
                              RequestContext* context) {
    SinkReference reference(sink);
    RequestClock clock(RequestKind::kArchive, TickNow(), CancellationOf(context));
    HttpConnection connection(context);
    std::int32_t result = connection.Open(url, clock, RequestKind::kArchive);
    NoteRefusal(connection, context);
    if (result != 0) return result;
    return ReadArchiveBody(connection, target, sink);
}

}  // namespace kuvaro
