#include "scripted_server.h"

#include <chrono>
#include <stdexcept>

#include "ipv4_address.h"

namespace kuvaro::test {
namespace {

constexpr int kAcceptWaitMs = 30000;
constexpr char kEndOfHead[] = "\r\n\r\n";
constexpr int kRequestWaitMs = 15000;
constexpr std::size_t kMaxRequestBytes = 65536;
constexpr DWORD kServerSendTimeoutMs = 15000;
constexpr int kSliceMs = 20;

using Clock = std::chrono::steady_clock;

// Waits until `socket` is readable, in short slices so a stop request is
// seen; false when the time passes or the server stops first.
bool WaitReadable(SOCKET socket, int maxMilliseconds, const std::atomic<bool>& stop) {
    // With nothing left to wait, the loop is not entered and the socket is not looked at, even if
    // data is there.
    auto deadline = Clock::now() + std::chrono::milliseconds(maxMilliseconds);
    while (!stop && Clock::now() < deadline) {
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(socket, &readable);
        // The field counts microseconds, so a slice is 20 * 1000 = 20000, and a stop is noticed
        // within about 20 ms.
        timeval slice = {0, kSliceMs * 1000};
        int ready = ::select(0, &readable, nullptr, nullptr, &slice);
        // A connection the peer has closed is readable too; the caller's recv tells the two apart.
        if (ready > 0) return true;
        if (ready == SOCKET_ERROR) return false;
    }
    return false;
}

void SleepUnlessStopped(int milliseconds, const std::atomic<bool>& stop) {
    auto deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
    while (!stop && Clock::now() < deadline) ::Sleep(1);
}

// One send may take only part of the bytes, so the rest is offered again. The send timeout set in
// Run makes a client that stops reading end up as false here. An empty string succeeds without a
// call.
bool SendAll(SOCKET socket, const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        int n = ::send(socket, bytes.data() + sent, static_cast<int>(bytes.size() - sent), 0);
        if (n == SOCKET_ERROR || n == 0) return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

Script& Script::Send(std::string bytes) { return SendRepeated(std::move(bytes), 1); }

// The chunk is stored once however often it is sent, so a very long answer needs little memory.
// With 0 times nothing is sent.
Script& Script::SendRepeated(std::string chunk, int times) {
    return Add({Action::Kind::Send, std::move(chunk), times, 0});
}

Script& Script::Pause(int milliseconds) { return Add({Action::Kind::Pause, {}, 1, milliseconds}); }

Script& Script::HoldOpen(int maxMilliseconds) { return Add({Action::Kind::Hold, {}, 1, maxMilliseconds}); }

Script& Script::WaitForRelease(int maxMilliseconds) {
    return Add({Action::Kind::WaitForRelease, {}, 1, maxMilliseconds});
}

Script& Script::Reset() { return Add({Action::Kind::Reset, {}, 1, 0}); }

Script& Script::Add(Action action) {
    actions_.push_back(std::move(action));
    return *this;
}

// The delegated constructor has the socket listening and port_ settled before the thread starts.
ScriptedServer::ScriptedServer(std::vector<Script> scripts, std::uint16_t port) : ScriptedServer(port) {
    Play(std::move(scripts));
}

ScriptedServer::ScriptedServer(ScriptFor script, std::uint16_t port) : ScriptedServer(port) {
    Play(std::move(script));
}

// The scripts are stored before the thread starts, because Run reads them without the lock. Call
// Play once only: assigning over a thread that is still joinable terminates the program.
void ScriptedServer::Play(std::vector<Script> scripts) {
    scripts_ = std::move(scripts);
    thread_ = std::thread([this] { Run(); });
}

// The function is called on the server's thread, so whatever it shares with the test needs its own
// synchronization.
void ScriptedServer::Play(ScriptFor script) {
    scriptFor_ = std::move(script);
    thread_ = std::thread([this] { Run(); });
}

ScriptedServer::ScriptedServer(std::uint16_t port, const char* bindAddress)
    : address_(bindAddress) {
    SocketAddress address = AnyAddress(port, address_.c_str());
    listener_.reset(::socket(address.family(), SOCK_STREAM, 0));
    if (!listener_) throw std::runtime_error("scripted server: no socket");
    if (port != 0) {
        // A fixed port is taken again by the next test at once, while the
        // last one's closed connections may still linger on it.
        BOOL reuse = TRUE;
        ::setsockopt(listener_.get(), SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&reuse),
                     sizeof reuse);
    }
    if (::bind(listener_.get(), address.get(), address.length) == SOCKET_ERROR)
        throw std::runtime_error("scripted server: bind failed, error " + std::to_string(::WSAGetLastError()));
    if (::listen(listener_.get(), SOMAXCONN) == SOCKET_ERROR)
        throw std::runtime_error("scripted server: listen failed");
    int length = address.length;
    ::getsockname(listener_.get(), address.get(), &length);
    port_ = address.port();
}

// Stop comes before the join, which could otherwise last until the wait for a client runs out. A
// server that was never played has no thread to join.
ScriptedServer::~ScriptedServer() {
    Stop();
    if (thread_.joinable()) thread_.join();
}

void ScriptedServer::Stop() {
    {
        // The flag is set under the lock so that a waiter cannot test its condition, miss the
        // change and then sleep through the notification.
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    changed_.notify_all();
}

void ScriptedServer::Release() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Stays set, so a WaitForRelease reached after this call passes at once.
        released_ = true;
    }
    changed_.notify_all();
}

std::vector<Connection> ScriptedServer::Connections() {
    std::lock_guard<std::mutex> lock(mutex_);
    return connections_;
}

bool ScriptedServer::WaitForRequests(std::size_t count, int maxMilliseconds) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(maxMilliseconds), [&] {
        // Counts only requests whose head arrived whole; a client that has merely connected does
        // not count.
        std::size_t complete = 0;
        for (const Connection& c : connections_)
            complete += c.request.find(kEndOfHead) != std::string::npos ? 1 : 0;
        return complete >= count;
    });
}

