// Both address families over real loopback sockets: the lookup of each host
// form, the race of connects, and whole exchanges with IPv6 addresses in the
// URL and in a redirect.
#include <gtest/gtest.h>

#include <atomic>

#include "http/connect.h"
#include "http/download.h"
#include "http/exchange.h"
#include "http/socket_wait.h"
#include "support/full_listener.h"
#include "support/ipv4_address.h"
#include "support/scripted_server.h"

namespace kuvaro {
namespace {

using test::AnyAddress;
using test::Connection;
using test::FullListener;
using test::Script;
using test::ScriptedServer;

// Far above any sound wait here; a hang fails the test instead of holding it.
constexpr DWORD kBoundMs = 10000;

// Builds the address through the support helper and keeps only what ConnectFirst works with: the
// raw bytes, how many of them count, and the family. The length differs between the two families,
// so it must come from the same source as the bytes.
PeerAddress Peer(const char* address, std::uint16_t port) {
    const test::SocketAddress socketAddress = AnyAddress(port, address);
    PeerAddress peer = {};
    std::memcpy(&peer.address, &socketAddress.storage, sizeof peer.address);
    peer.length = socketAddress.length;
    peer.family = socketAddress.family() == AF_INET6 ? AddressFamily::kIpv6 : AddressFamily::kIpv4;
    return peer;
}

// The family has to be right before the bytes are read, as it picks the structure they are seen
// through. Ports are kept in network byte order there, hence ntohs.
std::uint16_t PortOf(const PeerAddress& peer) {
    return ::ntohs(peer.family == AddressFamily::kIpv6
                       ? reinterpret_cast<const sockaddr_in6*>(&peer.address)->sin6_port
                       : reinterpret_cast<const sockaddr_in*>(&peer.address)->sin_port);
}

// A row with a result other than 0 must leave the list empty; its family column is then not looked
// at. The bracketed rows show that brackets take an IPv6 address and nothing else: "[localhost]"
// is refused although "localhost" alone is found.
TEST(LookUpHost, TakesAddressesAsTheyAreAndLooksUpNames) {
    const struct {
        const char* host;
        std::int32_t result;
        AddressFamily family;
    } cases[] = {
        {"127.0.0.1", 0, AddressFamily::kIpv4},
        {"[::1]", 0, AddressFamily::kIpv6},
        {"[fd00:db8::1]", 0, AddressFamily::kIpv6},
        // Neither a name nor an address: never looked up.
        {"1host.invalid", WSAHOST_NOT_FOUND, AddressFamily::kIpv4},
        {"[::1", WSAHOST_NOT_FOUND, AddressFamily::kIpv4},
        {"[localhost]", WSAHOST_NOT_FOUND, AddressFamily::kIpv4},
        {"", WSAHOST_NOT_FOUND, AddressFamily::kIpv4},
    };
    for (const auto& c : cases) {
        // A new list for each row, so that addresses found for an earlier host cannot pass for
        // this one's.
        std::vector<PeerAddress> found;
        ASSERT_EQ(LookUpHost(c.host, 8080, found), c.result) << c.host;
        if (c.result != 0) {
            EXPECT_TRUE(found.empty()) << c.host;
            continue;
        }
        // Stops the test before found[0] is read from an empty list.
        ASSERT_FALSE(found.empty()) << c.host;
        EXPECT_EQ(found[0].family, c.family) << c.host;
        for (const PeerAddress& peer : found) EXPECT_EQ(PortOf(peer), 8080) << c.host;
    }
    // A name: whatever the hosts file gives, in either family, each with the port.
    std::vector<PeerAddress> found;
    ASSERT_EQ(LookUpHost("localhost", 8080, found), 0);
    ASSERT_FALSE(found.empty());
    for (const PeerAddress& peer : found) EXPECT_EQ(PortOf(peer), 8080);
}

TEST(LookUpHost, AnUnknownNameIsTheResolversAnswer) {
    std::vector<PeerAddress> found;
    const std::int32_t result = LookUpHost("kuvaro-no-such-host.invalid", 80, found);
    // Which of the three comes back depends on the resolver and the network of the machine, so the
    // test accepts each of them and prints the code if it is another.
    EXPECT_TRUE(result == WSAHOST_NOT_FOUND || result == WSATRY_AGAIN || result == WSANO_DATA) << result;
}

// One call of ConnectFirst with the places it writes to. The winning socket stays in owner, and so
// stays open for the checks until the Race goes out of scope.
struct Race {
    UniqueSocket owner;
    AddressFamily connected = AddressFamily::kIpv4;
    ConnectReport report;
    std::int32_t Run(const std::vector<PeerAddress>& peers, Cancellation* cancel = nullptr,
                     AddressFamily first = AddressFamily::kIpv6) {
        // The clock starts at the call, not when the Race is made, so setting up servers takes
        // nothing from the time allowed. A null cancel is a race that no window can end.
        RequestClock clock(RequestKind::kText, TickNow(), cancel);
        return ConnectFirst(peers, first, clock, owner, &connected, &report);
    }
    // The port at the other end of the connection that won.
    std::uint16_t PeerPort() const {
        // Zeroed first: if getpeername fails, the family matches neither structure and the port
        // reads as 0, which is no server's port, so the comparison fails instead of using stray
        // bytes.
        sockaddr_storage peer = {};
        int length = sizeof peer;
        ::getpeername(owner.get(), reinterpret_cast<sockaddr*>(&peer), &length);
        return peer.ss_family == AF_INET6 ? ::ntohs(reinterpret_cast<sockaddr_in6*>(&peer)->sin6_port)
                                          : ::ntohs(reinterpret_cast<sockaddr_in*>(&peer)->sin_port);
    }
};

TEST(ConnectFirst, TriesIpv6FirstWhicheverOrderTheResolverGave) {
    ScriptedServer ipv6(0, "::1");
    ipv6.Play({Script().Send("HTTP/1.0 200 OK\r\n\r\n")});
    ScriptedServer ipv4(0, "127.0.0.1");
    // No script at all: this server is there for its port, and the race is expected to be over
    // before an attempt at it counts.
    ipv4.Play(std::vector<Script>{});
    Race race;
    // The IPv4 address stands first in the list while Run asks for IPv6 by default, so a race that
    // just followed the list would end at the wrong server.
    ASSERT_EQ(race.Run({Peer("127.0.0.1", ipv4.port()), Peer("::1", ipv6.port())}), 0);
    EXPECT_EQ(race.connected, AddressFamily::kIpv6);
    EXPECT_EQ(race.PeerPort(), ipv6.port());
    // Blocking again, with the request's ordinary send and receive.
    ASSERT_EQ(::send(race.owner.get(), "GET / HTTP/1.0\r\n\r\n", 18, 0), 18);
    // The server must have seen exactly the one connection that the request above went through.
    EXPECT_EQ(ipv6.Finish().size(), 1u);
}

TEST(ConnectFirst, AHostThatTaughtTheRunIpv4StartsWithIt) {
    ScriptedServer ipv6(0, "::1");
    ipv6.Play(std::vector<Script>{});
    ScriptedServer ipv4({Script().Send("HTTP/1.0 200 OK\r\n\r\n")});
    Race race;
    // The reverse of the test before: IPv6 stands first in the list, and the argument alone moves
    // IPv4 ahead of it.
    ASSERT_EQ(race.Run({Peer("::1", ipv6.port()), Peer("127.0.0.1", ipv4.port())}, nullptr, AddressFamily::kIpv4), 0);
    EXPECT_EQ(race.connected, AddressFamily::kIpv4);
    // The family alone would not prove much, since connected starts out as kIpv4. The port shows
    // which server was reached.
    EXPECT_EQ(race.PeerPort(), ipv4.port());
}

TEST(ConnectFirst, AnIpv6AddressThatNeverAnswersLosesToIpv4) {
    // A connect to a full queue stays in progress, as one to a broken route does.
    FullListener silent(0, "::1");
    ASSERT_NE(silent.port(), 0);
    ScriptedServer ipv4({Script().Send("HTTP/1.0 200 OK\r\n\r\n")});
    Race race;
    const DWORD start = ::GetTickCount();
    // The silent attempt never fails, so nothing but the passing of time can bring the IPv4
    // attempt into play.
    ASSERT_EQ(race.Run({Peer("::1", silent.port()), Peer("127.0.0.1", ipv4.port())}), 0);
    // For the log of the test run, not judged: the attempt delay is what it costs.
    std::printf("IPv4 connected %lu ms after the IPv6 attempt began\n",
                static_cast<unsigned long>(::GetTickCount() - start));
    EXPECT_EQ(race.connected, AddressFamily::kIpv4);
    EXPECT_EQ(race.PeerPort(), ipv4.port());
}

TEST(ConnectFirst, ARefusedAttemptHandsOverAtOnceAndTheLastFailureIsTheResult) {
    ScriptedServer ipv4({Script().Send("HTTP/1.0 200 OK\r\n\r\n")});
    Race race;
    // Nothing listens on the first port, so that attempt fails with a refusal. The result is still
    // 0: a failure counts only when no attempt succeeds.
    ASSERT_EQ(race.Run({Peer("::1", test::UnusedLoopbackPort()), Peer("127.0.0.1", ipv4.port())}), 0);
    EXPECT_EQ(race.connected, AddressFamily::kIpv4);

    Race refused;
    // ConnectFirst gives the plain Winsock number. The download functions put the same error into
    // HRESULT form, so the two must not be compared directly.
    EXPECT_EQ(refused.Run({Peer("::1", test::UnusedLoopbackPort()), Peer("127.0.0.1", test::UnusedLoopbackPort())}),
              WSAECONNREFUSED);
    // As with one address: the failed socket stays with its owner.
    EXPECT_TRUE(refused.owner.valid());
}

TEST(ConnectFirst, ItsReportNamesTheWinnerAndOnlyTheAttemptsThatFailed) {
    ScriptedServer ipv4({Script().Send("HTTP/1.0 200 OK\r\n\r\n")});
    // The report speaks of peers by their position in this list, not by the order of the attempts.
    // IPv6 is tried first here, yet it is peer 1, and the IPv4 winner is peer 0.
    const std::vector<PeerAddress> peers = {Peer("127.0.0.1", ipv4.port()), Peer("::1", test::UnusedLoopbackPort())};
    Race race;
    ASSERT_EQ(race.Run(peers), 0);
    EXPECT_EQ(race.report.winner, 0u);
    ASSERT_EQ(race.report.failed.size(), 1u);
    EXPECT_EQ(race.report.failed[0].peer, 1u);
    EXPECT_EQ(race.report.failed[0].code, WSAECONNREFUSED);
    EXPECT_EQ(PeerText(peers[0]), "127.0.0.1:" + std::to_string(ipv4.port()));
    // The brackets keep the colons of the address apart from the one before the port.
    EXPECT_EQ(PeerText(peers[1]), "[::1]:" + std::to_string(PortOf(peers[1])));

    // An attempt left waiting when another won has not failed.
    FullListener silent(0, "::1");
    ASSERT_NE(silent.port(), 0);
    ScriptedServer other({Script().Send("HTTP/1.0 200 OK\r\n\r\n")});
    Race given;
    // The silent peer is number 0 and was begun first, so the winner is number 1. An empty list of
    // failures shows that giving up an attempt is not recorded as an error of that peer.
    ASSERT_EQ(given.Run({Peer("::1", silent.port()), Peer("127.0.0.1", other.port())}), 0);
    EXPECT_EQ(given.report.winner, 1u);
    EXPECT_TRUE(given.report.failed.empty());
}

TEST(ConnectFirst, AClosedWindowEndsARaceThatNothingAnswers) {
    FullListener ipv6(0, "::1");
    FullListener ipv4;
    ASSERT_NE(ipv6.port(), 0);
    ASSERT_NE(ipv4.port(), 0);
    // The flag is false before the race begins, so the window counts as closed from the start.
    // Neither listener answers or refuses, and E_ABORT tells the end by the window from a timeout.
    std::atomic<bool> running{false};
    Cancellation cancel(&running);
    Race race;
    const DWORD start = ::GetTickCount();
    EXPECT_EQ(race.Run({Peer("::1", ipv6.port()), Peer("127.0.0.1", ipv4.port())}, &cancel), E_ABORT);
    // Unsigned subtraction gives the right span even if the tick count wraps to 0 in between.
    EXPECT_LT(::GetTickCount() - start, kBoundMs);
    // Unlike a race in which all are refused, an ended one leaves no socket with the owner.
    EXPECT_FALSE(race.owner.valid());
}

// The socket and out-values of one exchange.
struct Exchange {
    UniqueSocket socket;
    // Start values that the answer in the test does not give, so a status of 200 can only have
    // been written by the call.
    std::int32_t statusCode = -7;
    std::uint32_t contentLength = 77;
    std::string location = "before";

