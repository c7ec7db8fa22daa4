#include "http/fetch_core.h"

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

}  // namespace

namespace {

// ExchangeOnce with `proxyFields` (a sign-in) in the request the proxy reads:
// the CONNECT, or the GET itself over plain HTTP. `fresh`: on a new
// connection; otherwise on the one a sign-in's last leg left open.
FetchEnd ExchangeWith(const UrlParts& url, const FetchSetup& setup, const Hop& hop, const std::string& proxyFields,
                      FetchTransport& transport, std::string& head, std::int32_t& code, bool& connectFailed,
                      bool fresh = true) {
    connectFailed = false;
    head.clear();
    const bool throughProxy = !hop.direct();
    code = !fresh          ? 0
           : throughProxy ? transport.Connect(hop.proxyHost, hop.proxyPort)
                          : transport.Connect(url.host, url.port);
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

// One sign-in by `scheme` as `way`, its legs on one connection: each 407's
// body read through to its length, the next leg on the same connection.
// False when the way had nothing to give and nothing was sent; true with
// the last leg's end, head and code otherwise.
bool SignInOnConnection(const UrlParts& url, const FetchSetup& setup, const Hop& hop, const std::string& scheme,
                        SignInWay way, FetchTransport& transport, std::string& head, std::int32_t& code,
                        bool& connectFailed, FetchEnd& end) {
    ProxySignIn& signIn = *setup.signIn;
    std::string token;
    bool more = false;
    if (!signIn.StartChallenge(hop, scheme, way) || !signIn.NextToken(std::string(), token, more)) {
        signIn.EndChallenge();
        return false;
    }
    for (int leg = 0; leg < kMaxChallengeLegs; ++leg) {
        // Only a leg that expects a challenge back asks the proxy to keep
        // the connection: the last one's answer is read as any other.
        const std::string fields = (more ? "Proxy-Connection: Keep-Alive\r\n" : "") +
                                   std::string("Proxy-Authorization: ") + scheme + " " + Base64(token) + "\r\n";
        end = ExchangeWith(url, setup, hop, fields, transport, head, code, connectFailed, leg == 0);
        std::string challenge;
        std::uint64_t bodyLength = 0;
        if (end != FetchEnd::kProxySignIn || !more || !ChallengeToken(head, scheme, challenge) ||
            !KeepsConnection(head, bodyLength))
            break;
        if ((code = transport.SkipBody(bodyLength))) {
            end = FetchEnd::kTransportFailed;
            break;
        }
        if (!signIn.NextToken(challenge, token, more)) break;
    }
    signIn.EndChallenge();
    return true;
}

// Every way of signing in to the proxy that sent `refusal`, in their order:
// the connection-bound scheme it offers (as the own logon when `ownLogon`,
// then with the saved sign-in), then Basic with the saved sign-in.
FetchEnd SignIn(const UrlParts& url, const FetchSetup& setup, const Hop& hop, const std::string& refusal,
                bool ownLogon, FetchTransport& transport, std::string& head, std::int32_t& code, bool& connectFailed) {
    FetchEnd end = FetchEnd::kProxySignIn;
    const std::string scheme = OfferedConnectionScheme(refusal);
    if (!scheme.empty()) {
        for (SignInWay way : {SignInWay::kOwnLogon, SignInWay::kSaved}) {
            if (way == SignInWay::kOwnLogon && !ownLogon) continue;
            if (!SignInOnConnection(url, setup, hop, scheme, way, transport, head, code, connectFailed, end)) continue;
            if (end != FetchEnd::kProxySignIn) return end;
        }
    }
    std::string credentials;
    if (!OffersScheme(refusal, "Basic") || !setup.signIn->BasicCredentials(hop, credentials)) return end;
    // HTTP/1.0 ends the connection with the answer: the sign-in goes on a
    // new one. A 407 to it as well ends the fetch; asking again would only
    // count against the proxy's lockout.
    const std::string field = "Proxy-Authorization: Basic " + Base64(credentials) + "\r\n";
    credentials.assign(credentials.size(), '\0');
    return ExchangeWith(url, setup, hop, field, transport, head, code, connectFailed);
}

}  // namespace

FetchEnd ExchangeOnce(const UrlParts& url, const FetchSetup& setup, const Hop& hop, FetchTransport& transport,
                      std::string& head, std::int32_t& code, bool& connectFailed) {
    FetchEnd end = ExchangeWith(url, setup, hop, std::string(), transport, head, code, connectFailed);
    if (end != FetchEnd::kProxySignIn || !setup.signIn) return end;
    // What the proxy first offered decides every later way; a way's own
    // failed legs leave the last of its answers.
    const std::string refusal = head;
    end = SignIn(url, setup, hop, refusal, true, transport, head, code, connectFailed);
    // A prompt is worth showing only for a scheme the answer can be given in.
    if (end != FetchEnd::kProxySignIn ||
        (OfferedConnectionScheme(refusal).empty() && !OffersScheme(refusal, "Basic")) || !setup.signIn->Prompt(hop))
        return end;
    // What the player typed is the saved sign-in from now on.
    return SignIn(url, setup, hop, refusal, false, transport, head, code, connectFailed);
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
        // An address the fetch was given goes encoded (BuildRequest); one
        // an answer gave is the answering side's choice, and one with a
        // byte that could end a line is no redirect a server means.
        if (exchange > 0 && HoldsControlOrBlank(current)) {
            outcome.end = FetchEnd::kUnsafeLocation;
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
            // A family that connects but never answers (a path broken after
            // the handshake) gives way to the other within this attempt:
            // otherwise every attempt would connect, and wait, the same way.
            if (end == FetchEnd::kTransportFailed && !connectFailed && transport.GiveWay(outcome.code))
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
