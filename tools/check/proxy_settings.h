// The proxy the check goes through, found the way Linux tools find one:
// http_proxy for http:// addresses, https_proxy (or HTTPS_PROXY) for
// https:// ones, no_proxy (or NO_PROXY) for the hosts that go straight, and
// --proxy URL over both. Pure over the texts given: the caller reads the
// environment.
#pragma once

#include <string>

#include "http/fetch_core.h"

namespace kuvaro::check {

struct ProxySettings {
    std::string httpProxy;   // http_proxy; HTTP_PROXY is left alone, as curl leaves it (a CGI program's
                             // environment may carry a client's "Proxy:" header under that name)
    std::string httpsProxy;  // https_proxy, else HTTPS_PROXY
    std::string noProxy;     // no_proxy, else NO_PROXY
    std::string forced;      // --proxy: for every address, whatever its scheme
};

// "[http://]host[:port][/]" as a proxy's address, port 1080 when none is
// named (curl's default). False, with why in `error`, for anything else:
// another scheme (a TLS or SOCKS proxy, which the launcher never speaks
// to), user information, a path, an empty host or port 0.
bool ParseProxyAddress(const std::string& text, Hop& hop, std::string& error);

// Whether `no_proxy` (names and domains separated by commas or blanks, a
// leading "." or "*." allowed, "*" alone for every host, ":port" to narrow
// an entry) sends `url` straight to its server. Names match in any case.
bool GoesStraight(const std::string& noProxy, const UrlParts& url);

class SettingsRoutes final : public RouteChooser {
public:
    // False, with why in `error`, when a proxy address given is unusable.
    bool Read(const ProxySettings& settings, std::string& error);
    Route RouteFor(const UrlParts& url) override;

private:
    Hop http_;   // direct when none
    Hop https_;
    std::string noProxy_;
};

}  // namespace kuvaro::check
