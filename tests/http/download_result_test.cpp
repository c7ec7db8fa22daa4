// The download results as one space: the client's own outcomes, the
// platform's codes it uses and the system's and Winsock's errors it carries
// never share a value, so a caller that sorts a result (404 or not, a proxy's
// refusal or not) cannot take one for another.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "http/download.h"
#include "http/tls_channel.h"
#include "support/scripted_server.h"

namespace kuvaro {
namespace {

using test::Script;
using test::ScriptedServer;

struct Named {
    const char* name;
    std::int32_t code;
};

// Every outcome the client names, with the platform's codes it returns.
std::vector<Named> Outcomes() {
    return {
        {"kHttpNotFound", kHttpNotFound},
        {"kHttpTooManyRedirects", kHttpTooManyRedirects},
        {"kInsecureRedirect", kInsecureRedirect},
        {"kProxyUnavailable", kProxyUnavailable},
        {"kProxySignIn", kProxySignIn},
        {"kProxyRefused", kProxyRefused},
        {"kUnsupportedEncoding", kUnsupportedEncoding},
        {"E_INVALIDARG", E_INVALIDARG},
        {"RPC_E_INVALID_HEADER", RPC_E_INVALID_HEADER},
        {"RPC_E_INVALID_DATA", RPC_E_INVALID_DATA},
        {"RPC_E_TIMEOUT", RPC_E_TIMEOUT},
        {"E_ABORT", E_ABORT},
        {"kTlsUnavailable", kTlsUnavailable},
        {"kTlsProtocolTooOld", kTlsProtocolTooOld},
        {"kTlsNotTls", kTlsNotTls},
    };
}

// Error numbers that reach a result, those that once had the values of the
// client's own outcomes (2 and 12) or whose HRESULT form they had (5, 50,
// 65, 1232) first.
const std::uint32_t kErrorNumbers[] = {
    ERROR_FILE_NOT_FOUND, ERROR_INVALID_ACCESS, ERROR_ACCESS_DENIED, ERROR_NOT_SUPPORTED,
    ERROR_NETWORK_ACCESS_DENIED, ERROR_HOST_UNREACHABLE, ERROR_PATH_NOT_FOUND, ERROR_DISK_FULL,
    ERROR_FILE_TOO_LARGE, ERROR_INVALID_DATA, static_cast<std::uint32_t>(kShortWrite), WSAECONNREFUSED,
    WSAECONNRESET, WSAETIMEDOUT, WSAHOST_NOT_FOUND, WSAENETUNREACH,
};

TEST(DownloadResult, NoTwoOutcomesShareACodeAndNoneIsACarriedError) {
    std::set<std::int32_t> seen;
    for (const Named& outcome : Outcomes()) {
        SCOPED_TRACE(outcome.name);
        EXPECT_LT(outcome.code, 0);
        EXPECT_TRUE(seen.insert(outcome.code).second) << "shares its code";
        EXPECT_EQ(DownloadResult(outcome.code), outcome.code);
    }
    for (std::uint32_t number : kErrorNumbers) {
        SCOPED_TRACE(number);
        const std::int32_t carried = DownloadResult(static_cast<std::int32_t>(number));
        EXPECT_EQ(carried, HRESULT_FROM_WIN32(number));
        EXPECT_LT(carried, 0);
        EXPECT_NE(carried, kHttpNotFound);
        EXPECT_TRUE(seen.insert(carried).second) << "shares its code";
        EXPECT_EQ(DownloadResult(carried), carried) << "carried twice";
    }
    EXPECT_EQ(DownloadResult(0), 0);
}

// A piece the target refuses for a reason of its own.
class RefusingTarget final : public BodyTarget {
public:
    explicit RefusingTarget(std::int32_t error) : error_(error) {}
    bool Put(const char*, std::size_t) override { return false; }
    std::int32_t error() const override { return error_; }

private:
    std::int32_t error_;
};

TEST(DownloadResult, ATargetsErrorIsNeverTakenForAnAnswer) {
    // A file the target cannot find, or a file it may not open, once came
    // back as the number the client used for a 404 or too many redirects.
    for (std::uint32_t number : {ERROR_FILE_NOT_FOUND, ERROR_INVALID_ACCESS}) {
        SCOPED_TRACE(number);
        ScriptedServer server({Script().Send("HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\nhello")});
        RefusingTarget target(static_cast<std::int32_t>(number));
        const std::int32_t result = DownloadToTarget(server.Url("/a.gz").c_str(), target, nullptr);
        EXPECT_EQ(result, HRESULT_FROM_WIN32(number));
        EXPECT_NE(result, kHttpNotFound);
        EXPECT_NE(result, kHttpTooManyRedirects);
    }
    ScriptedServer missing({Script().Send("HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n")});
    RefusingTarget target(0);
    EXPECT_EQ(DownloadToTarget(missing.Url("/a.gz").c_str(), target, nullptr), kHttpNotFound);
}

}  // namespace
}  // namespace kuvaro
