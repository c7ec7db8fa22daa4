// Windows' proxy texts read into ways to go.
#include <gtest/gtest.h>

#include "http/proxy_list.h"

namespace kuvaro {
namespace {

UrlParts Url(const char* url) {
    UrlParts parts;
    SplitUrl(url, parts);
    return parts;
}

// "host:port" for a proxy, "DIRECT" for straight, joined by blanks.
std::string Ways(const Route& route) {
    std::string text;
    for (const Hop& hop : route) {
        if (!text.empty()) text += ' ';
        text += hop.direct() ? "DIRECT" : hop.proxyHost + ":" + std::to_string(hop.proxyPort);
    }
    return text;
}

TEST(ParseProxyList, ReadsTheListsWindowsKeepsAndSetupScriptsAnswer) {
    const struct {
        const char* list;
        const char* url;
        const char* ways;
    } cases[] = {
        {"proxy.lan:3128", "http://cdn/", "proxy.lan:3128"},
        {"proxy.lan:3128", "https://cdn/", "proxy.lan:3128"},
        {"proxy.lan", "http://cdn/", "proxy.lan:80"},
        {"http://proxy.lan:8080/", "http://cdn/", "proxy.lan:8080"},
        {"http=a:1;https=b:2", "http://cdn/", "a:1"},
        {"http=a:1;https=b:2", "https://cdn/", "b:2"},
        {"HTTP=a:1 HTTPS=b:2", "https://cdn/", "b:2"},
        {"http=a:1", "https://cdn/", ""},
        {"http=a:1;every:3", "http://cdn/", "a:1"},
        {"http=a:1;every:3", "https://cdn/", "every:3"},
        {"ftp=f:21;socks=s:1080", "http://cdn/", ""},
        {"PROXY a:1; PROXY b:2; DIRECT", "http://cdn/", "a:1 b:2 DIRECT"},
        {"DIRECT", "https://cdn/", "DIRECT"},
        {"SOCKS5 s:1080; PROXY a:1", "http://cdn/", "a:1"},
        {"a:0;b:99999;c:x1;:5;d:2", "http://cdn/", "d:2"},
        {"", "http://cdn/", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(Ways(ParseProxyList(c.list, Url(c.url))), c.ways) << c.list << " " << c.url;
}

TEST(BypassesProxy, MatchesLocalNamesWildcardsSchemesAndPorts) {
    const struct {
        const char* list;
        const char* url;
        bool bypassed;
    } cases[] = {
        {"", "http://cdn.example/", false},
        {"<local>", "http://intranet/", true},
        {"<local>", "http://cdn.example/", false},
        {"*.example", "http://CDN.Example/", true},
        {"*.example", "http://example/", false},
        {"cdn.example", "http://cdn.example:8080/", true},
        {"10.*", "http://10.1.2.3/", true},
        {"10.*", "http://110.1.2.3/", false},
        {"a.lan; *.example, <local>", "http://cdn.example/", true},
        {"https://*.example", "http://cdn.example/", false},
        {"https://*.example", "https://cdn.example/", true},
        {"cdn.example:8080", "http://cdn.example/", false},
        {"cdn.example:8080", "http://cdn.example:8080/", true},
        {"127.0.0.1", "http://127.0.0.1:47911/", true},
        {"*", "http://anything/", true},
    };
    for (const auto& c : cases) EXPECT_EQ(BypassesProxy(c.list, Url(c.url)), c.bypassed) << c.list << " " << c.url;
}

}  // namespace
}  // namespace kuvaro
