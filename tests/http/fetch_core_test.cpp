// The fetch both programs make, over a scripted transport: what is sent
// where, and what each answer makes of the fetch.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <map>
#include <set>

#include "http/fetch_core.h"
#include "http/request.h"

namespace kuvaro {
namespace {

constexpr char kToken[] = " OS2/6.1.7601;";
constexpr char kService[] = "kuvaro.test:8080";
// WSAECONNREFUSED. The transport gives it for an unreachable address and also when a script has
// run out of heads.
constexpr std::int32_t kRefused = 10061;

// Answers heads in order and writes down every call, so a test sees the
// bytes and the order a real connection would have seen.
class ScriptedTransport final : public FetchTransport {
public:
    // One queue for the whole fetch, whatever the connection: an answer to a CONNECT, a 407 and
    // the server's own answer stand here in the order in which they are read.
    std::deque<std::string> heads;
    std::set<std::string> unreachable;  // "host:port" that refuse connections
    // Connects, TLS starts and skips are noted as short words, requests as their raw bytes.
    // Disconnects and receives leave no entry, which matters to tests that pick a call by its
    // index.
    std::vector<std::string> calls;

    void Disconnect() override {}
    std::int32_t Connect(const std::string& host, std::uint16_t port) override {
        const std::string where = host + ":" + std::to_string(port);
        // Noted before the refusal is decided, so a failed attempt shows in calls as well.
        calls.push_back("connect " + where);
        return unreachable.count(where) ? kRefused : 0;
    }
    std::int32_t StartTls(const std::string& host, std::uint16_t) override {
        // The name noted is the one the handshake is asked to use, which lets a test tell the
        // server's name from the proxy's inside a tunnel.
        calls.push_back("tls " + host);
        return 0;
    }
    std::int32_t Send(const std::string& bytes) override {
        calls.push_back(bytes);
        return 0;
    }
    std::int32_t ReceiveHead(std::string& head) override {
        // An exhausted script looks like a failed connection. A fetch that asks for more answers
        // than a case foresees therefore ends in kTransportFailed instead of hanging.
        if (heads.empty()) return kRefused;
        head = heads.front();
        heads.pop_front();
        return 0;
    }
    std::int32_t SkipBody(std::uint64_t bytes) override {
        // There is no body behind the scripted heads; the count is noted so a test can see that
        // the fetch read past the right number of bytes.
        calls.push_back("skip " + std::to_string(bytes));
        return 0;
    }
};

class FixedRoutes final : public RouteChooser {
public:
    std::map<std::string, Route> byHost;  // hosts not named go straight
    // One entry for each decision asked for, in order, so a test can see that a redirect is routed
    // anew.
    std::vector<std::string> asked;
    Route RouteFor(const UrlParts& url) override {
        asked.push_back(url.host);
        auto found = byHost.find(url.host);
        // An empty Route stands for the straight way, the same as having no chooser at all.
        return found == byHost.end() ? Route() : found->second;
    }
};

Hop Proxy(const char* host, std::uint16_t port) {
    Hop hop;
    hop.proxyHost = host;
    hop.proxyPort = port;
    return hop;
}

// The setup keeps the bare pointer, so the chooser must outlive the Fetch; null means straight.
// text chooses which cache field a plain request through a proxy carries.
FetchSetup TestSetup(RouteChooser* routes, bool text = true) {
    FetchSetup setup;
    setup.versionToken = kToken;
    setup.serviceHost = kService;
    setup.text = text;
    setup.routes = routes;
    return setup;
}

std::string Redirect(const std::string& to) { return "HTTP/1.0 302 Found\r\nLocation: " + to + "\r\n\r\n"; }
const char kOk[] = "HTTP/1.0 200 OK\r\nContent-Length: 3\r\n\r\n";

// The expected bytes come from the same BuildRequest and the same token and service host as in
// TestSetup, so a comparison with them shows what Fetch itself adds to or changes in a request.
std::string Direct(const char* url) {
    UrlParts parts;
    SplitUrl(url, parts);
    return BuildRequest(parts, kToken, kService);
}

TEST(Fetch, StraightToTheServerSendsTheRequestAsEver) {
    ScriptedTransport transport;
    transport.heads = {kOk};
    FetchSetup setup = TestSetup(nullptr);
    setup.extraFields = "Kuvaro-Check: yes\r\n";
    const FetchOutcome outcome = Fetch("http://h:81/x?y=1", setup, transport);
    EXPECT_EQ(outcome.end, FetchEnd::kAnswered);
    EXPECT_EQ(outcome.values.contentLength, 3u);
    std::string expected = Direct("http://h:81/x?y=1");
    // The request ends in an empty line, so two bytes before its end is the place after the last
    // field and before that line. The other tests that insert a field count the same way.
    expected.insert(expected.size() - 2, "Kuvaro-Check: yes\r\n");
    EXPECT_EQ(transport.calls, (std::vector<std::string>{"connect h:81", expected}));
}

TEST(Fetch, EachAnswerEndsTheFetchAsTheLauncherTakesIt) {
    const std::string nine = Redirect("http://h/next");
    struct Case {
        const char* name;
        std::vector<std::string> heads;
        const char* url;
        FetchEnd end;
        // An address that is turned down still gets an entry of its own, so this can be one more
        // than the number of requests sent.
        std::size_t exchanges;
    };
    // Ten exchanges are the limit: nine redirects leave room for the 200, a tenth redirect does
    // not. That case supplies eleven heads, so the fetch stops at the limit and not for want of an
    // answer. The 500 without Location counts 2, its own exchange and the empty address that
    // follows from it; the https case counts the refused http address likewise. "connection
    // refused" connects, then finds no head to read.
    const Case cases[] = {
        {"404", {"HTTP/1.1 404 Not Found\r\n\r\n"}, "http://h/", FetchEnd::kNotFound, 1},
        {"nine redirects then 200", {nine, nine, nine, nine, nine, nine, nine, nine, nine, kOk}, "http://h/",
         FetchEnd::kAnswered, 10},
        {"ten redirects", std::vector<std::string>(11, nine), "http://h/", FetchEnd::kTooManyRedirects, 10},
        {"500 without Location", {"HTTP/1.0 500 Oops\r\n\r\n"}, "http://h/", FetchEnd::kNoAbsoluteUrl, 2},
        {"500 with Location is followed", {"HTTP/1.0 500 Oops\r\nLocation: http://g/\r\n\r\n", kOk}, "http://h/",
         FetchEnd::kAnswered, 2},
        {"relative address", {}, "/1/resinfo.txt", FetchEnd::kNoAbsoluteUrl, 1},
        {"https redirected to http", {Redirect("http://h/plain")}, "https://h/", FetchEnd::kDowngrade, 2},
        {"connection refused", {}, "http://h/", FetchEnd::kTransportFailed, 1},
    };
    for (const Case& c : cases) {
        ScriptedTransport transport;
        transport.heads.assign(c.heads.begin(), c.heads.end());
        const FetchOutcome outcome = Fetch(c.url, TestSetup(nullptr), transport);
        EXPECT_EQ(outcome.end, c.end) << c.name;
        EXPECT_EQ(outcome.exchanges.size(), c.exchanges) << c.name;
    }
}

TEST(Fetch, ThroughAProxyPlainHttpNamesTheWholeAddressAndRefusesUncheckedCopies) {
    // true stands for a text, false for an archive; the two differ in the cache field and in
    // nothing else.
    for (bool text : {true, false}) {
        FixedRoutes routes;
        routes.byHost["h"] = {Proxy("proxy", 3128)};
        ScriptedTransport transport;
        transport.heads = {kOk};
        EXPECT_EQ(Fetch("http://h:81/files/a.md5", TestSetup(&routes, text), transport).end, FetchEnd::kAnswered);
        // Checked with ASSERT because the lines below index into calls; a shorter list would be
        // read past its end.
        ASSERT_EQ(transport.calls.size(), 2u);
        EXPECT_EQ(transport.calls[0], "connect proxy:3128");
        std::string expected = Direct("http://h:81/files/a.md5");
        // Replaces everything before " HTTP/1.0", so "GET /files/a.md5" becomes the method with
        // the full address, port 81 included. The fields after it stay as they are for a straight
        // request.
        expected.replace(0, expected.find(" HTTP/1.0"), "GET http://h:81/files/a.md5");
        // For a text, no-cache asks the proxy to go to the server; for an archive, max-age=0 lets
        // it use its stored copy once the server has confirmed it.
        expected.insert(expected.size() - 2, text ? "Pragma: no-cache\r\n" : "Cache-Control: max-age=0\r\n");
        EXPECT_EQ(transport.calls[1], expected) << (text ? "text" : "archive");
    }
}

// A Location is the answering side's text: one with a byte that could end
// or split a line is refused whole, straight or through a proxy, and no
// request is made of it.
TEST(Fetch, ALocationWithAControlByteOrABlankIsRefusedNotSent) {
    // One case each for line feed, carriage return, tab, an inner blank, the delete byte, a
    // leading blank, and a control byte in the host instead of the path.
    const char* const locations[] = {
        "http://h/x\nX-Injected: yes", "http://h/x\rX-Injected: yes", "http://h/x\tX", "http://h/a b",
        "http://h/x\x7f",              " http://h/x",                   "http://h\x01/x",
    };
    for (const char* location : locations) {
        for (bool proxied : {false, true}) {
            FixedRoutes routes;
            if (proxied) routes.byHost["h"] = {Proxy("proxy", 3128)};
            ScriptedTransport transport;
            // The second head is there so that a Location which was followed after all would end
            // as kAnswered and not pass for some other failure.
            transport.heads = {"HTTP/1.0 302 Found\r\nLocation: " + std::string(location) + "\r\n\r\n", kOk};
            const FetchOutcome outcome = Fetch("http://h/files/a.md5", TestSetup(&routes), transport);
            EXPECT_EQ(outcome.end, FetchEnd::kUnsafeLocation) << location;
            ASSERT_EQ(outcome.exchanges.size(), 2u) << location;
            // The refused address is recorded unchanged, for the log or message that names it. For
            // the leading-blank case this also means that just the one blank after the colon
            // belongs to the field's syntax.
            EXPECT_EQ(outcome.exchanges[1].url, location);
            EXPECT_EQ(transport.calls.size(), 2u) << location << ": only the first request goes";
        }
    }
}

TEST(Fetch, APartialRequestTakesTheRangeAnswersAndSendsItsRangeThroughAProxy) {
    // Two complete fields, each with its line end, as extraFields expects them: they are put into
    // the head as they stand.
    const std::string range = "Range: bytes=10-\r\nIf-Range: \"t\"\r\n";
    struct Case {
        const char* head;
        bool partial;
        FetchEnd end;
    };
    // With partial set, 206 and 416 are answers for the caller to judge, and so is a 200, with
    // which a server sends the whole file in place of the range. Without it, 206 and 416 are
    // treated like the 500 without Location above: the fetch looks for a next address and finds
    // none.
    const Case cases[] = {
        {"HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 10-19/20\r\n\r\n", true, FetchEnd::kAnswered},
        {"HTTP/1.1 416 Range Not Satisfiable\r\n\r\n", true, FetchEnd::kAnswered},
        {kOk, true, FetchEnd::kAnswered},
        // Without the setting the statuses mean what they always meant.
        {"HTTP/1.1 206 Partial Content\r\n\r\n", false, FetchEnd::kNoAbsoluteUrl},
        {"HTTP/1.1 416 Range Not Satisfiable\r\n\r\n", false, FetchEnd::kNoAbsoluteUrl},
    };
    for (const Case& c : cases) {
        FixedRoutes routes;
        routes.byHost["h"] = {Proxy("proxy", 3128)};
        ScriptedTransport transport;
        transport.heads = {c.head};
        FetchSetup setup = TestSetup(&routes, false);
        setup.extraFields = range;
        setup.partial = c.partial;
        const FetchOutcome outcome = Fetch("http://h/files/a.gz", setup, transport);
        EXPECT_EQ(outcome.end, c.end) << c.head;
        ASSERT_GE(transport.calls.size(), 2u);
        // The range ends in a line end and is followed here by another, the empty line, so the
        // match also proves that it comes last in the head, after the field added for the proxy.
        EXPECT_NE(transport.calls[1].find("\r\n" + range + "\r\n"), std::string::npos) << transport.calls[1];
    }
}

TEST(Fetch, ThroughAProxyHttpsOpensATunnelAndVerifiesTheServersName) {
    FixedRoutes routes;
    routes.byHost["cdn.example"] = {Proxy("proxy", 3128)};
    ScriptedTransport transport;
    // The first head answers the CONNECT, the second the request inside the tunnel. The outcome's
    // values are those of the second.
    transport.heads = {"HTTP/1.1 200 Connection established\r\n\r\n", kOk};
    const FetchOutcome outcome = Fetch("https://cdn.example/files/a.gz", TestSetup(&routes, false), transport);
    EXPECT_EQ(outcome.end, FetchEnd::kAnswered);
    EXPECT_EQ(outcome.values.contentLength, 3u);
    ASSERT_EQ(transport.calls.size(), 4u);
    EXPECT_EQ(transport.calls[0], "connect proxy:3128");
    // The port is spelled out in both places although the URL leaves it to the https default of
    // 443.
    EXPECT_EQ(transport.calls[1],
              "CONNECT cdn.example:443 HTTP/1.0\r\nHost: cdn.example:443\r\n"
              "User-Agent: Mozilla/4.0 (compatible; Q-ORB KUVARO; OS2/6.1.7601; http://kuvaro.test:8080/)\r\n\r\n");
    EXPECT_EQ(transport.calls[2], "tls cdn.example");
    // Inside the tunnel the server is spoken to as if straight.
    EXPECT_EQ(transport.calls[3], Direct("https://cdn.example/files/a.gz"));
}

TEST(Fetch, AProxysOwnRefusalEndsTheFetchAsTheProxys) {
    struct Case {
        const char* url;
        const char* head;
        FetchEnd end;
    };
    // Whatever answers a CONNECT comes from the proxy itself. For plain HTTP the proxy also hands
    // on the server's answers, so the status has to tell them apart: 407, 502, 503 and 504 are
    // taken as the proxy's. The 403 is tried with https, where its origin is beyond doubt.
    const Case cases[] = {
        {"https://h/", "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=x\r\n\r\n",
         FetchEnd::kProxySignIn},
        {"https://h/", "HTTP/1.1 403 Forbidden\r\n\r\n", FetchEnd::kProxyRefused},
        {"https://h/", "HTTP/1.1 503 Service Unavailable\r\n\r\n", FetchEnd::kProxyUnavailable},
        {"http://h/", "HTTP/1.1 503 Service Unavailable\r\n\r\n", FetchEnd::kProxyUnavailable},
        {"http://h/", "HTTP/1.1 502 Bad Gateway\r\n\r\n", FetchEnd::kProxyUnavailable},
        {"http://h/", "HTTP/1.1 504 Gateway Timeout\r\n\r\n", FetchEnd::kProxyUnavailable},
        {"http://h/", "HTTP/1.1 407 Proxy Authentication Required\r\n\r\n", FetchEnd::kProxySignIn},
    };
    for (const Case& c : cases) {
        FixedRoutes routes;
        routes.byHost["h"] = {Proxy("proxy", 3128)};
        ScriptedTransport transport;
        transport.heads = {c.head};
        const FetchOutcome outcome = Fetch(c.url, TestSetup(&routes), transport);
        EXPECT_EQ(outcome.end, c.end) << c.url << " " << c.head;
        // answered is about having read a head, not about success; compare the unreachable ways
        // below, where it stays false.
        EXPECT_TRUE(outcome.answered) << c.head;
        EXPECT_EQ(outcome.exchanges.back().hop.proxyHost, "proxy");
        // Nothing goes on to the server once the proxy has said no.
        EXPECT_EQ(std::count(transport.calls.begin(), transport.calls.end(), "tls h"), 0) << c.head;
    }
}

TEST(Fetch, TriesTheWaysInOrderAndDecidesEachRedirectAgain) {
    FixedRoutes routes;
    // The first way refuses the connection, the second takes it, and the third must then stay
    // unused.
    routes.byHost["h"] = {Proxy("down", 1), Proxy("up", 2), Hop()};
    routes.byHost["g"] = {};  // straight
    ScriptedTransport transport;
    transport.unreachable = {"down:1"};
    transport.heads = {Redirect("http://g:8080/there"), kOk};
    const FetchOutcome outcome = Fetch("http://h/here", TestSetup(&routes), transport);
    EXPECT_EQ(outcome.end, FetchEnd::kAnswered);
    // The chooser is asked once for each address. Going from "down" to "up" uses the list already
    // given and asks nothing new.
    EXPECT_EQ(routes.asked, (std::vector<std::string>{"h", "g"}));
    std::vector<std::string> connects;
    for (const std::string& call : transport.calls)
        if (call.rfind("connect ", 0) == 0) connects.push_back(call);
    EXPECT_EQ(connects, (std::vector<std::string>{"connect down:1", "connect up:2", "connect g:8080"}));
    // The first exchange names "up": a way that could not be connected to leaves no exchange of
    // its own.
    EXPECT_EQ(outcome.exchanges[0].hop.proxyHost, "up");
    EXPECT_TRUE(outcome.exchanges[1].hop.direct());
}

TEST(Fetch, EveryWayUnreachableFailsWithTheLastOnesCode) {
    FixedRoutes routes;
    routes.byHost["h"] = {Proxy("a", 1), Proxy("b", 2)};
    ScriptedTransport transport;
    transport.unreachable = {"a:1", "b:2"};
    const FetchOutcome outcome = Fetch("http://h/", TestSetup(&routes), transport);
    EXPECT_EQ(outcome.end, FetchEnd::kTransportFailed);
    EXPECT_EQ(outcome.code, kRefused);
    EXPECT_FALSE(outcome.answered);
}

class SavedSignIn final : public ProxySignIn {
public:
    std::map<std::string, std::string> saved;  // proxy host -> "user:password"
    int asked = 0;
    // Looks a sign-in up by the proxy's host alone. False means that nothing is saved, and
    // userAndPassword is then left as it was.
    bool BasicCredentials(const Hop& proxy, std::string& userAndPassword) override {
        ++asked;
        auto found = saved.find(proxy.proxyHost);
        if (found == saved.end()) return false;
        userAndPassword = found->second;
        return true;
    }
    // Refusing each start keeps NTLM and Negotiate out of these tests, so what is left to try is
    // Basic; Prompt likewise gives nothing, as if cancelled.
    bool StartChallenge(const Hop&, const std::string&, SignInWay) override { return false; }
    bool NextToken(const std::string&, std::string&, bool&) override { return false; }
    void EndChallenge() override {}
    bool Prompt(const Hop&) override { return false; }
};

const char kBasicChallenge[] =
    "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"school\"\r\n\r\n";

TEST(Fetch, AProxyThatAsksForBasicGetsTheSavedSignInOnceOnANewConnection) {
    const std::string field = "Proxy-Authorization: Basic dXNlcjpwYXNz\r\n";  // user:pass
    for (const char* url : {"http://h/a.md5", "https://h/a.md5"}) {
        FixedRoutes routes;
        routes.byHost["h"] = {Proxy("proxy", 3128)};
        SavedSignIn signIn;
        signIn.saved["proxy"] = "user:pass";
        FetchSetup setup = TestSetup(&routes);
        setup.signIn = &signIn;
        ScriptedTransport transport;
        const bool secure = std::string(url).rfind("https", 0) == 0;
        // The 407 answers the first request, which goes without a sign-in. For https the repeated
        // CONNECT then needs its own 200 before the server's answer.
        transport.heads = {kBasicChallenge};
        if (secure) transport.heads.push_back("HTTP/1.1 200 Connection established\r\n\r\n");
        transport.heads.push_back(kOk);
        EXPECT_EQ(Fetch(url, setup, transport).end, FetchEnd::kAnswered) << url;
        EXPECT_EQ(std::count(transport.calls.begin(), transport.calls.end(), "connect proxy:3128"), 2) << url;
        // Only the request the proxy reads carries it: the CONNECT, never
        // the request inside the tunnel.
        int carrying = 0;
        for (const std::string& call : transport.calls)
            if (call.find(field) != std::string::npos) {
                ++carrying;
                // rfind with position 0 tests for a prefix. For plain HTTP the request to the
                // proxy is the GET with the full address, for https it is the CONNECT.
                EXPECT_EQ(call.rfind(secure ? "CONNECT " : "GET http://h/a.md5 ", 0), 0u) << call;
            }
        EXPECT_EQ(carrying, 1) << url;
    }
}

TEST(Fetch, ASignInIsNotRepeatedNorSentWhereItDoesNotFit) {
    struct Case {
        const char* name;
        std::vector<std::string> heads;
        bool saved;
        int connects;
    };
    // The connects tell whether a sign-in was sent: 1 means the fetch gave up at the first 407, 2
    // that it tried once. In the NTLM case the saved password is not sent as Basic, since the
    // proxy did not offer that. BasicX shows that the scheme must match as a whole word and not by
    // its beginning.
    const Case cases[] = {
        {"refused again", {kBasicChallenge, kBasicChallenge}, true, 2},
        {"nothing saved", {kBasicChallenge}, false, 1},
        {"NTLM only", {"HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: NTLM\r\n\r\n"}, true, 1},
        {"BasicX is no Basic",
         {"HTTP/1.1 407 Proxy Authentication Required\r\nproxy-authenticate: BasicX realm=a\r\n\r\n"}, true, 1},
    };
    for (const Case& c : cases) {
        FixedRoutes routes;
        routes.byHost["h"] = {Proxy("proxy", 3128)};
        SavedSignIn signIn;
        if (c.saved) signIn.saved["proxy"] = "user:pass";
        FetchSetup setup = TestSetup(&routes);
        setup.signIn = &signIn;
        ScriptedTransport transport;
        transport.heads.assign(c.heads.begin(), c.heads.end());
        EXPECT_EQ(Fetch("http://h/", setup, transport).end, FetchEnd::kProxySignIn) << c.name;
        EXPECT_EQ(std::count(transport.calls.begin(), transport.calls.end(), "connect proxy:3128"), c.connects)
            << c.name;
    }
}

// A security package as the fetch sees it: tokens named after the way and
// the leg, so the test reads which went where.
class ScriptedChallenge final : public ProxySignIn {
public:
    std::set<SignInWay> available;  // the ways that have something to sign in with
    std::vector<std::string> started;
    SignInWay way = SignInWay::kOwnLogon;
    bool BasicCredentials(const Hop&, std::string& userAndPassword) override {
        // Written even when basic is false; the return value decides whether it counts.
        userAndPassword = "user:pass";
        return basic;
    }
    bool StartChallenge(const Hop& proxy, const std::string& scheme, SignInWay w) override {
        // Noted before the answer is known, so started lists the ways that were tried, including
        // those that had nothing to sign in with.
        started.push_back(scheme + "@" + proxy.proxyHost + (w == SignInWay::kOwnLogon ? " own" : " saved"));
        way = w;
        return available.count(w) != 0;
    }
    bool NextToken(const std::string& challenge, std::string& token, bool& more) override {
        const std::string who = way == SignInWay::kOwnLogon ? "own" : "saved";
        // An empty challenge marks the first leg: it yields "one-own" or "one-saved" and asks for
        // another leg. Any other challenge yields the last token, with the challenge in it: "two"
        // on the saved way gives "three-saved-two", which proves that the proxy's token was
        // decoded and handed over.
        more = challenge.empty();
        token = more ? "one-" + who : "three-" + who + "-" + challenge;
        return true;
    }
    void EndChallenge() override { ++ended; }
    bool Prompt(const Hop& proxy) override {
        // Noted before promptGives is looked at, so a cancelled prompt counts as well.
        prompted.push_back(proxy.proxyHost);
        if (!promptGives) return false;
        // What the player typed is saved from now on.
        available.insert(SignInWay::kSaved);
        basic = true;
        return true;
    }
    bool basic = false;
    bool promptGives = false;
    int ended = 0;
    std::vector<std::string> prompted;
};

// A 407 that carries a token for the next leg. more takes further fields, each with its own line
// end, and they land before the empty line. The Content-Length of 12 is what the fetch must skip
// to reuse the connection.
std::string Challenge(const std::string& scheme, const std::string& token, const char* more = "") {
    return "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: " + scheme + " " + Base64(token) +
           "\r\nContent-Length: 12\r\n" + more + "\r\n";
}

std::string Authorization(const std::string& scheme, const std::string& token) {
    return "Proxy-Authorization: " + scheme + " " + Base64(token) + "\r\n";
}

// Offers both NTLM and Basic, so a test can see that Basic waits until the connection sign-ins
// have failed.
const char kNtlmOffer[] =
    "HTTP/1.0 407 Proxy Authentication Required\r\nProxy-Authenticate: NTLM\r\n"
    "Proxy-Authenticate: Basic realm=\"x\"\r\nConnection: close\r\n\r\n";

TEST(Fetch, AnNtlmSignInRunsItsLegsOnOneKeptConnection) {
    for (const char* url : {"http://h/a.md5", "https://h/a.md5"}) {
        const bool secure = std::string(url).rfind("https", 0) == 0;
        FixedRoutes routes;
        routes.byHost["h"] = {Proxy("proxy", 3128)};
        ScriptedChallenge signIn;
        signIn.available = {SignInWay::kSaved};
        FetchSetup setup = TestSetup(&routes);
        setup.signIn = &signIn;
        ScriptedTransport transport;
        transport.heads = {kNtlmOffer, Challenge("NTLM", "two")};
        if (secure) transport.heads.push_back("HTTP/1.1 200 Connection established\r\n\r\n");
        transport.heads.push_back(kOk);
        EXPECT_EQ(Fetch(url, setup, transport).end, FetchEnd::kAnswered) << url;
        // The own logon had nothing; the saved sign-in's legs share one
        // connection, the 407's body read before the last leg.
        EXPECT_EQ(signIn.started, (std::vector<std::string>{"NTLM@proxy own", "NTLM@proxy saved"})) << url;
        // EndChallenge is called for the own logon too, although its StartChallenge returned
        // false: each start is paired with an end.
        EXPECT_EQ(signIn.ended, 2) << url;
        // In order: connect, request without sign-in, connect, first leg, skip, last leg; https
        // adds the TLS start and the request inside the tunnel. No second connect stands between
        // the legs, because the sign-in belongs to the connection it was begun on.
        ASSERT_EQ(transport.calls.size(), secure ? 8u : 6u) << url;
        EXPECT_EQ(transport.calls[0], "connect proxy:3128");
        EXPECT_EQ(transport.calls[2], "connect proxy:3128");
        const std::string& first = transport.calls[3];
        EXPECT_NE(first.find("Proxy-Connection: Keep-Alive\r\n" + Authorization("NTLM", "one-saved")),
                  std::string::npos)
            << first;
        EXPECT_EQ(transport.calls[4], "skip 12");
        const std::string& last = transport.calls[5];
        EXPECT_NE(last.find(Authorization("NTLM", "three-saved-two")), std::string::npos) << last;
        // The last leg asks for no kept connection: its answer is read as
        // any other.
        EXPECT_EQ(last.find("Keep-Alive"), std::string::npos) << last;
        EXPECT_EQ(last.rfind(secure ? "CONNECT " : "GET http://h/a.md5 ", 0), 0u) << last;
        if (secure) {
            EXPECT_EQ(transport.calls[6], "tls h");
            EXPECT_EQ(transport.calls[7].find("Proxy-Authorization"), std::string::npos) << transport.calls[7];
        }
    }
}

TEST(Fetch, EachWayOfAConnectionSignInIsTriedInItsOrderThenBasic) {
    const std::string ok = kOk;
    const std::string refusedAgain = "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: NTLM\r\n\r\n";
    struct Case {
        const char* name;
        std::set<SignInWay> available;
        bool basic;
        std::vector<std::string> heads;
        FetchEnd end;
        std::vector<std::string> started;
        int connects;
        // Null means that no NTLM or Negotiate token is looked for; the loop then checks for the
        // Basic field if basic is set, and otherwise checks none.
        const char* lastAuthorization;
    };
    // Connects are one for the offer plus one for each way that had something to send: own refused
    // and saved taken make 3, with Basic after both 4, and nothing to sign in with leaves 1.
    // "one-saved" as the last token shows that a way was given up after its first leg. In the last
    // case the proxy names NTLM first and Negotiate is still begun first, so the order is the
    // fetch's own.
    const Case cases[] = {
        {"own logon taken", {SignInWay::kOwnLogon, SignInWay::kSaved}, false,
         {kNtlmOffer, Challenge("NTLM", "c"), ok}, FetchEnd::kAnswered, {"NTLM@proxy own"}, 2, "three-own-c"},
        {"own logon refused, saved taken", {SignInWay::kOwnLogon, SignInWay::kSaved}, false,
         {kNtlmOffer, Challenge("NTLM", "c"), refusedAgain, Challenge("NTLM", "d"), ok}, FetchEnd::kAnswered,
         {"NTLM@proxy own", "NTLM@proxy saved"}, 3, "three-saved-d"},
        {"both refused, then Basic", {SignInWay::kOwnLogon, SignInWay::kSaved}, true,
         {kNtlmOffer, Challenge("NTLM", "c"), refusedAgain, Challenge("NTLM", "d"), refusedAgain, ok},
         FetchEnd::kAnswered, {"NTLM@proxy own", "NTLM@proxy saved"}, 4, nullptr},
        {"nothing to sign in with", {}, false, {kNtlmOffer}, FetchEnd::kProxySignIn,
         {"NTLM@proxy own", "NTLM@proxy saved"}, 1, nullptr},
        // A challenge on a connection the proxy closes cannot be answered
        // there: the way is given up, not answered on another connection.
        {"closed after the challenge", {SignInWay::kSaved}, false,
         {kNtlmOffer, Challenge("NTLM", "c", "Connection: close\r\n")}, FetchEnd::kProxySignIn,
         {"NTLM@proxy own", "NTLM@proxy saved"}, 2, "one-saved"},
        {"a 407 without a challenge token", {SignInWay::kSaved}, false, {kNtlmOffer, refusedAgain},
         FetchEnd::kProxySignIn, {"NTLM@proxy own", "NTLM@proxy saved"}, 2, "one-saved"},
        {"Negotiate before NTLM", {SignInWay::kOwnLogon}, false,
         {"HTTP/1.1 407 No\r\nProxy-Authenticate: NTLM\r\nProxy-Authenticate: Negotiate\r\n\r\n",
          Challenge("Negotiate", "c"), ok},
         FetchEnd::kAnswered, {"Negotiate@proxy own"}, 2, "three-own-c"},
    };
    for (const Case& c : cases) {
        FixedRoutes routes;
        routes.byHost["h"] = {Proxy("proxy", 3128)};
        ScriptedChallenge signIn;
        signIn.available = c.available;
        signIn.basic = c.basic;
        FetchSetup setup = TestSetup(&routes);
        setup.signIn = &signIn;
        ScriptedTransport transport;
        transport.heads.assign(c.heads.begin(), c.heads.end());
        EXPECT_EQ(Fetch("http://h/", setup, transport).end, c.end) << c.name;
        EXPECT_EQ(signIn.started, c.started) << c.name;
        EXPECT_EQ(signIn.ended, static_cast<int>(c.started.size())) << c.name;
        EXPECT_EQ(std::count(transport.calls.begin(), transport.calls.end(), "connect proxy:3128"), c.connects)
            << c.name;
        std::string last;
        // Each match overwrites the one before, which leaves the last request that carried a
        // sign-in.
        for (const std::string& call : transport.calls)
            if (call.find("Proxy-Authorization:") != std::string::npos) last = call;
        if (c.lastAuthorization) {
            // The case's name chooses the scheme to look for, so a case that expects a Negotiate
            // token has to have that word in its name.
            const std::string scheme = std::string(c.name).find("Negotiate") != std::string::npos ? "Negotiate" : "NTLM";
            EXPECT_NE(last.find(Authorization(scheme, c.lastAuthorization)), std::string::npos) << c.name << last;
        } else if (c.basic) {
            EXPECT_NE(last.find("Proxy-Authorization: Basic dXNlcjpwYXNz\r\n"), std::string::npos) << c.name;
        }
    }
}

TEST(Fetch, ThePromptComesLastAndOnlyForASchemeItsAnswerFits) {
    const std::string ntlmAgain = "HTTP/1.1 407 No\r\nProxy-Authenticate: NTLM\r\n\r\n";
    struct Case {
        const char* name;
        std::vector<std::string> heads;
        bool gives;
        FetchEnd end;
        std::vector<std::string> started;
        std::size_t prompts;
    };
    // In the first case the saved way is begun twice: before the prompt it has nothing to send and
    // costs no head, after it the typed sign-in runs both legs. Basic alone begins no challenge,
    // hence the empty list. For Digest nothing is asked although gives is true, since no typed
    // sign-in could be used.
    const Case cases[] = {
        // The own logon is not tried again after the prompt: it has been refused.
        {"typed NTLM sign-in", {kNtlmOffer, Challenge("NTLM", "c"), ntlmAgain, Challenge("NTLM", "d"), kOk}, true,
         FetchEnd::kAnswered, {"NTLM@proxy own", "NTLM@proxy saved", "NTLM@proxy saved"}, 1},
        {"cancelled", {kNtlmOffer, Challenge("NTLM", "c"), ntlmAgain}, false, FetchEnd::kProxySignIn,
         {"NTLM@proxy own", "NTLM@proxy saved"}, 1},
        {"typed Basic sign-in", {"HTTP/1.0 407 No\r\nProxy-Authenticate: Basic realm=a\r\n\r\n", kOk}, true,
         FetchEnd::kAnswered, {}, 1},
        {"a scheme nothing answers", {"HTTP/1.0 407 No\r\nProxy-Authenticate: Digest realm=a\r\n\r\n"}, true,
         FetchEnd::kProxySignIn, {}, 0},
    };
    for (const Case& c : cases) {
        FixedRoutes routes;
        routes.byHost["h"] = {Proxy("proxy", 3128)};
        ScriptedChallenge signIn;
        // Just the own logon can begin, and the scripted heads refuse it; a saved sign-in appears
        // when Prompt gives one.
        signIn.available = {SignInWay::kOwnLogon};
        signIn.promptGives = c.gives;
        FetchSetup setup = TestSetup(&routes);
        setup.signIn = &signIn;
        ScriptedTransport transport;
        transport.heads.assign(c.heads.begin(), c.heads.end());
        EXPECT_EQ(Fetch("http://h/", setup, transport).end, c.end) << c.name;
        EXPECT_EQ(signIn.started, c.started) << c.name;
        EXPECT_EQ(signIn.prompted.size(), c.prompts) << c.name;
    }
}

TEST(Base64, EncodesTheVectorsOfItsDefinition) {
    // The lengths run through each remainder by three: one byte left over is padded with two
    // signs, two bytes with one, and none with nothing.
    const std::pair<const char*, const char*> cases[] = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
    };
    for (const auto& c : cases) EXPECT_EQ(Base64(c.first), c.second) << c.first;
    // The length is given because the string holds a zero byte. The bits of ff fe 00 split into
    // 63, 63, 56 and 0, which are "/", "/", "4" and "A"; bytes above 7f would spoil this if they
    // were taken as negative numbers.
    EXPECT_EQ(Base64(std::string("\xff\xfe\x00", 3)), "//4A");
}

}  // namespace
}  // namespace kuvaro
