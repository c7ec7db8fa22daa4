// The launcher's requests through a proxy that a test scripts: what reaches
// the proxy, and the one box a lasting refusal gets.
#include <gtest/gtest.h>

#include <vector>

#include "http/download.h"
#include "http/request_context.h"
#include "support/scripted_server.h"
#include "update/proxy_refusal.h"
#include "update/texts.h"

namespace kuvaro {
namespace {

using test::Script;
using test::ScriptedServer;

class ThroughProxy final : public RouteChooser {
public:
    explicit ThroughProxy(std::uint16_t port) { hop_.proxyHost = "127.0.0.1", hop_.proxyPort = port; }
    Route RouteFor(const UrlParts&) override { return Route{hop_}; }

private:
    Hop hop_;
};

std::vector<std::string> boxes;
int RecordBox(HWND, const std::string& text, const char* caption, UINT flags) {
    EXPECT_STREQ(caption, kWindowTitle);
    EXPECT_EQ(flags, static_cast<UINT>(MB_OK | MB_ICONERROR));
    boxes.push_back(text);
    return IDOK;
}

TEST(ThroughAProxy, TheRunsRequestsNameTheWholeAddressAndTextsRefuseCachedCopies) {
    ScriptedServer proxy({Script().Send("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello"),
                          Script().Send("HTTP/1.1 200 OK\r\n\r\nbody")});
    ThroughProxy routes(proxy.port());
    RequestContext context;
    context.routes = &routes;
    std::string text;
    ASSERT_EQ(DownloadToString("http://cdn.example:8080/files/kuvaro.exe.md5", text, nullptr, &context), 0);
    EXPECT_EQ(text, "hello");
    std::string more;
    ASSERT_EQ(DownloadToString("http://cdn.example/1/resinfo-release1.txt", more, nullptr, &context), 0);
    const std::vector<test::Connection> seen = proxy.Finish();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].request.substr(0, seen[0].request.find("\r\n")),
              "GET http://cdn.example:8080/files/kuvaro.exe.md5 HTTP/1.0");
    EXPECT_NE(seen[0].request.find("\r\nHost: cdn.example\r\nKuvaro-Client-Type: download\r\nPragma: no-cache\r\n\r\n"),
              std::string::npos);
    EXPECT_EQ(seen[1].request.substr(0, seen[1].request.find("\r\n")),
              "GET http://cdn.example/1/resinfo-release1.txt HTTP/1.0");
    // Answered by the server behind it, the proxy refused nothing.
    EXPECT_EQ(context.refusingProxy, "");
}

TEST(ThroughAProxy, ALastingRefusalIsShownOnceNamingTheProxy) {
    ScriptedServer proxy(
        [](std::size_t) {
            return Script().Send("HTTP/1.1 407 Proxy Authentication Required\r\n"
                                 "Proxy-Authenticate: Basic realm=\"school\"\r\nContent-Length: 0\r\n\r\n");
        },
        0);
    ThroughProxy routes(proxy.port());
    RequestContext context;
    context.routes = &routes;
    const std::string name = "127.0.0.1:" + std::to_string(proxy.port());
    for (int attempt = 0; attempt < 3; ++attempt) {
        std::string text;
        const std::int32_t result = DownloadToString("http://cdn.example/a.md5", text, nullptr, &context);
        ASSERT_EQ(result, kProxySignIn);
        EXPECT_EQ(context.refusingProxy, name);
        EXPECT_EQ(ShowProxyRefusalOnce(nullptr, result, context, RecordBox), attempt == 0);
    }
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], "the network's proxy " + name + " asks for a sign-in\r\n\r\n" + kRestartAdvice);
    // The box is once per run: another run's context tells its player again.
    RequestContext nextRun;
    nextRun.refusingProxy = name;
    EXPECT_TRUE(ShowProxyRefusalOnce(nullptr, kProxySignIn, nextRun, RecordBox));
    EXPECT_EQ(boxes.size(), 2u);
    // Failures that are no proxy's refusal never get this box: those of the
    // client's own, and the system's errors it carries, among them the
    // access refusal whose HRESULT form the sign-in once had.
    for (std::int32_t other : {kProxyUnavailable, kHttpNotFound, kHttpTooManyRedirects, kUnsupportedEncoding,
                               DownloadResult(ERROR_ACCESS_DENIED), DownloadResult(ERROR_NETWORK_ACCESS_DENIED),
                               DownloadResult(WSAECONNREFUSED), static_cast<std::int32_t>(E_ABORT)})
        EXPECT_EQ(ProxyRefusalText(name, other), "") << other;
    EXPECT_EQ(ProxyRefusalText(name, kProxyRefused),
              "the network's proxy " + name + " refuses the connection\r\n\r\n" + kRestartAdvice);
}

}  // namespace
}  // namespace kuvaro
