#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "http/request.h"

namespace kuvaro {
namespace {

TEST(BuildRequest, IsTheExactHttp10GetHead) {
    UrlParts parts;
    // Port 81 must not show up anywhere in the head below, not even in Host.
    SplitUrl("http://h:81/x?y=1", parts);
    EXPECT_EQ(BuildRequest(parts, " OS2/6.1.7601;", "kuvaro.q-orb.jp"),
              "GET /x?y=1 HTTP/1.0\r\n"
              "User-Agent: Mozilla/4.0 (compatible; Q-ORB KUVARO; OS2/6.1.7601; http://kuvaro.q-orb.jp/)\r\n"
              "Accept-Encoding: gzip, deflate\r\n"
              "Host: h\r\n"
              "Kuvaro-Client-Type: download\r\n"
              "\r\n");
}

TEST(BuildRequest, AnIpv6AddressGoesToTheHostLineWithItsBracketsAndPort) {
    UrlParts parts;
    SplitUrl("http://[::1]:47911/files/kuvaro.exe.md5", parts);
    std::string request = BuildRequest(parts, " OS2/6.1.7601;", "[::1]:47911");
    EXPECT_EQ(request.substr(0, request.find("\r\n")), "GET /files/kuvaro.exe.md5 HTTP/1.0");
    EXPECT_NE(request.find("(compatible; Q-ORB KUVARO; OS2/6.1.7601; http://[::1]:47911/)\r\n"), std::string::npos);
    EXPECT_NE(request.find("\r\nHost: [::1]:47911\r\n"), std::string::npos);
}

TEST(BuildRequest, NamesAServiceHostWithItsPortInTheHomePage) {
    UrlParts parts;
    // A URL without a path still has to ask for "/".
    SplitUrl("ftp://files", parts);
    std::string request = BuildRequest(parts, " OS0/0.0.0;", "127.0.0.1:8080");
    EXPECT_EQ(request.substr(0, request.find("\r\n")), "GET / HTTP/1.0");
    EXPECT_NE(request.find("(compatible; Q-ORB KUVARO; OS0/0.0.0; http://127.0.0.1:8080/)\r\n"), std::string::npos);
    EXPECT_NE(request.find("\r\nHost: files\r\n"), std::string::npos);
}

TEST(BuildRequest, HomePageOfAServiceOverTlsKeepsItsScheme) {
    UrlParts parts;
    SplitUrl("https://cdn.example:8443/files/a.gz", parts);
    std::string request = BuildRequest(parts, " OS2/10.0.19045;", "https://kuvaro.example.jp");
    EXPECT_EQ(request.substr(0, request.find("\r\n")), "GET /files/a.gz HTTP/1.0");
    EXPECT_NE(request.find("(compatible; Q-ORB KUVARO; OS2/10.0.19045; https://kuvaro.example.jp/)\r\n"),
              std::string::npos);
    EXPECT_NE(request.find("\r\nHost: cdn.example\r\n"), std::string::npos);
}

}  // namespace
}  // namespace kuvaro

namespace kuvaro {
namespace {

TEST(AbsoluteTarget, LeavesOutOnlyTheSchemesOwnPort) {
    const struct {
        const char* url;
        const char* target;
    } cases[] = {
        {"http://h/x?y=1", "http://h/x?y=1"},
        {"http://h:80", "http://h/"},
        {"http://h:8080/a", "http://h:8080/a"},
        {"https://h:443/a", "https://h/a"},
        {"https://h:80/a", "https://h:80/a"},
        {"ftp://h/a", "http://h/a"},  // every other scheme is fetched as plain HTTP
    };
    for (const auto& c : cases) {
        UrlParts parts;
        SplitUrl(c.url, parts);
        EXPECT_EQ(AbsoluteTarget(parts), c.target) << c.url;
    }
}

}  // namespace
}  // namespace kuvaro

