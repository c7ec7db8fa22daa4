#include <gtest/gtest.h>

#include "http/request.h"

namespace kuvaro {
namespace {

TEST(BuildRequest, IsTheExactHttp10GetHead) {
    UrlParts parts;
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
