// Connecting and receiving in short slices, on real loopback sockets: the
// platform's own answers come through unchanged, and a closed window ends a
// wait that the peer would keep open.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "http/socket_wait.h"
#include "support/scripted_server.h"

namespace kuvaro {
namespace {

using test::Script;
using test::ScriptedServer;

constexpr DWORD kPromptlyMs = 2000;

sockaddr_in Loopback(std::uint16_t port) {
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = ::htons(port);
    address.sin_addr.s_addr = ::inet_addr("127.0.0.1");
    return address;
}

// Clears `running` after `ms`, as the window thread does when it closes.
class LateClose {
public:
    LateClose(std::atomic<bool>& running, DWORD ms)
        : thread_([&running, ms, this] {
              ::Sleep(ms);
              closedAt = ::GetTickCount();
              running = false;
          }) {}
    ~LateClose() { thread_.join(); }
    std::atomic<DWORD> closedAt{0};

private:
    std::thread thread_;
};

TEST(SocketWait, ConnectGivesThePlatformsAnswer) {
    ScriptedServer server({Script().Send("HTTP/1.0 200 OK\r\n\r\nhi")});
    RequestClock clock(RequestKind::kText, TickNow(), nullptr);
    UniqueSocket socket(::socket(AF_INET, SOCK_STREAM, 0));
    SetReceiveSlice(socket.get());
    ASSERT_EQ(ConnectWithin(socket.get(), Loopback(server.port()), clock), 0);
    // Blocking again: a plain send and receive work as before.
    ASSERT_EQ(::send(socket.get(), "GET / HTTP/1.0\r\n\r\n", 18, 0), 18);
    char buffer[64];
    std::int32_t error = 0;
    const int got = ReceiveWithin(socket.get(), buffer, sizeof buffer, clock, &error);
    EXPECT_GT(got, 0) << error;

    UniqueSocket refused(::socket(AF_INET, SOCK_STREAM, 0));
    EXPECT_EQ(ConnectWithin(refused.get(), Loopback(test::UnusedLoopbackPort()), clock), WSAECONNREFUSED);
}

TEST(SocketWait, ClosedWindowEndsAConnectInProgress) {
    // A listener that never accepts, its queue filled: the next connect
    // stays in progress.
    UniqueSocket listener(::socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in address = Loopback(0);
    ::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener.get(), 1);
    int length = sizeof address;
    ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length);
    std::vector<UniqueSocket> queued;
    for (int i = 0; i < 4; ++i) {
        queued.emplace_back(::socket(AF_INET, SOCK_STREAM, 0));
        u_long nonBlocking = 1;
        ::ioctlsocket(queued.back().get(), FIONBIO, &nonBlocking);
        ::connect(queued.back().get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
    }
    ::Sleep(200);

    std::atomic<bool> running{true};
    Cancellation cancel(&running);
    RequestClock clock(RequestKind::kText, TickNow(), &cancel);
    UniqueSocket socket(::socket(AF_INET, SOCK_STREAM, 0));
    std::int32_t result;
    DWORD closedAt;
    DWORD ended;
    {
        LateClose close(running, 500);
        result = ConnectWithin(socket.get(), address, clock);
        ended = ::GetTickCount();
        while (close.closedAt == 0) ::Sleep(1);
        closedAt = close.closedAt;
    }
    EXPECT_EQ(result, E_ABORT);
    EXPECT_LT(ended - closedAt, kPromptlyMs);
}

TEST(SocketWait, ClosedWindowEndsAReceiveThePeerKeepsOpen) {
    ScriptedServer server({Script().Send("HTTP/1.0 200 OK\r\n").HoldOpen(30000)});
    std::atomic<bool> running{true};
    Cancellation cancel(&running);
    RequestClock clock(RequestKind::kArchive, TickNow(), &cancel);
    UniqueSocket socket(::socket(AF_INET, SOCK_STREAM, 0));
    SetReceiveSlice(socket.get());
    ASSERT_EQ(ConnectWithin(socket.get(), Loopback(server.port()), clock), 0);
    ::send(socket.get(), "GET / HTTP/1.0\r\n\r\n", 18, 0);
    char buffer[64];
    std::int32_t error = 0;
    ASSERT_GT(ReceiveWithin(socket.get(), buffer, sizeof buffer, clock, &error), 0);
    DWORD closedAt;
    DWORD ended;
    int got;
    {
        LateClose close(running, 300);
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
