// Fetching from a live web server exactly as the launcher does: its request
// head byte for byte (http/request.h), its URL splitting, host rule and head
// reading (http/url.h, http/host_rule.h, http/head.h), its redirect loop and
// limits (http/wire_limits.h), over POSIX sockets of this tool's own, inside
// TLS for an https:// address (check/tls_client.h). Every wait is bounded by
// the time-out.
#pragma once

#include <string>
#include <utility>

#include "check/fetch.h"
#include "http/fetch_core.h"
#include "http/wire_limits.h"

#ifndef _WIN32
#include "check/tls_client.h"
#endif

namespace kuvaro::check {

// What a launcher on Windows 7 SP1 (and Wine's default) puts in its
// User-Agent; the web server's logs then show the check as a launcher.
constexpr char kLauncherVersionToken[] = " OS2/6.1.7601;";
struct HttpSettings {
    std::string serviceHost;  // [https://]host[:port] named in the User-Agent, as the launcher's build setting
    std::string caFile;       // an authority trusted beside the system's, for https:// (PEM); may be empty
    int timeoutMs = static_cast<int>(kSocketTimeoutMs);
    RouteChooser* routes = nullptr;  // the proxy to go through (see proxy_settings.h); null: none
};

#ifndef _WIN32
class HttpSource : public Source {
public:
    explicit HttpSource(HttpSettings settings) : settings_(std::move(settings)) {}
    // Reads the authorities a TLS server is verified against, before the
    // first fetch. Returns an empty string, or why the CA file is unusable.
    std::string LoadTrust();
    FetchResult Fetch(const std::string& url, BodySink& sink, RequestKind kind) override;
    bool HasHeads() const override { return true; }

private:
    // The authorities for a TLS handshake, read at the first; null (with
    // why in `error`) when the CA file is unusable.
    static SSL_CTX* Trust(HttpSource& source, std::string& error);

    HttpSettings settings_;
    UniqueTlsContext tls_;
};
#endif

}  // namespace kuvaro::check
