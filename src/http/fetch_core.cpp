#include "http/fetch_core.h"

#include "http/proxy_authorization.h"
#include "http/proxy_challenge.h"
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

// The proxy's own answer to a request it could not or would not pass on.
FetchEnd ProxyEnd(int status) {
    if (status == kStatusProxySignIn) return FetchEnd::kProxySignIn;
    if (IsGatewayFailure(status)) return FetchEnd::kProxyUnavailable;
    return FetchEnd::kProxyRefused;
}

// What one exchange goes by: the address, the program's setup, the way
// and the connection.
struct Leg {
    const UrlParts& url;
    const FetchSetup& setup;
    const Hop& hop;
    FetchTransport& transport;
};

ExchangeResult Failed(ExchangeResult& result) {
    result.end = FetchEnd::kTransportFailed;
    return std::move(result);
}

// The CONNECT step of an https exchange through a proxy, with `proxyFields`
// (a sign-in) in it: kAnswered once the tunnel is open, the proxy's own end
// or kTransportFailed otherwise, with the proxy's head in `result`.
FetchEnd OpenTunnel(const Leg& leg, const std::string& proxyFields, ExchangeResult& result) {
    const std::string connect =
        WithFields(BuildConnect(leg.url, leg.setup.versionToken, leg.setup.serviceHost.c_str()), proxyFields);
    if ((result.code = leg.transport.Send(connect))) return FetchEnd::kTransportFailed;
    if ((result.code = leg.transport.ReceiveHead(result.head))) return FetchEnd::kTransportFailed;
    // Only a 200 opens the tunnel; whatever else the proxy says is its
    // own answer, never the server's.
    const int status = ParseHeadValues(result.head).statusCode;
    if (status != kStatusOk) return ProxyEnd(status);
    result.head.clear();
    return FetchEnd::kAnswered;
}

// How the request names its target for the one who reads it. Inside a
// tunnel no cache can see the request: it goes as it would go straight to
// the server.
ProxyForm FormFor(const Leg& leg) {
    ProxyForm form;
    if (leg.hop.direct() || leg.url.secure) return form;
    form.absoluteTarget = true;
    form.noCache = leg.setup.text;
    // An archive is checked by its digest, but a cache's old copy of one
    // rewritten in place would fail that check on every attempt.
    form.revalidate = !leg.setup.text;
    return form;
}

// ExchangeOnce with `proxyFields` (a sign-in) in the request the proxy reads:
// the CONNECT, or the GET itself over plain HTTP. `fresh`: on a new
// connection; otherwise on the one a sign-in's last leg left open.
ExchangeResult ExchangeWith(const Leg& leg, const std::string& proxyFields, bool fresh) {
    ExchangeResult result;
    const bool throughProxy = !leg.hop.direct();
    if (fresh) {
        result.code = throughProxy ? leg.transport.Connect(leg.hop.proxyHost, leg.hop.proxyPort)
                                   : leg.transport.Connect(leg.url.host, leg.url.port);
        result.connectFailed = result.code != 0;
        if (result.connectFailed) return Failed(result);
    }
    if (throughProxy && leg.url.secure) {
        result.end = OpenTunnel(leg, proxyFields, result);
        if (result.end != FetchEnd::kAnswered) return result;
    }
    if (leg.url.secure && (result.code = leg.transport.StartTls(leg.url.host, leg.url.port))) return Failed(result);
    const std::string fields = leg.url.secure ? std::string() : proxyFields;
    if ((result.code = leg.transport.Send(WithFields(RequestFor(leg.url, leg.setup, FormFor(leg)), fields))))
        return Failed(result);
    if ((result.code = leg.transport.ReceiveHead(result.head))) return Failed(result);
    result.end = FetchEnd::kAnswered;
    if (throughProxy && !leg.url.secure) {
        // Over plain HTTP the proxy answers for itself with these; a server
        // behind it that said them would fail the attempt all the same.
        const int status = ParseHeadValues(result.head).statusCode;
        if (status == kStatusProxySignIn || IsGatewayFailure(status)) result.end = ProxyEnd(status);
    }
    return result;
}

