// A scripted HTTP server on the loopback interface for the end-to-end tests:
// it answers each request with the next step of its script and notes when
// each request arrived.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/unique_handle.h"

namespace kuvaro::test {

struct Answer {
    int status = 200;
    std::string body;
    // Held back until Release() (or the server's end), to keep the launcher
    // inside its request for as long as a test needs.
    bool hold = false;
};

struct Request {
    std::string head;
    DWORD tick;  // GetTickCount() at its arrival
};

class LoopbackServer {
public:
    // `script(n)` answers the n-th request (from 0).
    LoopbackServer(unsigned short port, std::function<Answer(std::size_t)> script);
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    bool listening() const { return listener_.valid(); }
    void Release();  // lets held answers go
    std::vector<Request> requests();
    // Waits (bounded) until `count` requests have arrived.
    bool WaitForRequests(std::size_t count, DWORD limitMs);

private:
    void Serve();
    void Handle(SOCKET client);

    std::function<Answer(std::size_t)> script_;
    UniqueSocket listener_;
    UniqueEvent release_;
    UniqueEvent stop_;
    std::mutex mutex_;
    std::vector<Request> requests_;
    std::thread thread_;
};

}  // namespace kuvaro::test
