#include "http/fetch_core.h"

#include "http/request.h"
#include "http/status_codes.h"
#include "http/wire_limits.h"

namespace kuvaro {
namespace {

bool IsGatewayFailure(int status) {
    return status == kStatusBadGateway || status == kStatusUnavailable || status == kStatusGatewayTimeout;
}

// `fields` go last, before the blank line.
std::string WithFields(std::string request, const std::string& fields) {
    request.insert(request.size() - 2, fields);
    return request;
}

std::string RequestFor(const UrlParts& url, const FetchSetup& setup, const ProxyForm& form) {
    return WithFields(BuildRequest(url, setup.versionToken, setup.serviceHost.c_str(), form), setup.extraFields);
}

// Whether the 407's head offers the Basic scheme (RFC 9110, 11.6.1): a
// Proxy-Authenticate line, in any letter case, whose challenge starts with it.
bool OffersBasic(const std::string& head) {
    std::size_t start = head.find("\r\n");
    while (start != std::string::npos && start + 2 < head.size()) {
        const std::size_t end = head.find("\r\n", start + 2);
        if (end == std::string::npos) break;
        std::string line = head.substr(start + 2, end - start - 2);
        for (char& c : line) c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        const char field[] = "proxy-authenticate:";
        if (line.compare(0, sizeof field - 1, field) == 0) {
            const std::size_t scheme = line.find_first_not_of(" \t", sizeof field - 1);
            if (scheme != std::string::npos && line.compare(scheme, 5, "basic") == 0 &&
                (scheme + 5 == line.size() || line[scheme + 5] == ' '))
                return true;
        }
        start = end;
    }
    return false;
}

// The proxy's own answer to a request it could not or would not pass on.
FetchEnd ProxyEnd(int status) {
    if (status == kStatusProxySignIn) return FetchEnd::kProxySignIn;
    if (IsGatewayFailure(status)) return FetchEnd::kProxyUnavailable;
    return FetchEnd::kProxyRefused;
}

}  // namespace

namespace {

// ExchangeOnce with `proxyFields` (a sign-in) in the request the proxy reads:
// the CONNECT, or the GET itself over plain HTTP.
FetchEnd ExchangeWith(const UrlParts& url, const FetchSetup& setup, const Hop& hop, const std::string& proxyFields,
                      FetchTransport& transport, std::string& head, std::int32_t& code, bool& connectFailed) {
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
        if ((code = transport.Send(
                 WithFields(BuildConnect(url, setup.versionToken, setup.serviceHost.c_str()), proxyFields))))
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
    const std::string fields = url.secure ? std::string() : proxyFields;
    if ((code = transport.Send(WithFields(RequestFor(url, setup, form), fields)))) return FetchEnd::kTransportFailed;
    if ((code = transport.ReceiveHead(head))) return FetchEnd::kTransportFailed;
    if (throughProxy && !url.secure) {
        // Over plain HTTP the proxy answers for itself with these; a server
        // behind it that said them would fail the attempt all the same.
        const int status = ParseHeadValues(head).statusCode;
        if (status == kStatusProxySignIn || IsGatewayFailure(status)) return ProxyEnd(status);
    }
    return FetchEnd::kAnswered;
}

}  // namespace

FetchEnd ExchangeOnce(const UrlParts& url, const FetchSetup& setup, const Hop& hop, FetchTransport& transport,
                      std::string& head, std::int32_t& code, bool& connectFailed) {
    const FetchEnd end = ExchangeWith(url, setup, hop, std::string(), transport, head, code, connectFailed);
    std::string credentials;
    if (end != FetchEnd::kProxySignIn || !setup.signIn || !OffersBasic(head) ||
        !setup.signIn->BasicCredentials(hop, credentials))
        return end;
    // HTTP/1.0 ends the connection with the answer: the sign-in goes on a
    // new one. A 407 to it as well ends the fetch; asking again would only
    // count against the proxy's lockout.
    const std::string field = "Proxy-Authorization: Basic " + Base64(credentials) + "\r\n";
    credentials.assign(credentials.size(), '\0');
    return ExchangeWith(url, setup, hop, field, transport, head, code, connectFailed);
}

std::string Base64(const std::string& bytes) {
    static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    std::size_t at = 0;
    for (; at + 3 <= bytes.size(); at += 3) {
        const unsigned v = static_cast<unsigned char>(bytes[at]) << 16 | static_cast<unsigned char>(bytes[at + 1]) << 8 |
                           static_cast<unsigned char>(bytes[at + 2]);
        text += kDigits[v >> 18];
        text += kDigits[v >> 12 & 63];
        text += kDigits[v >> 6 & 63];
        text += kDigits[v & 63];
    }
    if (at + 1 == bytes.size()) {
        const unsigned v = static_cast<unsigned char>(bytes[at]) << 16;
        text += kDigits[v >> 18];
        text += kDigits[v >> 12 & 63];
        text += "==";
    } else if (at + 2 == bytes.size()) {
        const unsigned v = static_cast<unsigned char>(bytes[at]) << 16 | static_cast<unsigned char>(bytes[at + 1]) << 8;
        text += kDigits[v >> 18];
        text += kDigits[v >> 12 & 63];
        text += kDigits[v >> 6 & 63];
        text += '=';
    }
    return text;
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
        const int status = outcome.values.statusCode;
        if (status == kStatusOk ||
            (setup.partial && (status == kStatusPartial || status == kStatusRangeNotSatisfiable))) {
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
