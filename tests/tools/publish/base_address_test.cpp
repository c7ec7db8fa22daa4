#include "common/base_address.h"

#include <gtest/gtest.h>

namespace kuvaro::tools {
namespace {

TEST(BaseAddress, AcceptsAddressesAFileNameCanFollow) {
    const struct {
        const char* address;
        std::vector<std::string> segments;
    } cases[] = {
        {"http://kuvaro.q-orb.jp/", {}},
        {"http://kuvaro.q-orb.jp/client/", {"client"}},
        {"http://127.0.0.1:8080/client/v1.2_rc-3~a/", {"client", "v1.2_rc-3~a"}},
        {"http://Host-1.example:65535/a/b/c/", {"a", "b", "c"}},
        {"http://h:1/x.../", {"x..."}},
        {"http://10.0.0.1/", {}},
        {"http://0.0.0.0/", {}},
        {"https://kuvaro.q-orb.jp/", {}},
        {"https://kuvaro.q-orb.jp:8443/client/r3/", {"client", "r3"}},
        {"http://[::1]:47911/files/", {"files"}},
        {"http://[2001:db8::1]/", {}},
        {"https://[2001:DB8:0:0:0:0:0:1]:8443/client/r3/", {"client", "r3"}},
        {"http://[::ffff:192.0.2.1]/a/", {"a"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(CheckBaseAddress(c.address), "");
        EXPECT_EQ(BasePathSegments(c.address), c.segments);
    }
}

TEST(BaseAddress, RefusesWhatTheLauncherCannotUse) {
    const char* cases[] = {
        "",
        "kuvaro.q-orb.jp/client/",               // no scheme: the launcher refuses it
        "ftp://kuvaro.q-orb.jp/client/",         // the launcher speaks HTTP and HTTPS only
        "HTTP://kuvaro.q-orb.jp/client/",
        "HTTPS://kuvaro.q-orb.jp/client/",
        "https:///client/",
        "https://kuvaro.q-orb.jp/client",
        "http:///client/",                       // no host
        "http://kuvaro.q-orb.jp",                // nowhere for a file name to go
        "http://kuvaro.q-orb.jp:8080",
        "http://kuvaro.q-orb.jp/client",         // "clientkuvaro.exe.md5"
        "http://kuvaro.q-orb.jp/client/v1",
        "http://kuvaro.q-orb.jp:/client/",       // empty port
        "http://kuvaro.q-orb.jp:0/client/",
        "http://kuvaro.q-orb.jp:65536/client/",
        "http://kuvaro.q-orb.jp:80a/client/",
        "http://1kuvaro.example/client/",        // taken as an IPv4 address by the launcher
        "http://256.0.0.1/client/",
        "http://10.0.0/client/",
        "http://010.0.0.1/client/",              // octal to the launcher's system: 8.0.0.1
        "http://127.0.0.01/client/",
        "http://192.168.00.1:8080/client/",
        "http://user@kuvaro.q-orb.jp/client/",
        "http://kuvaro.q-orb.jp/cl ient/",       // the blank would split the client's command line
        "http://kuvaro.q-orb.jp/client/\r\n",    // a line end would become part of every URL
        "http://kuvaro.q-orb.jp/client/\n",
        "http://kuvaro.q-orb.jp/get?file=",      // a query: nothing to lay out as files
        "http://kuvaro.q-orb.jp/client/#",
        "http://kuvaro.q-orb.jp/client//",
        "http://kuvaro.q-orb.jp//",
        "http://kuvaro.q-orb.jp/../",             // would write outside the web root
        "http://kuvaro.q-orb.jp/client/../../",
        "http://kuvaro.q-orb.jp/./",
        "http://h:1/...x/",                      // hidden: web servers answer it with 404
        "http://kuvaro.q-orb.jp/.client/",
        "http://kuvaro.q-orb.jp/client/.r2/",
        "http://kuvaro.q-orb.jp/%2e%2e/",
        "http://kuvaro.q-orb.jp/a\\b/",
        "http://kuvaro.q-orb.jp/\xe3\x81\x82/",
        "http://[::1]",                          // nowhere for a file name to go
        "http://[::1]:8080",
        "http://[::1]:/client/",
        "http://[::1/client/",                   // never closed
        "http://::1/client/",                    // no brackets: a port would be unreadable
        "http://[::1]x/client/",
        "http://[]/client/",
        "http://[kuvaro.q-orb.jp]/client/",
        "http://[fe80::1%25eth0]/client/",       // a zone: no address of a service
        "http://[1::2::3]/client/",
    };
    for (const char* address : cases) {
        SCOPED_TRACE(address);
        EXPECT_NE(CheckBaseAddress(address), "");
    }
}

TEST(BaseAddress, SaysWhyItIsRefused) {
    EXPECT_NE(CheckBaseAddress("http://h/client").find("end with \"/\""), std::string::npos);
    EXPECT_NE(CheckBaseAddress("ftp://h/").find("https://"), std::string::npos);
    EXPECT_NE(CheckBaseAddress("http://h/../").find(".."), std::string::npos);
    EXPECT_NE(CheckBaseAddress("http://h/.git/").find("begins with \".\" (.git)"), std::string::npos);
    EXPECT_NE(CheckBaseAddress("http://010.0.0.1/").find("leading zeros"), std::string::npos);
    EXPECT_NE(CheckBaseAddress("http://[::g]/").find("IPv6"), std::string::npos);
}

}  // namespace
}  // namespace kuvaro::tools
