// Fetching from a live web server exactly as the launcher does: its request
// head byte for byte (http/request.h), its URL splitting and head reading
// (http/url.h, http/head.h), its redirect loop, over POSIX sockets of this
// tool's own. Every wait is bounded by the time-out.
#pragma once

#include <string>
#include <utility>

#include "check/fetch.h"

namespace kuvaro::check {

// What a launcher on Windows 7 SP1 (and Wine's default) puts in its
// User-Agent; the web server's logs then show the check as a launcher.
constexpr char kLauncherVersionToken[] = " OS2/6.1.7601;";
// The launcher's socket time-out for every send and receive.
constexpr int kLauncherTimeoutMs = 10000;
// The launcher gives up after this many answers without a 200 or 404.
constexpr int kLauncherMaxExchanges = 10;

struct HttpSettings {
    std::string serviceHost;  // host[:port] named in the User-Agent, as the launcher's build setting
    int timeoutMs = kLauncherTimeoutMs;
};

#ifndef _WIN32
class HttpSource : public Source {
public:
    explicit HttpSource(HttpSettings settings) : settings_(std::move(settings)) {}
    FetchResult Fetch(const std::string& url, BodySink& sink) override;
    bool HasHeads() const override { return true; }

private:
    HttpSettings settings_;
};
#endif

}  // namespace kuvaro::check