namespace kuvaro {
namespace {

// Whether every CR in `request` begins a CR LF and every LF ends one, with
// no other control byte anywhere: the head is the lines it was built as.
bool OnlyWholeLines(const std::string& request) {
    for (std::size_t i = 0; i < request.size(); ++i) {
        const auto byte = static_cast<unsigned char>(request[i]);
        if (byte == '\r' && i + 1 < request.size() && request[i + 1] == '\n') {
            ++i;
            continue;
        }
        if (byte < 0x20 || byte == 0x7F) return false;
    }
    return true;
}

std::string FirstLine(const std::string& request) { return request.substr(0, request.find("\r\n")); }

// Every byte a server could put into an address that must never stand raw
// in a request: each goes as its %HH, wherever in the address it stands.
TEST(BuildRequest, ControlBytesAndBlanksOfTheAddressGoPercentEncoded) {
    std::vector<unsigned char> bytes;
    for (unsigned byte = 0x00; byte <= 0x20; ++byte) bytes.push_back(static_cast<unsigned char>(byte));
    bytes.push_back(0x7F);
    for (const unsigned char byte : bytes) {
        char hex[4];
        std::snprintf(hex, sizeof hex, "%%%02X", byte);
        const std::string raw(1, static_cast<char>(byte));
        UrlParts url;
        url.host = "h" + raw + "g";
        url.path = "/files/" + raw + "kuvaro.exe.md5";

        const std::string direct = BuildRequest(url, " OS2/6.1.7601;", "kuvaro.q-orb.jp");
        EXPECT_EQ(FirstLine(direct), "GET /files/" + std::string(hex) + "kuvaro.exe.md5 HTTP/1.0") << hex;
        EXPECT_NE(direct.find("\r\nHost: h" + std::string(hex) + "g\r\n"), std::string::npos) << hex;
        EXPECT_TRUE(OnlyWholeLines(direct)) << hex;

        ProxyForm form;
        form.absoluteTarget = true;
        const std::string proxied = BuildRequest(url, " OS2/6.1.7601;", "kuvaro.q-orb.jp", form);
        EXPECT_EQ(FirstLine(proxied),
                  "GET http://h" + std::string(hex) + "g/files/" + hex + "kuvaro.exe.md5 HTTP/1.0") << hex;
        EXPECT_TRUE(OnlyWholeLines(proxied)) << hex;

        url.secure = true;
        url.port = kDefaultHttpsPort;
        const std::string tunnel = BuildConnect(url, " OS2/6.1.7601;", "kuvaro.q-orb.jp");
        EXPECT_EQ(FirstLine(tunnel), "CONNECT h" + std::string(hex) + "g:443 HTTP/1.0") << hex;
        EXPECT_TRUE(OnlyWholeLines(tunnel)) << hex;
    }
}

TEST(BuildRequest, ABaseAddressWithItsLineEndAsksForThatPathInOneLine) {
    // What a resource information "BASEURL=http://h/files/\r\nX-Injected:
    // yes\r\n" makes of the digest text's address.
    UrlParts url;
    SplitUrl("http://h/files/\r\nX-Injected: yes\r\nkuvaro.exe.md5", url);
    const std::string request = BuildRequest(url, " OS2/6.1.7601;", "kuvaro.q-orb.jp");
    EXPECT_EQ(FirstLine(request), "GET /files/%0D%0AX-Injected:%20yes%0D%0Akuvaro.exe.md5 HTTP/1.0");
    EXPECT_EQ(request.find("\r\nX-Injected"), std::string::npos);
}

TEST(BuildRequest, AnOrdinaryAddressGoesByteForByteAsGiven) {
    // Percent signs, non-ASCII bytes and every printable byte stay: an
    // address already encoded is not encoded again.
    std::string path = "/";
    for (unsigned byte = 0x21; byte < 0x7F; ++byte) path += static_cast<char>(byte);
    path += "\xE3\x81\x82%0D%20";
    UrlParts url;
    url.path = path;
    url.host = "h";
    EXPECT_EQ(FirstLine(BuildRequest(url, " OS2/6.1.7601;", "kuvaro.q-orb.jp")), "GET " + path + " HTTP/1.0");
}

}  // namespace
}  // namespace kuvaro
