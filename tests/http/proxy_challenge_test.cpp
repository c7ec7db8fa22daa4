// What a proxy's 407 tells a connection-bound sign-in.
#include <gtest/gtest.h>

#include "http/fetch_core.h"
#include "http/proxy_challenge.h"

namespace kuvaro {
namespace {

std::string Refusal(const std::string& fields) {
    return "HTTP/1.1 407 Proxy Authentication Required\r\n" + fields + "\r\n";
}

TEST(ProxyChallenge, TheSchemeOfferedIsAWholeWordInAnyCase) {
    const std::pair<const char*, const char*> cases[] = {
        {"Proxy-Authenticate: NTLM\r\n", "NTLM"},
        {"proxy-authenticate:   ntlm\r\n", "NTLM"},
        {"Proxy-Authenticate: Basic realm=\"a\"\r\nProxy-Authenticate: NTLM\r\n", "NTLM"},
        {"Proxy-Authenticate: NTLM\r\nProxy-Authenticate: Negotiate\r\n", "Negotiate"},
        {"Proxy-Authenticate: NTLMX\r\n", ""},
        {"Proxy-Authenticate: Basic realm=\"NTLM\"\r\n", ""},
        {"WWW-Authenticate: NTLM\r\n", ""},
        {"X-Proxy-Authenticate: NTLM\r\n", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(OfferedConnectionScheme(Refusal(c.first)), c.second) << c.first;
    // The status line is no field, however it reads.
    EXPECT_EQ(OfferedConnectionScheme("HTTP/1.1 407 Proxy-Authenticate: NTLM\r\n\r\n"), "");
}

TEST(ProxyChallenge, TheTokenIsTheDecodedRestOfItsSchemesLine) {
    const std::string token = std::string("NTLMSSP\0\x02\0\0\0", 12);
    std::string got;
    EXPECT_TRUE(ChallengeToken(Refusal("Proxy-Authenticate: NTLM\r\nProxy-Authenticate: NTLM " + Base64(token) +
                                       "\r\n"),
                               "NTLM", got));
    EXPECT_EQ(got, token);
    for (const char* fields : {"Proxy-Authenticate: NTLM\r\n", "Proxy-Authenticate: NTLM TlRMT\r\n",
                               "Proxy-Authenticate: Negotiate TlRMTVNTUAAC\r\n"})
        EXPECT_FALSE(ChallengeToken(Refusal(fields), "NTLM", got)) << fields;
}

TEST(ProxyChallenge, OnlyANamedBodyOnAConnectionNotClosedTakesTheNextLeg) {
    struct Case {
        const char* head;
        bool keeps;
        std::uint64_t length;
    };
    const Case cases[] = {
        {"HTTP/1.1 407 X\r\nContent-Length: 12\r\n\r\n", true, 12},
        {"HTTP/1.1 407 X\r\nContent-Length: 0\r\n\r\n", true, 0},
        {"HTTP/1.0 407 X\r\nContent-Length: 12\r\nProxy-Connection: keep-alive\r\n\r\n", true, 12},
        {"HTTP/1.0 407 X\r\nContent-Length: 12\r\nConnection: Keep-Alive\r\n\r\n", true, 12},
        // HTTP/1.0 closes unless it says otherwise.
        {"HTTP/1.0 407 X\r\nContent-Length: 12\r\n\r\n", false, 0},
        {"HTTP/1.1 407 X\r\nContent-Length: 12\r\nProxy-Connection: close\r\n\r\n", false, 0},
        {"HTTP/1.1 407 X\r\nContent-Length: 12\r\nConnection: TE, close\r\n\r\n", false, 0},
        // Where the next answer would start is unknown.
        {"HTTP/1.1 407 X\r\n\r\n", false, 0},
        {"HTTP/1.1 407 X\r\nContent-Length: 12\r\nContent-Length: 13\r\n\r\n", false, 0},
        {"HTTP/1.1 407 X\r\nContent-Length: -1\r\n\r\n", false, 0},
        {"HTTP/1.1 407 X\r\nContent-Length: 99999999999999999999\r\n\r\n", false, 0},
        {"HTTP/1.1 407 X\r\nContent-Length: 65537\r\n\r\n", false, 0},
    };
    for (const Case& c : cases) {
        std::uint64_t length = 0;
        EXPECT_EQ(KeepsConnection(c.head, length), c.keeps) << c.head;
        if (c.keeps) {
            EXPECT_EQ(length, c.length) << c.head;
        }
    }
}

TEST(ProxyChallenge, Base64DecodesWhatItEncodesAndRefusesTheRest) {
    for (const std::string& bytes : {std::string(), std::string("f"), std::string("fo"), std::string("foo"),
                                     std::string("\xff\xfe\x00\x01", 4)}) {
        std::string back;
        EXPECT_TRUE(Base64Decode(Base64(bytes), back)) << bytes;
        EXPECT_EQ(back, bytes);
    }
    std::string ignored;
    for (const char* broken : {"Zg=", "Zg", "Z===", "Zg==Zg==", "Z!==", "Zm9v\r\n"})
        EXPECT_FALSE(Base64Decode(broken, ignored)) << broken;
}

}  // namespace
}  // namespace kuvaro
