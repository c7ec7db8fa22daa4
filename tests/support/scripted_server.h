// A loopback HTTP server for tests that plays a fixed script per connection:
// which bytes go out, in which pieces, with which pauses, and when the
// connection closes. It records the request bytes each connection received.
// Runs on a thread of its own; every wait it makes is bounded.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/unique_handle.h"

namespace kuvaro::test {

// What the server does on one connection after it has read the request head
// (up to its blank line). At the end of the script it closes the connection.
class Script {
public:
    Script& Send(std::string bytes);
    Script& SendRepeated(std::string chunk, int times);
    Script& Pause(int milliseconds);
    // Keeps the connection open, sending nothing, until the client closes it
    // or the time passes.
    Script& HoldOpen(int maxMilliseconds);
    // Ends the connection with a reset instead of an orderly close.
    Script& Reset();

    struct Action {
        enum class Kind { Send, Pause, Hold, Reset };
        Kind kind = Kind::Send;
        std::string bytes;
        int times = 1;
        int milliseconds = 0;
    };
    const std::vector<Action>& actions() const { return actions_; }

private:
    std::vector<Action> actions_;
};

// One connection as the server saw it. A connection that closes without
// sending a request is not counted and uses up no script.
struct Connection {
    std::string request;        // the bytes received, through the request's blank line
    bool clientClosed = false;  // the client closed while the server held the connection open
    bool sendFailed = false;    // a send failed, so the rest of the script was dropped
};

class ScriptedServer {
public:
    // Listens at once (port 0 takes any free port) and plays `scripts` on the
    // accepted connections in order. A fixed port may be taken again while
    // the last test's connections linger.
    explicit ScriptedServer(std::vector<Script> scripts, std::uint16_t port = 0);
    // Listens at once; the scripts come with Play, so that they can name the
    // server's own port (redirects to itself). `address` is a loopback
    // address in dotted form.
    explicit ScriptedServer(std::uint16_t port = 0, const char* address = "127.0.0.1");
    void Play(std::vector<Script> scripts);
    ~ScriptedServer();
    ScriptedServer(const ScriptedServer&) = delete;
    ScriptedServer& operator=(const ScriptedServer&) = delete;

    std::uint16_t port() const { return port_; }
    // "http://<address>:<port>" + path
    std::string Url(const std::string& path = "/") const;

    // Waits (at most maxMilliseconds) until `count` requests have arrived,
    // counting those whose scripts are still playing.
    bool WaitForRequests(std::size_t count, int maxMilliseconds);

    // Waits for every script to be played (at most maxMilliseconds), stops the
    // server and returns the connections it served.
    std::vector<Connection> Finish(int maxMilliseconds = 30000);

private:
    void Run();
    bool Serve(SOCKET client, const Script& script, Connection& seen);

    std::vector<Script> scripts_;
    UniqueSocket listener_;
    std::uint16_t port_ = 0;
    std::string address_;
    std::size_t requestsSeen_ = 0;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::condition_variable changed_;
    bool done_ = false;
    std::vector<Connection> connections_;
    std::thread thread_;
};

// A port on 127.0.0.1 with nothing listening (bound once, then released).
std::uint16_t UnusedLoopbackPort();

}  // namespace kuvaro::test