std::string ScriptedServer::Url(const std::string& path) const {
    return "http://" + UrlHost(address_) + ":" + std::to_string(port_) + path;
}

std::vector<Connection> ScriptedServer::Finish(int maxMilliseconds) {
    // Without a running thread, before Play or on a second call, the result is empty.
    if (!thread_.joinable()) return {};
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // A list is given time to play to its end. A script function has no end of its own, so its
        // wait is over at once and the Stop below cuts off whatever is still going on.
        changed_.wait_for(lock, std::chrono::milliseconds(maxMilliseconds),
                          [this] { return done_ || static_cast<bool>(scriptFor_); });
    }
    Stop();
    if (thread_.joinable()) thread_.join();
    std::lock_guard<std::mutex> lock(mutex_);
    return connections_;
}

void ScriptedServer::Run() {
    const bool endless = static_cast<bool>(scriptFor_);
    for (std::size_t index = 0; endless || index < scripts_.size();) {
        // A list ends when no client comes for a long while; an endless
        // script waits for clients until the server stops.
        bool waiting;
        do {
            waiting = WaitReadable(listener_.get(), kAcceptWaitMs, stop_);
        } while (!waiting && endless && !stop_);
        if (!waiting) break;
        UniqueSocket client(::accept(listener_.get(), nullptr, nullptr));
        if (!client) break;
        DWORD timeout = kServerSendTimeoutMs;
        ::setsockopt(client.get(), SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&timeout),
                     sizeof timeout);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            Connection taken;
            taken.acceptedTick = ::GetTickCount();
            // The new record lands at position `index`, where Serve will look for it: silent
            // connections are removed again below, so the size equals `index` before this line.
            connections_.push_back(std::move(taken));
        }
        const Script script = endless ? scriptFor_(index) : scripts_[index];
        bool graceful = Serve(client.get(), script, index);
        // A half close first, so the client reads every byte before the end
        // of the stream rather than a reset.
        if (graceful) ::shutdown(client.get(), SD_SEND);
        client.reset();
        // A client that gave up before it asked anything has had no answer.
        std::lock_guard<std::mutex> lock(mutex_);
        // `index` stays as it is, so the script goes to the next client: with two scripts, a
        // client that connects and leaves silently uses up neither. A script function is then
        // asked again for the same index.
        if (connections_[index].request.empty()) {
            connections_.pop_back();
            continue;
        }
        ++index;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    // Reached also when no client came or accept failed, so Finish does not wait out its time.
    done_ = true;
    changed_.notify_all();
}

