#include <gtest/gtest.h>

#include "http/url.h"

namespace kuvaro {
namespace {

struct UrlCase {
    const char* url;
    const char* host;
    std::uint16_t port;
    const char* path;
};

TEST(SplitUrl, TakesHostPortAndPathApart) {
    // Large and negative ports follow from a 32-bit number cut to 16 bits. 65616 is 65536 + 80 and
    // gives 80. 99999999999 stops at 4294967295 and -1 wraps to the same value, so both give
    // 65535.
    const UrlCase cases[] = {
        {"http://example.com", "example.com", 80, "/"},
        {"http://example.com/", "example.com", 80, "/"},
        {"http://h:81/x?y=1", "h", 81, "/x?y=1"},
        {"http://h/a/b?c=d#frag", "h", 80, "/a/b?c=d#frag"},
        // Any scheme but https is plain HTTP.
        {"ftp://files.example/pub", "files.example", 80, "/pub"},
        {"://h/p", "h", 80, "/p"},
        // A query straight after the host belongs to the host.
        {"http://h?x=1", "h?x=1", 80, "/"},
        // No digits after ":": port 0; a "/" right after it still starts the path.
        {"http://h:/p", "h", 0, "/p"},
        {"http://h:", "h", 0, "/"},
        // Only the low 16 bits of the number count.
        {"http://h:65616/", "h", 80, "/"},
        {"http://h:4294967295/", "h", 65535, "/"},
        {"http://h:99999999999/", "h", 65535, "/"},
        // strtoul's leading blanks and sign.
        {"http://h: 8080/p", "h", 8080, "/p"},
        {"http://h:+81/p", "h", 81, "/p"},
        {"http://h:-1/p", "h", 65535, "/p"},
        // Anything the number did not use ends the port; no "/" means path "/".
        {"http://h:81x/p", "h", 81, "/"},
        {"http://127.0.0.1:8080/file.gz", "127.0.0.1", 8080, "/file.gz"},
        {"http://", "", 80, "/"},
        {"http:///p", "", 80, "/p"},
        // Only the first "://" splits; the rest is path.
        {"http://h/p://q", "h", 80, "/p://q"},
        {"x http://h/p", "h", 80, "/p"},
    };
    for (const UrlCase& c : cases) {
        UrlParts parts;
        // A refused URL ends the test here, because its parts would say nothing.
        ASSERT_TRUE(SplitUrl(c.url, parts)) << c.url;
        EXPECT_EQ(parts.host, c.host) << c.url;
        EXPECT_EQ(parts.port, c.port) << c.url;
        EXPECT_EQ(parts.path, c.path) << c.url;
    }
}

TEST(SplitUrl, AnIpv6AddressKeepsItsColonsInsideItsBrackets) {
    const struct {
        const char* url;
        const char* host;
        std::uint16_t port;
        const char* path;
        const char* hostField;
    } cases[] = {
        {"http://[::1]:47911/files/", "[::1]", 47911, "/files/", "[::1]:47911"},
        {"http://[::1]/files/", "[::1]", 80, "/files/", "[::1]"},
        {"https://[fd00:db8::1]:8443", "[fd00:db8::1]", 8443, "/", "[fd00:db8::1]:8443"},
        {"https://[fd00:db8::1]/a.gz", "[fd00:db8::1]", 443, "/a.gz", "[fd00:db8::1]"},
        {"http://[::ffff:127.0.0.1]:81/x?y=1", "[::ffff:127.0.0.1]", 81, "/x?y=1", "[::ffff:127.0.0.1]:81"},
        // What follows "]" reads as after any host.
        {"http://[::1]:/p", "[::1]", 0, "/p", "[::1]:0"},
        {"http://[::1]?q", "[::1]?q", 80, "/", "[::1]?q"},
        // Not closed before the path: the "[" is an ordinary byte, as ever.
        {"http://[::1/x", "[", 0, "/", "["},
        {"http://[/x]", "[", 80, "/x]", "["},
        // Names and IPv4 addresses keep their port out of the Host line.
        {"http://127.0.0.1:8080/", "127.0.0.1", 8080, "/", "127.0.0.1"},
        {"http://h:81/x", "h", 81, "/x", "h"},
    };
    for (const auto& c : cases) {
        UrlParts parts;
        ASSERT_TRUE(SplitUrl(c.url, parts)) << c.url;
        EXPECT_EQ(parts.host, c.host) << c.url;
        EXPECT_EQ(parts.port, c.port) << c.url;
        EXPECT_EQ(parts.path, c.path) << c.url;
        EXPECT_EQ(HostFieldOf(parts), c.hostField) << c.url;
    }
}

TEST(SplitUrl, HttpsInAnyCaseGoesOverTlsWithItsOwnDefaultPort) {
    // The scheme alone decides on TLS and the port never does: https with port 80 stays secure,
    // and http with port 443 stays plain. The default of 443 applies only when the URL names no
    // port.
    const struct {
        const char* url;
        bool secure;
        std::uint16_t port;
    } cases[] = {
        {"https://h/p", true, 443},
        {"HTTPS://h/p", true, 443},
        {"hTTpS://h", true, 443},
        {"https://h:8443/p", true, 8443},
        {"https://h:80/p", true, 80},
        {"http://h/p", false, 80},
        {"http://h:443/p", false, 443},
        // Only the whole scheme counts.
        {"httpsx://h/p", false, 80},
        {"xhttps://h/p", false, 80},
        {"http s://h/p", false, 80},
        {" https://h/p", false, 80},
    };
    for (const auto& c : cases) {
        UrlParts parts;
        ASSERT_TRUE(SplitUrl(c.url, parts)) << c.url;
        EXPECT_EQ(parts.secure, c.secure) << c.url;
        EXPECT_EQ(parts.port, c.port) << c.url;
        // Every row uses the same host, so an explicit port or an odd scheme that leaked into it
        // would show here.
        EXPECT_EQ(parts.host, "h") << c.url;
    }
}

TEST(ServiceOrigin, BareHostMeansHttpAndAGivenSchemeStays) {
    EXPECT_EQ(ServiceOrigin("kuvaro.q-orb.jp"), "http://kuvaro.q-orb.jp");
    EXPECT_EQ(ServiceOrigin("127.0.0.1:47911"), "http://127.0.0.1:47911");
    EXPECT_EQ(ServiceOrigin("https://kuvaro.example.jp"), "https://kuvaro.example.jp");
    EXPECT_EQ(ServiceOrigin("https://localhost:47962"), "https://localhost:47962");
    EXPECT_EQ(ServiceOrigin("http://kuvaro.example.jp"), "http://kuvaro.example.jp");
    // An IPv6 service host keeps its brackets, so that its URLs split at its port.
    EXPECT_EQ(ServiceOrigin("[2001:db8::10]:47911"), "http://[2001:db8::10]:47911");
    UrlParts parts;
    ASSERT_TRUE(SplitUrl((ServiceOrigin("[2001:db8::10]:47911") + "/1/resinfo-release1.txt").c_str(), parts));
    EXPECT_EQ(parts.host, "[2001:db8::10]");
    EXPECT_EQ(parts.port, 47911);
}

TEST(SplitUrl, RefusesUrlsWithoutSchemeSeparator) {
    // Near misses of "://": one slash short, only a colon, or no colon at all.
    for (const char* url : {"", "/relative/path", "http:/h/p", "h:80/p", "http//h"}) {
        UrlParts parts;
        // A value set beforehand shows that a refusal leaves the host untouched, which an empty
        // one could not tell from a cleared host.
        parts.host = "kept";
        EXPECT_FALSE(SplitUrl(url, parts)) << url;
        EXPECT_EQ(parts.host, "kept") << url;
    }
}

struct DecimalCase {
    const char* text;
    std::uint32_t value;
    // Characters consumed from the start of the text, including leading blanks and the sign.
    std::size_t used;
};

// A number too large gives 0xFFFFFFFF even behind a minus sign, while -1 wraps to that value.
// Digits past the limit still count as used, so "-4294967296" uses all 11 characters. Without any
// digit nothing is used, not even the blank and sign of " -".
TEST(ReadDecimal, ReadsLikeTheWindowsStrtoul) {
    const DecimalCase cases[] = {
        {"200 OK", 200, 3},
        {"0", 0, 1},
        {"", 0, 0},
        {"abc", 0, 0},
        {"  \t42x", 42, 5},
        {"+7", 7, 2},
        {"-1", 0xFFFFFFFFu, 2},
        {"-", 0, 0},
        {" -", 0, 0},
        {"4294967295", 0xFFFFFFFFu, 10},
        {"4294967296", 0xFFFFFFFFu, 10},
        {"-4294967296", 0xFFFFFFFFu, 11},
        {"00000000000000000000012", 12, 23},
    };
    for (const DecimalCase& c : cases) {
        // ReadDecimal has to set this even when it finds no digits, since the length below is
        // measured from it.
        const char* end = nullptr;
        EXPECT_EQ(ReadDecimal(c.text, &end), c.value) << '"' << c.text << '"';
        EXPECT_EQ(static_cast<std::size_t>(end - c.text), c.used) << '"' << c.text << '"';
    }
}

}  // namespace
}  // namespace kuvaro
