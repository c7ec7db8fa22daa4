// The error report against a scripted server on this program's ServiceHost.
#include <gtest/gtest.h>

#include <cstdint>

#include "http/report.h"
#include "http/service_host.h"
#include "support/scripted_server.h"

namespace kuvaro {
namespace {

using test::Connection;
using test::Script;
using test::ScriptedServer;

// The port of this program's ServiceHost, "127.0.0.1:47361" (CMakeLists.txt).
constexpr std::uint16_t kServicePort = 47361;

std::string RequestLine(const Connection& connection) {
    // The + 2 keeps the line end, so the comparisons cover it too. Without a line end, npos + 2
    // wraps to 1 and only the first character is returned, which matches no expected line.
    return connection.request.substr(0, connection.request.find("\r\n") + 2);
}

TEST(ReportError, SendsTheStepAndTheSignedCode) {
    ASSERT_STREQ(ServiceHost(), "127.0.0.1:47361");
    struct Case {
        const char* name;
        std::int32_t code;
        const char* line;
    };
    const Case cases[] = {
        {"CreateProcess", 2, "GET /1/report/err.cgi?CreateProcess-err=2 HTTP/1.0\r\n"},
        {"ShellExecute", 31, "GET /1/report/err.cgi?ShellExecute-err=31 HTTP/1.0\r\n"},
        {"CreateProcess", -1, "GET /1/report/err.cgi?CreateProcess-err=-1 HTTP/1.0\r\n"},
        {"CreateProcess", INT32_MIN, "GET /1/report/err.cgi?CreateProcess-err=-2147483648 HTTP/1.0\r\n"},
        // The name goes out as it is, but for a blank, which would split
        // the request line.
        {"a b&c", 0, "GET /1/report/err.cgi?a%20b&c-err=0 HTTP/1.0\r\n"},
    };
    for (const Case& c : cases) {
        ScriptedServer server({Script().Send("HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok")}, kServicePort);
        ReportError(c.name, c.code);
        std::vector<Connection> seen = server.Finish();
        ASSERT_EQ(seen.size(), 1u) << c.line;
        EXPECT_EQ(RequestLine(seen[0]), c.line);
        // Host carries the host alone; the User-Agent names the home page with its port.
        EXPECT_NE(seen[0].request.find("\r\nHost: 127.0.0.1\r\n"), std::string::npos);
        EXPECT_NE(seen[0].request.find(" http://127.0.0.1:47361/)\r\n"), std::string::npos);
    }
}

TEST(ReportError, ReadsTheAnswerAndFollowsRedirectsWithoutEffect) {
    ScriptedServer server(kServicePort);
    // The scripts are handed over after construction because the Location header needs the running
    // server's own URL.
    server.Play({Script().Send("HTTP/1.0 302 Found\r\nLocation: " + server.Url("/elsewhere") + "\r\n\r\n"),
                 Script().Send("HTTP/1.1 500 Oops\r\n\r\n")});
    ReportError("ShellExecute", 2);
    std::vector<Connection> seen = server.Finish();
    // Two connections show that the redirect was followed, and the 500 that ends the chain leads
    // to no third one.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(RequestLine(seen[1]), "GET /elsewhere HTTP/1.0\r\n");
}

TEST(ReportError, SwallowsEveryFailure) {
    // Nothing listens: the connect fails and the call simply returns.
    ReportError("CreateProcess", 5);
    {
        // The block ends this server's life before the next one listens on the same port.
        ScriptedServer server({Script().Send("HTTP/1.1 404 Not Found\r\n\r\n")}, kServicePort);
        ReportError("CreateProcess", 5);
        // Exactly one connection: the report did go out, and the 404 did not cause a second
        // attempt.
        EXPECT_EQ(server.Finish().size(), 1u);
    }
    {
        ScriptedServer server({Script().Send("garbage\n\n")}, kServicePort);
        ReportError("CreateProcess", 5);
        EXPECT_EQ(server.Finish().size(), 1u);
    }
}

}  // namespace
}  // namespace kuvaro
