/*
 * Binds a UDP socket to the trace port, retrying while the port is taken, and hands out one
 * datagram per call. Receiving waits in select first, so a silent channel ends in an empty result
 * instead of a hang.
 */
#include "udp_listener.h"

#include "support/ipv4_address.h"

namespace kuvaro::test {
namespace {
constexpr std::uint16_t kTracePort = 514;
// With the pause below, 150 attempts of 200 ms give up after about 30 seconds.
constexpr int kBindAttempts = 150;   // another program of the machine may hold the port a moment
constexpr int kBindRetryMs = 200;
constexpr int kReceiveBufferBytes = 1 << 20;
}  // namespace

UdpListener::UdpListener() {
    for (int attempt = 0; attempt < kBindAttempts; ++attempt) {
        UniqueSocket candidate(::socket(AF_INET, SOCK_DGRAM, 0));
        const sockaddr_in address = Ipv4Address(kTracePort);
        if (::bind(candidate.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
            int size = kReceiveBufferBytes;
            ::setsockopt(candidate.get(), SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&size), sizeof size);
            // Handed over only once bound, so bound() stays false when every attempt failed.
            socket_ = std::move(candidate);
            return;
        }
        ::Sleep(kBindRetryMs);
    }
}

std::optional<std::string> UdpListener::Receive(int maxMilliseconds) {
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(socket_.get(), &readable);
    // Seconds and microseconds: 1250 ms becomes 1 s and 250000 us.
    timeval wait = {maxMilliseconds / 1000, (maxMilliseconds % 1000) * 1000};
    if (::select(0, &readable, nullptr, nullptr, &wait) != 1) return std::nullopt;
    char buffer[4096];
    int got = ::recv(socket_.get(), buffer, sizeof buffer, 0);
    if (got < 0) return std::nullopt;
    return std::string(buffer, static_cast<std::size_t>(got));
}

}  // namespace kuvaro::test