bool ScriptedServer::Serve(SOCKET client, const Script& script, std::size_t index) {
    // What the connection did is noted as it happens: a test may look while
    // an answer is held back.
    const auto note = [&](const std::function<void(Connection&)>& change) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            change(connections_[index]);
        }
        changed_.notify_all();
    };
    std::string request;
    bool complete = false;
    // Reading single bytes stops exactly at the blank line; a body stays unread in the socket,
    // where a later Hold would discard it.
    while (!complete && request.size() < kMaxRequestBytes) {
        if (!WaitReadable(client, kRequestWaitMs, stop_)) break;
        char byte;
        if (::recv(client, &byte, 1, 0) != 1) break;
        request.push_back(byte);
        complete = request.find(kEndOfHead) != std::string::npos;
    }
    // Noted even when incomplete, since Run drops the connection if this is empty.
    note([&](Connection& c) { c.request = request; });
    // A head cut short by a close, a timeout or a stop gets no answer, but one that fills 65536
    // bytes without a blank line is still answered.
    if (!complete && request.size() < kMaxRequestBytes) return false;
    for (const Script::Action& action : script.actions()) {
        if (stop_) return false;
        switch (action.kind) {
        case Script::Action::Kind::Send:
            for (int i = 0; i < action.times; ++i) {
                if (!SendAll(client, action.bytes)) {
                    note([](Connection& c) { c.sendFailed = true; });
                    // Returning false makes Run skip the half close, here and for the other early
                    // ends.
                    return false;
                }
            }
            break;
        case Script::Action::Kind::Pause:
            SleepUnlessStopped(action.milliseconds, stop_);
            break;
        // Reads and discards what the client sends, because only recv reveals a close. Incoming
        // data does not extend the deadline; when that passes, the script goes on with its next
        // action.
        case Script::Action::Kind::Hold: {
            auto deadline = Clock::now() + std::chrono::milliseconds(action.milliseconds);
            while (Clock::now() < deadline) {
                // Rounds down, so a remainder below one millisecond becomes 0 and ends the hold.
                int left = static_cast<int>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
                if (!WaitReadable(client, left, stop_)) break;
                char scratch[4096];
                int got = ::recv(client, scratch, sizeof scratch, 0);
                if (got <= 0) {
                    note([](Connection& c) { c.clientClosed = true; });
                    return false;
                }
            }
            break;
        }
        case Script::Action::Kind::WaitForRelease: {
            std::unique_lock<std::mutex> lock(mutex_);
            // The wait gives up the mutex, so the test can call Release or Connections meanwhile.
            changed_.wait_for(lock, std::chrono::milliseconds(action.milliseconds),
                              [this] { return released_ || stop_; });
            break;
        }
        case Script::Action::Kind::Reset: {
            // A zero linger time makes the close abortive: the peer sees a reset.
            linger abort = {1, 0};
            ::setsockopt(client, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&abort), sizeof abort);
            // Run closes the socket right after this without a shutdown, which is when the reset
            // goes out; later actions are not played.
            return false;
        }
        }
    }
    return true;
}

// Lets the system pick a free port, then closes the probe on return. The port was never listened
// on, but nothing reserves it afterwards, so another socket may take it.
std::uint16_t UnusedLoopbackPort() {
    UniqueSocket probe(::socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in address = Ipv4Address(0);
    ::bind(probe.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
    int length = sizeof address;
    ::getsockname(probe.get(), reinterpret_cast<sockaddr*>(&address), &length);
    return ::ntohs(address.sin_port);
}

}  // namespace kuvaro::test