// One connection-bound sign-in as `way`, its legs on one connection: each
// 407's body read through to its length, the next leg on the same
// connection. False when the way had nothing to give and nothing was sent;
// true with the last leg's result in `last` otherwise.
bool SignInOnConnection(const Leg& leg, ProxyAuthorization& authorization, SignInWay way, ExchangeResult& last) {
    std::string fields;
    if (!authorization.Start(way, fields)) return false;
    for (int step = 0; step < kMaxChallengeLegs; ++step) {
        last = ExchangeWith(leg, fields, step == 0);
        std::string challenge;
        std::uint64_t bodyLength = 0;
        if (last.end != FetchEnd::kProxySignIn || !authorization.Challenge(last.head, challenge) ||
            !KeepsConnection(last.head, bodyLength))
            break;
        if ((last.code = leg.transport.SkipBody(bodyLength))) {
            last.end = FetchEnd::kTransportFailed;
            break;
        }
        if (!authorization.Answer(challenge, fields)) break;
    }
    authorization.End();
    return true;
}

// Every way of signing in to the proxy, in their order: the connection-bound
// scheme it offers (as the own logon when `ownLogon`, then with the saved
// sign-in), then Basic with the saved sign-in. `last` is the answer so far,
// a 407; a way that sends nothing leaves it.
ExchangeResult SignIn(const Leg& leg, ProxyAuthorization& authorization, bool ownLogon, ExchangeResult last) {
    if (!authorization.scheme().empty()) {
        for (SignInWay way : {SignInWay::kOwnLogon, SignInWay::kSaved}) {
            if (way == SignInWay::kOwnLogon && !ownLogon) continue;
            if (!SignInOnConnection(leg, authorization, way, last)) continue;
            if (last.end != FetchEnd::kProxySignIn) return last;
        }
    }
    std::string field;
    if (!authorization.BasicFields(field)) return last;
    // HTTP/1.0 ends the connection with the answer: the sign-in goes on a
    // new one. A 407 to it as well ends the fetch; asking again would only
    // count against the proxy's lockout.
    return ExchangeWith(leg, field, true);
}

}  // namespace

ExchangeResult ExchangeOnce(const UrlParts& url, const FetchSetup& setup, const Hop& hop, FetchTransport& transport) {
    const Leg leg{url, setup, hop, transport};
    ExchangeResult result = ExchangeWith(leg, std::string(), true);
    if (result.end != FetchEnd::kProxySignIn || !setup.signIn) return result;
    // What the proxy first offered decides every later way; a way's own
    // failed legs leave the last of its answers.
    const std::string refusal = result.head;
    ProxyAuthorization authorization(*setup.signIn, hop, refusal);
    result = SignIn(leg, authorization, true, std::move(result));
    // A prompt is worth showing only for a scheme the answer can be given in.
    if (result.end != FetchEnd::kProxySignIn || !authorization.OffersAny() || !setup.signIn->Prompt(hop))
        return result;
    // What the player typed is the saved sign-in from now on.
    return SignIn(leg, authorization, false, std::move(result));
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

namespace {

// The exchange for `parts` by the ways its route gives, in order, recorded
// as the outcome's last exchange: a way that cannot be reached at all gives
// the next its turn.
FetchEnd ExchangeByRoute(const UrlParts& parts, const FetchSetup& setup, FetchTransport& transport,
                         FetchOutcome& outcome) {
    Route route = setup.routes ? setup.routes->RouteFor(parts) : Route();
    if (route.empty()) route.push_back(Hop());
    FetchEnd end = FetchEnd::kTransportFailed;
    for (const Hop& hop : route) {
        FetchExchange& record = outcome.exchanges.back();
        record.hop = hop;
        ExchangeResult result = ExchangeOnce(parts, setup, hop, transport);
        // A family that connects but never answers (a path broken after
        // the handshake) gives way to the other within this attempt:
        // otherwise every attempt would connect, and wait, the same way.
        if (result.end == FetchEnd::kTransportFailed && !result.connectFailed && transport.GiveWay(result.code))
            result = ExchangeOnce(parts, setup, hop, transport);
        record.head = std::move(result.head);
        outcome.code = result.code;
        end = result.end;
        if (!result.connectFailed) break;
    }
    return end;
}

}  // namespace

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
        // An address the fetch was given goes encoded (BuildRequest); one
        // an answer gave is the answering side's choice, and one with a
        // byte that could end a line is no redirect a server means.
        if (exchange > 0 && HoldsControlOrBlank(current)) {
            outcome.end = FetchEnd::kUnsafeLocation;
            return outcome;
        }
        secure = parts.secure;

        const FetchEnd end = ExchangeByRoute(parts, setup, transport, outcome);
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
