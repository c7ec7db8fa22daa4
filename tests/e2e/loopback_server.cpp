/*
 * One background thread accepts connections one at a time, records each request head and sends the
 * script's answer for its index, so a held answer also keeps later connections waiting. The test's
 * thread reads the record under the mutex and steers the server through two events.
 */
#include "loopback_server.h"

namespace kuvaro::test {
namespace {

constexpr DWORD kSocketTimeoutMs = 15000;

}  // namespace

// Both events are manual-reset: one Release() also lets through every later hold. The thread
// starts last, once the listener works; if bind or listen fails, none runs and listening() is
// false.
LoopbackServer::LoopbackServer(unsigned short port, std::function<Answer(std::size_t)> script)
    : script_(std::move(script)),
      release_(CreateEventA(nullptr, TRUE, FALSE, nullptr)),
      stop_(CreateEventA(nullptr, TRUE, FALSE, nullptr)) {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
    listener_.reset(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
    BOOL reuse = TRUE;
    setsockopt(listener_.get(), SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&reuse), sizeof(reuse));
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        listen(listener_.get(), 8) != 0) {
        listener_.reset();
        return;
    }
    thread_ = std::thread([this] { Serve(); });
}

LoopbackServer::~LoopbackServer() {
    // Set before the release, so that a thread woken from a hold finds the stop at its next loop
    // test.
    SetEvent(stop_.get());
    SetEvent(release_.get());
    if (thread_.joinable()) thread_.join();
    listener_.reset();
    WSACleanup();
}

void LoopbackServer::Release() { SetEvent(release_.get()); }

std::vector<Request> LoopbackServer::requests() {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

bool LoopbackServer::WaitForRequests(std::size_t count, DWORD limitMs) {
    // The unsigned difference survives the tick counter's wrap: from 0xFFFFFFF0 to 0x10 is 32 ms.
    const DWORD start = GetTickCount();
    while (GetTickCount() - start < limitMs) {
        if (requests().size() >= count) return true;
        Sleep(10);
    }
    return requests().size() >= count;
}

void LoopbackServer::Serve() {
    while (WaitForSingleObject(stop_.get(), 0) == WAIT_TIMEOUT) {
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(listener_.get(), &readable);
        // 20 ms, which bounds how long an idle server takes to notice the stop.
        timeval wait = {0, 20000};
        if (select(0, &readable, nullptr, nullptr, &wait) != 1) continue;
        UniqueSocket client(accept(listener_.get(), nullptr, nullptr));
        if (client) Handle(client.get());
    }
}

void LoopbackServer::Handle(SOCKET client) {
    DWORD timeout = kSocketTimeoutMs;
    setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout), sizeof(timeout));
    std::string head;
    char buffer[1024];
    // The whole head is searched each time because the blank line may straddle two reads.
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 16384) {
        const int got = recv(client, buffer, sizeof(buffer), 0);
        if (got <= 0) return;
        head.append(buffer, static_cast<std::size_t>(got));
    }
    std::size_t index;
    {
        // Recorded before the answer is made, so WaitForRequests() also counts a request whose
        // answer is held.
        std::lock_guard<std::mutex> lock(mutex_);
        index = requests_.size();
        requests_.push_back({head, GetTickCount()});
    }
    const Answer answer = script_(index);
    if (answer.hold) WaitForSingleObject(release_.get(), 60000);
    std::string reply = "HTTP/1.0 " + std::to_string(answer.status) + (answer.status == 200 ? " OK" : " Not Found") +
                        "\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(answer.body.size()) +
                        "\r\n\r\n" + answer.body;
    send(client, reply.data(), static_cast<int>(reply.size()), 0);
    shutdown(client, SD_SEND);
}

}  // namespace kuvaro::test
