#include "http/fetch_core.h"

#include "http/request.h"
#include "http/wire_limits.h"

namespace kuvaro {
namespace {

constexpr int kStatusOk = 200;
constexpr int kStatusNotFound = 404;
constexpr int kStatusProxySignIn = 407;
constexpr int kStatusBadGateway = 502;
constexpr int kStatusUnavailable = 503;
constexpr int kStatusGatewayTimeout = 504;

bool IsGatewayFailure(int status) {
    return status == kStatusBadGateway || status == kStatusUnavailable || status == kStatusGatewayTimeout;
}

std::string RequestFor(const UrlParts& url, const FetchSetup& setup, const ProxyForm& form) {
    std::string request = BuildRequest(url, setup.versionToken, setup.serviceHost.c_str(), form);
    request.insert(request.size() - 2, setup.extraFields);
    return request;
}

// The proxy's own answer to a request it could not or would not pass on.
FetchEnd ProxyEnd(int status) {
    if (status == kStatusProxySignIn) return FetchEnd::kProxySignIn;
    if (IsGatewayFailure(status)) return FetchEnd::kProxyUnavailable;
    return FetchEnd::kProxyRefused;
}

}  // namespace

FetchEnd ExchangeOnce(const UrlParts& url, const FetchSetup& setup, const Hop& hop, FetchTransport& transport,
                      std::string& head, std::int32_t& code, bool& connectFailed) {
    connectFailed = false;
    head.clear();
    const bool throughProxy = !hop.direct();
    code = throughProxy ? transport.Connect(hop.proxyHost, hop.proxyPort) : transport.Connect(url.host, url.port);
    if (code != 0) {
        connectFailed = true;
        return FetchEnd::kTransportFailed;
    }
    ProxyForm form;
    if (throughProxy && url.secure) {
        if ((code = transport.Send(BuildConnect(url, setup.versionToken, setup.serviceHost.c_str()))))
            return FetchEnd::kTransportFailed;
        if ((code = transport.ReceiveHead(head))) return FetchEnd::kTransportFailed;
        // Only a 200 opens the tunnel; whatever else the proxy says is its
        // own answer, never the server's.
        const int status = ParseHeadValues(head).statusCode;
        if (status != kStatusOk) return ProxyEnd(status);
        head.clear();
        // Inside the tunnel no cache can see the request: it goes as it
        // would go straight to the server.
    } else if (throughProxy) {
        form.absoluteTarget = true;
        form.noCache = setup.text;
        // An archive is checked by its digest, but a cache's old copy of one
        // rewritten in place would fail that check on every attempt.
        form.revalidate = !setup.text;
    }
    if (url.secure && (code = transport.StartTls(url.host))) return FetchEnd::kTransportFailed;
    if ((code = transport.Send(RequestFor(url, setup, form)))) return FetchEnd::kTransportFailed;
    if ((code = transport.ReceiveHead(head))) return FetchEnd::kTransportFailed;
    if (throughProxy && !url.secure) {
        // Over plain HTTP the proxy answers for itself with these; a server
        // behind it that said them would fail the attempt all the same.
        const int status = ParseHeadValues(head).statusCode;
        if (status == kStatusProxySignIn || IsGatewayFailure(status)) return ProxyEnd(status);
    }
    return FetchEnd::kAnswered;
}

FetchOutcome Fetch(const std::string& url, const FetchSetup& setup, FetchTransport& transport) {
    FetchOutcome outcome;
    // Each answer's Location is written over the current address; an answer
    // without one leaves it empty, and the next exchange refuses it.
    std::string current = url;
    bool secure = false;
    for (int exchange = 0; exchange < kMaxExchanges; ++exchange) {
        // The connection of the answer before is done with either way.
        transport.Disconnect();
        outcome.exchanges.push_back({current, std::string(), Hop()});
        UrlParts parts;
        if (!SplitUrl(current.c_str(), parts)) {
            outcome.end = FetchEnd::kNoAbsoluteUrl;
            return outcome;
        }
        // A redirect is where someone on the way could take TLS off a
        // request that had it, so a downgrade is refused, never followed.
        if (secure && !parts.secure) {
            outcome.end = FetchEnd::kDowngrade;
            return outcome;
        }
        secure = parts.secure;

        Route route = setup.routes ? setup.routes->RouteFor(parts) : Route();
        if (route.empty()) route.push_back(Hop());
        FetchEnd end = FetchEnd::kTransportFailed;
        for (std::size_t way = 0; way < route.size(); ++way) {
            FetchExchange& record = outcome.exchanges.back();
            record.hop = route[way];
            bool connectFailed = false;
            end = ExchangeOnce(parts, setup, route[way], transport, record.head, outcome.code, connectFailed);
            if (!connectFailed) break;
        }
        if (end == FetchEnd::kTransportFailed) return outcome;
        // A head came: what it says is the answer of this exchange.
        outcome.values = ParseHeadValues(outcome.exchanges.back().head);
        outcome.answered = true;
        if (end != FetchEnd::kAnswered) {
            outcome.end = end;
            return outcome;
        }
        if (outcome.values.statusCode == kStatusOk) {
            outcome.end = FetchEnd::kAnswered;
            return outcome;
        }
        // Detected so that a missing file is not downloaded as the server's
        // human-readable 404 page.
        if (outcome.values.statusCode == kStatusNotFound) {
            outcome.end = FetchEnd::kNotFound;
            return outcome;
        }
        current = outcome.values.location;
    }
    outcome.end = FetchEnd::kTooManyRedirects;
    return outcome;
}

}  // namespace kuvaro
