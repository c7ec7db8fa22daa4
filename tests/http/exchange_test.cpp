// One exchange over real loopback sockets against the scripted server.
#include <gtest/gtest.h>

#include "http/exchange.h"
#include "support/scripted_server.h"

namespace kuvaro {
namespace {

using test::Connection;
using test::Script;
using test::ScriptedServer;

// This program's ServiceHost (see CMakeLists.txt) and Wine's default version.
constexpr char kUserAgent[] =
    "User-Agent: Mozilla/4.0 (compatible; Q-ORB KUVARO; OS2/6.1.7601; http://kuvaro.test:8080/)\r\n";

// The socket and out-values of one exchange; the socket is closed afterwards.
struct Exchange {
    UniqueSocket socket;
    // None of the answers scripted below yields -7, 77 or "before", so a test can tell an
    // out-value that was left alone from one that was written.
    std::int32_t statusCode = -7;
    std::uint32_t contentLength = 77;
    std::string location = "before";

    // A second Run on the same Exchange hands over the socket the first one left, which is how
    // ClosesTheSocketOfTheExchangeBefore gets an open socket into the call.
    std::int32_t Run(const std::string& url) { return OpenHttpGet(url.c_str(), socket, statusCode, contentLength, location); }
    // Every byte left on the socket up to the peer's close. The exchange
    // leaves the socket's receive time-out at a short slice: a time-out is
    // waited out, for at most 10 s in all.
    std::string Rest() const {
        std::string rest;
        char buffer[1024];
        // Unsigned subtraction keeps the elapsed time right even if the tick count wraps to zero
        // during the wait.
        const DWORD start = ::GetTickCount();
        for (;;) {
            const int got = ::recv(socket.get(), buffer, sizeof buffer, 0);
            if (got > 0) {
                rest.append(buffer, static_cast<std::size_t>(got));
                continue;
            }
            // A count of 0 is the peer's orderly close. The 10 s limit is looked at after a
            // time-out alone, so a peer that keeps sending is not cut off. Any other error also
            // ends the loop, and the caller gets the bytes gathered up to then.
            if (got == 0 || ::WSAGetLastError() != WSAETIMEDOUT || ::GetTickCount() - start > 10000) return rest;
        }
    }
};

std::string Port(const ScriptedServer& server) { return std::to_string(server.port()); }

TEST(OpenHttpGet, SendsTheRequestByteForByte) {
    struct Case {
        std::string path_and_query;  // after host:port in the URL
        std::string request_line;
    };
    const Case cases[] = {
        {"", "GET / HTTP/1.0\r\n"},
        {"/", "GET / HTTP/1.0\r\n"},
        {"/x?y=1", "GET /x?y=1 HTTP/1.0\r\n"},
        // Unchanged but for the blank, which would split the request line.
        {"/a b/%7e?q=\"1\"#f", "GET /a%20b/%7e?q=\"1\"#f HTTP/1.0\r\n"},
    };
    for (const Case& c : cases) {
        ScriptedServer server({Script().Send("HTTP/1.0 200 OK\r\n\r\n")});
        Exchange exchange;
        ASSERT_EQ(exchange.Run("http://127.0.0.1:" + Port(server) + c.path_and_query), 0);
        std::vector<Connection> seen = server.Finish();
        ASSERT_EQ(seen.size(), 1u);
        // Compared as a whole, so an added field or a changed order fails too. Host carries no
        // port although the URL names one.
        EXPECT_EQ(seen[0].request, c.request_line + kUserAgent +
                                       "Accept-Encoding: gzip, deflate\r\n"
                                       "Host: 127.0.0.1\r\n"
                                       "Kuvaro-Client-Type: download\r\n"
                                       "\r\n");
    }
}

TEST(OpenHttpGet, LooksUpLetterFirstHostsByNameAndSendsThemUnchanged) {
    ScriptedServer server({Script().Send("HTTP/1.1 200 OK\r\n\r\n")});
    Exchange exchange;
    // Any scheme is fetched as plain HTTP.
    ASSERT_EQ(exchange.Run("ftp://localhost:" + Port(server) + "/f"), 0);
    std::vector<Connection> seen = server.Finish();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].request.substr(0, 16), "GET /f HTTP/1.0\r");
    EXPECT_NE(seen[0].request.find("\r\nHost: localhost\r\n"), std::string::npos);
}

