// A loopback HTTP server for tests that plays a script per connection:
// which bytes go out, in which pieces, with which pauses, whether an answer
// waits for the test's word, and when the connection closes. It records the
// request bytes each connection received and when it arrived. Connections
// are served one at a time on a thread of its own; every wait it makes is
// bounded.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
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
    // Sends nothing until the test calls ScriptedServer::Release (or the
    // server stops, or the time passes): keeps a client inside its request
    // for as long as the test needs.
    Script& WaitForRelease(int maxMilliseconds);
    // Ends the connection with a reset instead of an orderly close.
    Script& Reset();

    struct Action {
        enum class Kind { Send, Pause, Hold, WaitForRelease, Reset };
        Kind kind = Kind::Send;
        std::string bytes;
        int times = 1;
        int milliseconds = 0;
    };
    const std::vector<Action>& actions() const { return actions_; }

private:
    Script& Add(Action action);

    std::vector<Action> actions_;
};

// The script for the n-th connection (from 0), for servers that answer as
// many connections as come.
using ScriptFor = std::function<Script(std::size_t)>;

// One connection as the server saw it. A connection that closes without
// sending a request is not counted and uses up no script.
struct Connection {
    std::string request;        // the bytes received, through the request's blank line
    DWORD acceptedTick = 0;     // GetTickCount() when the server took the connection
    bool clientClosed = false;  // the client closed while the server held the connection open
    bool sendFailed = false;    // a send failed, so the rest of the script was dropped
};

class ScriptedServer {
public:
    // Listens at once (port 0 takes any free loopback port) and plays
    // `scripts` on the accepted connections in order.
    explicit ScriptedServer(std::vector<Script> scripts, std::uint16_t port = 0);
    // Listens at once and plays `script(n)` on the n-th connection, for as
    // many as come until the server ends.
    ScriptedServer(ScriptFor script, std::uint16_t port);
    // Listens at once; the scripts come with Play, so that they can name the
    // server's own port (redirects to itself). Until then a client's request
    // waits in the listen queue unanswered. `address` is a loopback address in
    // dotted form, or "::1".
    explicit ScriptedServer(std::uint16_t port = 0, const char* address = "127.0.0.1");
    void Play(std::vector<Script> scripts);
    void Play(ScriptFor script);
    // Stops the server (and every wait of its scripts) and closes the port.
    ~ScriptedServer();
    ScriptedServer(const ScriptedServer&) = delete;
    ScriptedServer& operator=(const ScriptedServer&) = delete;

    std::uint16_t port() const { return port_; }
    // "http://<address>:<port>" + path, an IPv6 address in brackets
    std::string Url(const std::string& path = "/") const;

    // Lets every present and later WaitForRelease step go on.
    void Release();
    // The connections taken so far; a request still being read may be short.
    std::vector<Connection> Connections();
    // Waits until `count` connections have their request head (at most
    // maxMilliseconds); false when the time passed first.
    bool WaitForRequests(std::size_t count, int maxMilliseconds);

    // Waits for every script of a list to be played (at most maxMilliseconds;
    // a server that answers as many connections as come does not wait),
    // stops the server and returns the connections it served.
    std::vector<Connection> Finish(int maxMilliseconds = 30000);

private:
    void Run();
    bool Serve(SOCKET client, const Script& script, std::size_t index);
    void Stop();

    std::vector<Script> scripts_;
    ScriptFor scriptFor_;
    UniqueSocket listener_;
    std::uint16_t port_ = 0;
    std::string address_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::condition_variable changed_;
    bool done_ = false;
    bool released_ = false;
    std::vector<Connection> connections_;
    std::thread thread_;
};

// A port on 127.0.0.1 with nothing listening (bound once, then released).
std::uint16_t UnusedLoopbackPort();

}  // namespace kuvaro::test
