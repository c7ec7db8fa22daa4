// Which proxy the check goes through, from the texts Linux tools read.
#include <gtest/gtest.h>

#include "check/proxy_settings.h"

namespace kuvaro::check {
namespace {

UrlParts Url(const char* url) {
    UrlParts parts;
    SplitUrl(url, parts);
    return parts;
}

TEST(ParseProxyAddress, TakesHttpProxiesAndRefusesWhatTheLauncherCannotSpeakTo) {
    const struct {
        const char* text;
        bool usable;
        const char* host;
        std::uint16_t port;
    } cases[] = {
        {"http://proxy.lan:3128", true, "proxy.lan", 3128},
        {"http://proxy.lan:3128/", true, "proxy.lan", 3128},
        {"HTTP://proxy.lan:8080", true, "proxy.lan", 8080},
        {"127.0.0.1:3128", true, "127.0.0.1", 3128},
        {"proxy.lan", true, "proxy.lan", 1080},
        {"https://proxy.lan:443", false, "", 0},
        {"socks5://proxy.lan:1080", false, "", 0},
        {"http://user:secret@proxy.lan:3128", false, "", 0},
        {"http://proxy.lan:3128/path", false, "", 0},
        {"http://:3128", false, "", 0},
        {"http://proxy.lan:0", false, "", 0},
        {"http://proxy.lan:65536", false, "", 0},
        {"http://proxy.lan:31x8", false, "", 0},
    };
    for (const auto& c : cases) {
        Hop hop;
        std::string error;
        EXPECT_EQ(ParseProxyAddress(c.text, hop, error), c.usable) << c.text;
        EXPECT_EQ(error.empty(), c.usable) << c.text;
        if (c.usable) {
            EXPECT_EQ(hop.proxyHost, c.host) << c.text;
            EXPECT_EQ(hop.proxyPort, c.port) << c.text;
        }
    }
    std::string error;
    Hop hop;
    ParseProxyAddress("http://user:secret@proxy.lan:3128", hop, error);
    EXPECT_EQ(error.find("secret"), std::string::npos) << error;
}

TEST(GoesStraight, MatchesNamesDomainsAndPortsAsCurlDoes) {
    const struct {
        const char* noProxy;
        const char* url;
        bool straight;
    } cases[] = {
        {"", "http://cdn.example/", false},
        {"*", "http://cdn.example/", true},
        {"cdn.example", "http://CDN.Example/", true},
        {"example", "http://cdn.example/", true},
        {".example", "http://cdn.example/", true},
        {"*.example", "http://cdn.example/", true},
        {"example", "http://badexample/", false},
        {"localhost, 127.0.0.1", "http://127.0.0.1:8080/", true},
        {"intranet other.lan", "http://other.lan/", true},
        {"cdn.example:8080", "http://cdn.example:8080/", true},
        {"cdn.example:8080", "http://cdn.example/", false},
        {"cdn.example:443", "https://cdn.example/", true},
    };
    for (const auto& c : cases) EXPECT_EQ(GoesStraight(c.noProxy, Url(c.url)), c.straight) << c.noProxy << " " << c.url;
}

TEST(SettingsRoutes, EachSchemeHasItsOwnProxyUnlessOneIsForced) {
    ProxySettings settings;
    settings.httpProxy = "http://plain:3128";
    settings.httpsProxy = "http://tunnel:3129";
    settings.noProxy = "inside.lan";
    SettingsRoutes routes;
    std::string error;
    ASSERT_TRUE(routes.Read(settings, error)) << error;
    EXPECT_EQ(routes.RouteFor(Url("http://cdn.example/")).at(0).proxyHost, "plain");
    EXPECT_EQ(routes.RouteFor(Url("https://cdn.example/")).at(0).proxyHost, "tunnel");
    EXPECT_TRUE(routes.RouteFor(Url("http://inside.lan/")).empty());

    settings.forced = "http://forced:8080";
    SettingsRoutes forced;
    ASSERT_TRUE(forced.Read(settings, error)) << error;
    EXPECT_EQ(forced.RouteFor(Url("https://cdn.example/")).at(0).proxyHost, "forced");
    EXPECT_EQ(forced.RouteFor(Url("http://cdn.example/")).at(0).proxyPort, 8080);
    EXPECT_TRUE(forced.RouteFor(Url("http://inside.lan/")).empty());

    SettingsRoutes none;
    ASSERT_TRUE(none.Read(ProxySettings(), error));
    EXPECT_TRUE(none.RouteFor(Url("https://cdn.example/")).empty());

    settings.forced = "socks5://x:1";
    SettingsRoutes refused;
    EXPECT_FALSE(refused.Read(settings, error));
}

}  // namespace
}  // namespace kuvaro::check