TEST(OpenHttpGet, LeavesTheSocketAtTheFirstBodyByte) {
    // Head and body arrive in one piece; the head reader must not take any of the body.
    ScriptedServer server({Script().Send("HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\nhello")});
    Exchange exchange;
    ASSERT_EQ(exchange.Run(server.Url("/body")), 0);
    EXPECT_EQ(exchange.statusCode, 200);
    EXPECT_EQ(exchange.contentLength, 5u);
    EXPECT_EQ(exchange.location, "");
    EXPECT_EQ(exchange.Rest(), "hello");
}

TEST(OpenHttpGet, ReadsAHeadThatArrivesInPiecesWithPauses) {
    // The cuts fall inside the status code (30, then 2), between the two bytes of a line end, and
    // before the last byte of the closing blank line, so a reader that looks for the end within
    // one piece at a time would miss it. The last piece also brings the first body bytes.
    ScriptedServer server({Script()
                               .Send("HTTP/1.0 30")
                               .Pause(50)
                               .Send("2 Found\r\nLocation: http://h/next\r")
                               .Pause(50)
                               .Send("\n\r")
                               .Pause(50)
                               .Send("\nrest")});
    Exchange exchange;
    ASSERT_EQ(exchange.Run(server.Url()), 0);
    EXPECT_EQ(exchange.statusCode, 302);
    // Without a Content-Length the out-value becomes 0 and does not keep its earlier 77.
    EXPECT_EQ(exchange.contentLength, 0u);
    EXPECT_EQ(exchange.location, "http://h/next");
    EXPECT_EQ(exchange.Rest(), "rest");
}

TEST(OpenHttpGet, MayWriteTheLocationOverItsOwnUrl) {
    ScriptedServer server({Script().Send("HTTP/1.0 301 Moved\r\nLocation: http://elsewhere/x\r\n\r\n")});
    std::string url = server.Url("/from");
    UniqueSocket socket;
    std::int32_t status = 0;
    std::uint32_t length = 0;
    // url is both the source of the characters and the Location out-value, so OpenHttpGet has to
    // be done with the pointer from c_str() before it writes the new address.
    ASSERT_EQ(OpenHttpGet(url.c_str(), socket, status, length, url), 0);
    EXPECT_EQ(url, "http://elsewhere/x");
    socket.reset();
    EXPECT_EQ(server.Finish()[0].request.substr(0, 20), "GET /from HTTP/1.0\r\n");
}

// length counts the closing blank line. The fixed parts take 44 + 4 bytes, so 4095 gives 4047
// filler bytes; a length below 48 would wrap the unsigned subtraction.
std::string HeadOfLength(std::size_t length) {
    std::string start = "HTTP/1.0 200 OK\r\nContent-Length: 2\r\nX-Fill: ";
    std::string end = "\r\n\r\n";
    return start + std::string(length - start.size() - end.size(), 'f') + end;
}

TEST(OpenHttpGet, AcceptsA4095ByteHeadAndRefusesA4096ByteOne) {
    {
        ScriptedServer server({Script().Send(HeadOfLength(4095) + "ok")});
        Exchange exchange;
        ASSERT_EQ(exchange.Run(server.Url()), 0);
        EXPECT_EQ(exchange.contentLength, 2u);
        EXPECT_EQ(exchange.Rest(), "ok");
    }
    {
        // The peer stays connected because a close can give the same RPC_E_INVALID_HEADER; held
        // open, the refusal has to come from the length.
        ScriptedServer server({Script().Send(HeadOfLength(4096) + "ok").HoldOpen(15000)});
        Exchange exchange;
        EXPECT_EQ(exchange.Run(server.Url()), RPC_E_INVALID_HEADER);
        EXPECT_EQ(exchange.statusCode, -7);
    }
}

