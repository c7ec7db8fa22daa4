// The socket address the loopback fixtures bind, connect and send to.
#pragma once

#include <winsock2.h>

#include <cstdint>

namespace kuvaro::test {

// `dotted`:`port` as the socket calls take it; port 0 lets bind choose.
inline sockaddr_in Ipv4Address(std::uint16_t port, const char* dotted = "127.0.0.1") {
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = ::htons(port);
    address.sin_addr.s_addr = ::inet_addr(dotted);
    return address;
}

}  // namespace kuvaro::test
