// Connecting and receiving in short slices, on real loopback sockets: the
// platform's own answers come through unchanged, and a closed window ends a
// wait that the peer would keep open.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "http/socket_wait.h"
#include "support/full_listener.h"
#include "support/ipv4_address.h"
#include "support/scripted_server.h"

namespace kuvaro {
namespace {

using test::FullListener;
using test::Ipv4Address;
using test::Script;
using test::ScriptedServer;

constexpr DWORD kPromptlyMs = 2000;
// Far above any sound wait here; a hang fails the test instead of holding it.
constexpr DWORD kBoundMs = 10000;

// Clears `running` from a thread of its own, as the window thread does when
// the player closes the window, once the test thread is at its wait: a wait
// that the peer keeps open shows nowhere else. The close may fall just
// before the wait's first look or after it; either way only the grace,
// counted from the first look that sees it, may pass before the wait ends.
class CloseAtTheWait {
public:
    explicit CloseAtTheWait(std::atomic<bool>& running)
        : thread_([&running, this] {
              const DWORD start = ::GetTickCount();
              while (!waiting && ::GetTickCount() - start < kBoundMs) ::Sleep(1);
              closedAt = ::GetTickCount();
              running = false;
          }) {}
    ~CloseAtTheWait() { thread_.join(); }
    std::atomic<bool> waiting{false};
    std::atomic<DWORD> closedAt{0};

private:
    std::thread thread_;
};

TEST(SocketWait, ConnectGivesThePlatformsAnswer) {
    ScriptedServer server({Script().Send("HTTP/1.0 200 OK\r\n\r\nhi")});
    RequestClock clock(RequestKind::kText, TickNow(), nullptr);
    UniqueSocket socket(::socket(AF_INET, SOCK_STREAM, 0));
    ASSERT_EQ(SetReceiveSlice(socket.get()), 0);
    ASSERT_EQ(ConnectWithin(socket.get(), Ipv4Address(server.port()), clock), 0);
    // Blocking again: a plain send and receive work as before.
    ASSERT_EQ(::send(socket.get(), "GET / HTTP/1.0\r\n\r\n", 18, 0), 18);
    char buffer[64];
    std::int32_t error = 0;
    const int got = ReceiveWithin(socket.get(), buffer, sizeof buffer, clock, &error);
    EXPECT_GT(got, 0) << error;

    UniqueSocket refused(::socket(AF_INET, SOCK_STREAM, 0));
    EXPECT_EQ(ConnectWithin(refused.get(), Ipv4Address(test::UnusedLoopbackPort()), clock), WSAECONNREFUSED);
}

TEST(SocketWait, ClosedWindowEndsAConnectInProgress) {
    FullListener full;
    ASSERT_NE(full.port(), 0);
    const sockaddr_in address = Ipv4Address(full.port());

    std::atomic<bool> running{true};
    Cancellation cancel(&running);
    RequestClock clock(RequestKind::kText, TickNow(), &cancel);
    UniqueSocket socket(::socket(AF_INET, SOCK_STREAM, 0));
    std::int32_t result;
    DWORD closedAt;
    DWORD ended;
    {
        CloseAtTheWait close(running);
        close.waiting = true;
        result = ConnectWithin(socket.get(), address, clock);
        ended = ::GetTickCount();
        while (close.closedAt == 0) ::Sleep(1);
        closedAt = close.closedAt;
    }
    EXPECT_EQ(result, E_ABORT);
    EXPECT_LT(ended - closedAt, kPromptlyMs);
}

// A socket that takes no receive time-out would leave every later wait to
// the peer alone: the refusal comes back for the request to end on.
TEST(SocketWait, ReceiveSliceReportsASocketThatRefusesIt) {
    EXPECT_EQ(SetReceiveSlice(INVALID_SOCKET), WSAENOTSOCK);
    // Wine's code for a handle that was closed is its own; any will do.
    SOCKET closed = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_NE(closed, INVALID_SOCKET);
    ::closesocket(closed);
    EXPECT_NE(SetReceiveSlice(closed), 0);
}

TEST(SocketWait, ClosedWindowEndsAReceiveThePeerKeepsOpen) {
    ScriptedServer server({Script().Send("HTTP/1.0 200 OK\r\n").HoldOpen(30000)});
    std::atomic<bool> running{true};
    Cancellation cancel(&running);
    RequestClock clock(RequestKind::kArchive, TickNow(), &cancel);
    UniqueSocket socket(::socket(AF_INET, SOCK_STREAM, 0));
    ASSERT_EQ(SetReceiveSlice(socket.get()), 0);
    ASSERT_EQ(ConnectWithin(socket.get(), Ipv4Address(server.port()), clock), 0);
    ::send(socket.get(), "GET / HTTP/1.0\r\n\r\n", 18, 0);
    char buffer[64];
    std::int32_t error = 0;
    ASSERT_GT(ReceiveWithin(socket.get(), buffer, sizeof buffer, clock, &error), 0);
    DWORD closedAt;
    DWORD ended;
    int got;
    {
        CloseAtTheWait close(running);
        close.waiting = true;
        got = ReceiveWithin(socket.get(), buffer, sizeof buffer, clock, &error);
        ended = ::GetTickCount();
        while (close.closedAt == 0) ::Sleep(1);
        closedAt = close.closedAt;
    }
    EXPECT_EQ(got, SOCKET_ERROR);
    EXPECT_EQ(error, E_ABORT);
    EXPECT_LT(ended - closedAt, kPromptlyMs);
    EXPECT_GE(ended - closedAt, kClosedGraceMs - kWakeSliceMs);
    socket.reset();
    EXPECT_TRUE(server.Finish(5000).at(0).clientClosed);
}

}  // namespace
}  // namespace kuvaro
