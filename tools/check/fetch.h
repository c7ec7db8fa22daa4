// One fetch as the launcher makes it, described as data: every answer of
// the redirect chain and what became of the body. A Source produces it (the
// web server over HTTP or HTTPS, or a web root on disk); the judgement (judgement.h) weighs it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "http/request_clock.h"

namespace kuvaro::check {

// Takes a body as it arrives. Returning false stops the reading there (a
// text that grew past what the launcher accepts, an archive found damaged).
class BodySink {
public:
    virtual ~BodySink() = default;
    // The final answer's head, before the first byte of its body; a source
    // without heads (a web root on disk) never calls it.
    virtual void Head(const std::string& head) { (void)head; }
    virtual bool Take(const char* data, std::size_t length) = 0;
};

// One request and its answer's head.
struct Exchange {
    std::string url;
    std::string head;  // empty when the head never came complete
};

struct FetchResult {
    enum class Outcome {
        kBody,               // a 200 answer; its body went to the sink
        kNotFound,           // a 404 answer
        kTooManyRedirects,   // kMaxExchanges answers without a 200 or 404
        kUnusableLocation,   // a redirect (3xx) to an address without "://" (or none)
        kStatus,             // an answer other than 200, 404 or a redirect: 403, 500, ...
        kBadHead,            // the peer closed inside the head, or it grew too long
        kNetwork,            // no connection, a time-out, a reset
        kCertificate,        // an https:// server whose chain or name did not verify
        kTlsHandshake,       // an https:// server without TLS 1.2 or later (or without TLS)
        kDowngrade,          // a redirect from https:// to plain http://, which the launcher refuses
        kUnsafeLocation,     // a redirect to an address with a control byte or a blank, which the launcher refuses
    };
    Outcome outcome = Outcome::kNetwork;
    std::vector<Exchange> exchanges;  // in order; the last is the one the outcome is about
    std::string detail;               // for kBadHead, kNetwork, kCertificate and kTlsHandshake: what happened
    int status = 0;                   // for kStatus: the status code

    // The final body, for kBody:
    bool lengthAnnounced = false;       // the head had a "Content-Length: " the launcher reads
    std::uint64_t announcedLength = 0;  // its value
    std::uint64_t bodyBytes = 0;        // bytes received
    bool stoppedBySink = false;         // the sink ended the reading before the body's end
    bool overran = false;               // more bytes arrived than announced
};

// Where the resources come from. The URL is always the one the launcher
// would ask for.
class Source {
public:
    virtual ~Source() = default;
    // `kind` tells a text (resource information, digest text, statement)
    // from an archive: through a proxy, a text is asked for without a cached copy.
    virtual FetchResult Fetch(const std::string& url, BodySink& sink, RequestKind kind) = 0;
    // True when answers come with heads worth inspecting (an HTTP server);
    // false for files read straight from a web root.
    virtual bool HasHeads() const = 0;
};

}  // namespace kuvaro::check