    std::int32_t Run(const std::string& url) { return OpenHttpGet(url.c_str(), socket, statusCode, contentLength, location); }
};

TEST(OpenHttpGet, ReachesAnIpv6AddressAndNamesItWithItsPortInTheHostLine) {
    ScriptedServer server(0, "::1");
    server.Play({Script().Send("HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nhi")});
    Exchange exchange;
    const std::string url = server.Url("/files/kuvaro.exe.md5");
    // Makes sure that the URL really carries the bracketed address; its first 12 characters are
    // the scheme and "[::1]". Without this the exchange could succeed and prove nothing about
    // IPv6.
    ASSERT_EQ(url.compare(0, 12, "http://[::1]"), 0) << url;
    ASSERT_EQ(exchange.Run(url), 0);
    EXPECT_EQ(exchange.statusCode, 200);
    std::vector<Connection> seen = server.Finish();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].request.substr(0, seen[0].request.find("\r\n")), "GET /files/kuvaro.exe.md5 HTTP/1.0");
    // The line breaks on both sides make this a whole header line: a port with a digit missing or
    // added, or a Host text inside another line, would not match.
    EXPECT_NE(seen[0].request.find("\r\nHost: [::1]:" + std::to_string(server.port()) + "\r\n"), std::string::npos)
        << seen[0].request;
}

TEST(DownloadToString, FollowsARedirectToAnIpv6Address) {
    ScriptedServer target(0, "::1");
    target.Play({Script().Send("HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\nover6")});
    // The target has to be listening before this script is built, because its port is part of the
    // Location. The first server is on IPv4, so the redirect also changes the address family.
    ScriptedServer first({Script().Send("HTTP/1.0 302 Found\r\nLocation: " + target.Url("/y") + "\r\n\r\n")});
    std::string text;
    ASSERT_EQ(DownloadToString(first.Url("/x").c_str(), text), 0);
    EXPECT_EQ(text, "over6");
    EXPECT_EQ(target.Finish().size(), 1u);
}

}  // namespace
}  // namespace kuvaro
