// The bytes of the requests the client sends: an HTTP/1.0 GET, straight to
// the server or through a proxy, and the CONNECT that opens a tunnel.
#pragma once

#include <string>

#include "http/url.h"

namespace kuvaro {

// `versionToken` is the " OS<platform>/<major>.<minor>.<build>;" text and
// `serviceHost` the web server whose home page the User-Agent names (the
// build setting, with or without its scheme: see ServiceOrigin). The Host
// line carries HostFieldOf(url). Every part of `url` goes as
// EncodedForRequest writes it, so no byte of it ends or splits a line.
std::string BuildRequest(const UrlParts& url, const std::string& versionToken, const char* serviceHost);

// How a GET differs when it goes to a proxy rather than to the server.
struct ProxyForm {
    // The request line names the whole URL (RFC 9112, 3.2.2): a proxy has
    // no other way to know the server.
    bool absoluteTarget = false;
    // "Pragma: no-cache" (RFC 9111, 5.4), the one form HTTP/1.0 caches know:
    // a cached copy of a text must never hide a newer release.
    bool noCache = false;
    // "Cache-Control: max-age=0" (RFC 9111, 5.2.1.1): a cache may answer
    // only after the server has confirmed its copy, so an archive rewritten
    // in place is never handed out in its old form, while an unchanged one
    // still comes from the cache.
    bool revalidate = false;
};

// BuildRequest's head with `form` applied; with neither set it is
// BuildRequest's to the byte.
std::string BuildRequest(const UrlParts& url, const std::string& versionToken, const char* serviceHost,
                         const ProxyForm& form);

// "http://host[:port]path": the URL as a proxy is told it; the port is left
// out when it is the scheme's own. Host and path as EncodedForRequest
// writes them.
std::string AbsoluteTarget(const UrlParts& url);

// "CONNECT host:port HTTP/1.0" (RFC 9110, 9.3.6) with Host and the same
// User-Agent: the tunnel a TLS exchange runs in through a proxy.
std::string BuildConnect(const UrlParts& url, const std::string& versionToken, const char* serviceHost);

}  // namespace kuvaro
