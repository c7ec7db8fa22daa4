// One fetch as both the launcher and the publishing tool's check make it:
// the request head, the way chosen for each address (straight to the server
// or through a proxy), the redirect loop with its limit and its refusal of a
// downgrade, and what each answer's status means. Pure logic over a small
// transport: each program brings its own sockets and TLS, and reads the body
// itself once the fetch has ended at a 200 answer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "http/head.h"
#include "http/url.h"

namespace kuvaro {

// A connection as a fetch uses it: one at a time, each request on a
// connection of its own. Codes are the transport's own, 0 for success; the
// fetch passes them through unchanged.
class FetchTransport {
public:
    // Ends the connection there is, if any.
    virtual void Disconnect() = 0;
    // Ends the connection there is, then connects to host:port, the server
    // or a proxy.
    virtual std::int32_t Connect(const std::string& host, std::uint16_t port) = 0;
    // TLS over the connection, with the certificate checked for `host`, the
    // server's name (never a proxy's); `port` is the server's too.
    virtual std::int32_t StartTls(const std::string& host, std::uint16_t port) = 0;
    virtual std::int32_t Send(const std::string& bytes) = 0;
    // The answer's head up to and with its blank line, not one byte more:
    // after a 200 the body, or TLS inside a tunnel, starts at the next byte.
    // On failure `head` holds what came of it.
    virtual std::int32_t ReceiveHead(std::string& head) = 0;
    // Reads and drops the next `bytes` of the answer (a refusal's body), so
    // that the connection is at the next answer's head.
    virtual std::int32_t SkipBody(std::uint64_t bytes) = 0;
    // The exchange on the connection made last failed with `code` after it
    // connected. True when that was the receive limit ending a wait for the
    // answer and the host has addresses of another family not yet tried in
    // this attempt: the next Connect to that host goes to those alone, and
    // the fetch makes the exchange again. A transport that knows no families
    // never gives way.
    virtual bool GiveWay(std::int32_t code) {
        (void)code;
        return false;
    }

protected:
    ~FetchTransport() = default;
};

// One way to a server: straight to it (no proxy host), or through a proxy.
struct Hop {
    std::string proxyHost;
    std::uint16_t proxyPort = 0;
    bool direct() const { return proxyHost.empty(); }
};

// The ways to try for one address, in order; a way that cannot be connected
// to gives the next its turn. Empty means straight to the server.
using Route = std::vector<Hop>;

class RouteChooser {
public:
    // Asked once per address, redirects included: each may go another way.
    virtual Route RouteFor(const UrlParts& url) = 0;

protected:
    ~RouteChooser() = default;
};

// Whose sign-in a connection-bound scheme (NTLM, Negotiate) gives, in the
// order they are tried.
enum class SignInWay {
    kOwnLogon,  // the player's own Windows logon: no password asked for
    kSaved,     // what the player saved for the proxy in the Credential Manager
};

// What a proxy that asks for a sign-in is given. Asked only after a 407.
class ProxySignIn {
public:
    // The "user:password" saved for `proxy`, or false when there is none.
    // The text is sent once, base64-encoded (RFC 7617), and never kept.
    virtual bool BasicCredentials(const Hop& proxy, std::string& userAndPassword) = 0;
    // Starts a sign-in to `proxy` by `scheme` ("Negotiate" or "NTLM") as
    // `way`; false when that way has nothing to sign in with. Ended by
    // EndChallenge, whatever it returned, before the next one starts.
    virtual bool StartChallenge(const Hop& proxy, const std::string& scheme, SignInWay way) = 0;
    // The next token (raw bytes) of the sign-in started last, given the
    // proxy's challenge token (empty for the first); `more` tells whether
    // the scheme expects another challenge after it. False when the sign-in
    // cannot go on.
    virtual bool NextToken(const std::string& challenge, std::string& token, bool& more) = 0;
    virtual void EndChallenge() = 0;
    // Asks the player for a sign-in to `proxy` once nothing else signed in;
    // true when one was given, which the saved ways then use. Asked at most
    // once per proxy: a later call for it returns false.
    virtual bool Prompt(const Hop& proxy) = 0;

protected:
    ~ProxySignIn() = default;
};

struct FetchSetup {
    std::string versionToken;        // as BuildRequest takes it
    std::string serviceHost;         // as BuildRequest takes it
    std::string extraFields;         // head lines of a program's own ("Name: value\r\n" each), last
    bool text = true;                // a text: no cached copy through a proxy; an archive: a copy the
                                     // server has confirmed
    RouteChooser* routes = nullptr;  // null: always straight to the server
    ProxySignIn* signIn = nullptr;   // null: a proxy's 407 ends the fetch
    // A request for part of a file (a Range among the extra fields): its
    // 206 and 416 end the fetch like a 200, for the caller to judge; off,
    // they are taken as any other status.
    bool partial = false;
};

enum class FetchEnd {
    kAnswered,          // a 200 answer (or, for a partial request, a 206 or 416): its body is next
    kNotFound,          // a 404 answer
    kTooManyRedirects,  // kMaxExchanges answers without a 200 or 404
    kNoAbsoluteUrl,     // an address (a Location included) without "://"
    kDowngrade,         // a redirect from https to an address that is not https
    kUnsafeLocation,    // a redirect to an address with a control byte or a blank in it
    kTransportFailed,   // `code` says why
    kProxyUnavailable,  // the proxy answered 502, 503 or 504: it could not reach the server
    kProxySignIn,       // the proxy asked for a sign-in (407)
    kProxyRefused,      // the proxy refused a tunnel (403, or anything but 200 and 407)
};

// One request and its answer, in the order they were made.
struct FetchExchange {
    std::string url;
    std::string head;  // empty when no head came; a part of one when it broke off
    Hop hop;           // the way it went
};

struct FetchOutcome {
    FetchEnd end = FetchEnd::kTransportFailed;
    std::int32_t code = 0;  // for kTransportFailed: the transport's code
    // The last answer's values: the 200's, or the proxy's refusal. Left as
    // constructed when no head came.
    HeadValues values;
    bool answered = false;  // some exchange got a whole head
    std::vector<FetchExchange> exchanges;
};

// How one exchange ended, and the head it ended at.
struct ExchangeResult {
    FetchEnd end = FetchEnd::kTransportFailed;
    std::string head;            // empty when no head came; a part of one when it broke off
    std::int32_t code = 0;       // for kTransportFailed: the transport's code
    bool connectFailed = false;  // the way could not be reached at all
};

// One exchange for `url` (taken apart already) by `hop`: through a proxy,
// the absolute form for http and a CONNECT tunnel for https. kAnswered
// whatever the server's status; for the proxy's own refusals, the kProxy*
// ends. A 407 that offers Negotiate or NTLM is answered by `setup.signIn`'s
// legs on one new connection kept for them, first as the player's own logon,
// then with the saved credentials; one that offers Basic is asked once more
// on a new connection with the credentials saved for the proxy. When none
// of these signs in, `setup.signIn` may prompt the player, and the saved
// ways are tried once more with what was typed.
ExchangeResult ExchangeOnce(const UrlParts& url, const FetchSetup& setup, const Hop& hop, FetchTransport& transport);

// RFC 4648 base64, with padding.
std::string Base64(const std::string& bytes);

// The whole fetch: each address's way chosen by `setup.routes`, redirects
// followed up to kMaxExchanges answers, any status but 200 and 404 taken as
// a redirect to its Location. A Location that HoldsControlOrBlank is
// refused (kUnsafeLocation, its exchange recorded with it), never sent:
// whoever answers on plain HTTP must not write lines of the next request.
FetchOutcome Fetch(const std::string& url, const FetchSetup& setup, FetchTransport& transport);

}  // namespace kuvaro