TEST(OpenHttpGet, RefusesHeadsThatNeverEnd) {
    struct Case {
        const char* what;
        Script script;
    };
    // An empty Script closes without sending a byte. The last case sends 17 bytes 300 times, 5100
    // in all and so past the 4095 a head may have, with the connection held open so that no close
    // can end the reading first.
    const Case cases[] = {
        {"peer closes inside the head", Script().Send("HTTP/1.0 200 OK\r\nContent-Length: 3\r\n")},
        {"peer closes at once", Script()},
        {"bare line feeds, then close", Script().Send("HTTP/1.0 200 OK\nContent-Length: 3\n\nabc")},
        {"bare line feeds up to the limit", Script().SendRepeated("HTTP/1.0 200 OK\n\n", 300).HoldOpen(15000)},
    };
    for (const Case& c : cases) {
        ScriptedServer server({c.script});
        Exchange exchange;
        EXPECT_EQ(exchange.Run(server.Url()), RPC_E_INVALID_HEADER) << c.what;
        // Failed exchanges leave every out-value alone; the socket stays for its owner.
        EXPECT_EQ(exchange.statusCode, -7) << c.what;
        EXPECT_EQ(exchange.contentLength, 77u) << c.what;
        EXPECT_EQ(exchange.location, "before") << c.what;
        EXPECT_TRUE(exchange.socket.valid()) << c.what;
    }
}

TEST(OpenHttpGet, RefusesRelativeAndEmptyUrlsBeforeMakingASocket) {
    // "localhost/x" names a host but has no scheme, so it counts as relative.
    for (const char* url : {"", "/1/resinfo-release1.txt", "localhost/x"}) {
        Exchange exchange;
        EXPECT_EQ(exchange.Run(url), E_INVALIDARG) << url;
        EXPECT_FALSE(exchange.socket.valid()) << url;
        EXPECT_EQ(exchange.location, "before") << url;
    }
}

TEST(OpenHttpGet, ClosesTheSocketOfTheExchangeBefore) {
    // The server's side is held open, so the close it reports at the end is the client's.
    ScriptedServer server({Script().Send("HTTP/1.0 200 OK\r\n\r\n").HoldOpen(15000)});
    Exchange exchange;
    ASSERT_EQ(exchange.Run(server.Url()), 0);
    ASSERT_TRUE(exchange.socket.valid());
    // The URL is refused, yet the socket passed in is closed all the same: the closing does not
    // depend on a usable address.
    EXPECT_EQ(exchange.Run("relative"), E_INVALIDARG);
    EXPECT_FALSE(exchange.socket.valid());
    std::vector<Connection> seen = server.Finish();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_TRUE(seen[0].clientClosed);
}

TEST(OpenHttpGet, PassesConnectAndLookupErrorsThrough) {
    std::string refused = "http://127.0.0.1:" + std::to_string(test::UnusedLoopbackPort()) + "/";
    Exchange exchange;
    EXPECT_EQ(exchange.Run(refused), WSAECONNREFUSED);
    EXPECT_TRUE(exchange.socket.valid());
    EXPECT_EQ(exchange.statusCode, -7);
    EXPECT_EQ(exchange.location, "before");

    // A host that starts with a digit is a dotted address, never a name.
    Exchange digit_first;
    std::int32_t result = digit_first.Run("http://1host.invalid/");
    // Which error comes back is left open; ruling out E_INVALIDARG shows that the failure came
    // after the URL was accepted.
    EXPECT_NE(result, 0);
    EXPECT_NE(result, E_INVALIDARG);

    // No digits after ":" is port 0, which no server listens on.
    Exchange port_zero;
    EXPECT_NE(port_zero.Run("http://127.0.0.1:/x"), 0);
}

TEST(OpenHttpGet, GivesUpAfterTheTenSecondReceiveTimeout) {
    // The peer's silence outlasts the receive limit, so the wait ends by time-out and not by a
    // close. The test takes as long as that limit.
    ScriptedServer server({Script().HoldOpen(20000)});
    Exchange exchange;
    EXPECT_EQ(exchange.Run(server.Url()), WSAETIMEDOUT);
}

}  // namespace
}  // namespace kuvaro
