// The socket addresses the loopback fixtures bind, connect and send to.
#pragma once

#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace kuvaro::test {

// `dotted`:`port` as the socket calls take it; port 0 lets bind choose.
inline sockaddr_in Ipv4Address(std::uint16_t port, const char* dotted = "127.0.0.1") {
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = ::htons(port);
    address.sin_addr.s_addr = ::inet_addr(dotted);
    return address;
}

// A socket address of either family: `text` with a ":" is an IPv6 address
// ("::1"), any other a dotted IPv4 one.
struct SocketAddress {
    sockaddr_storage storage = {};
    int length = 0;

    int family() const { return storage.ss_family; }
    const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&storage); }
    sockaddr* get() { return reinterpret_cast<sockaddr*>(&storage); }
    std::uint16_t port() const {
        return ::ntohs(family() == AF_INET6 ? reinterpret_cast<const sockaddr_in6*>(&storage)->sin6_port
                                            : reinterpret_cast<const sockaddr_in*>(&storage)->sin_port);
    }
};

inline SocketAddress AnyAddress(std::uint16_t port, const char* text) {
    SocketAddress address;
    if (std::strchr(text, ':')) {
        sockaddr_in6* in = reinterpret_cast<sockaddr_in6*>(&address.storage);
        in->sin6_family = AF_INET6;
        in->sin6_port = ::htons(port);
        ::inet_pton(AF_INET6, text, &in->sin6_addr);
        address.length = sizeof(sockaddr_in6);
    } else {
        const sockaddr_in in = Ipv4Address(port, text);
        std::memcpy(&address.storage, &in, sizeof in);
        address.length = sizeof(sockaddr_in);
    }
    return address;
}

// `text` as a URL's authority writes it: an IPv6 address in brackets.
inline std::string UrlHost(const std::string& text) {
    return text.find(':') == std::string::npos ? text : "[" + text + "]";
}

}  // namespace kuvaro::test
