// A loopback listener that never accepts, its queue filled by connects of
// its own: a client's connect to it stays in progress until the client gives
// up, as with a server that is up but overwhelmed.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/unique_handle.h"

namespace kuvaro::test {

class FullListener {
public:
    // Listens on `address` (127.0.0.1, or "::1"):`port` (0 takes any free
    // port) and returns once the queue is taken, or a bounded while later.
    explicit FullListener(std::uint16_t port = 0, const char* address = "127.0.0.1");

    // The port listened on; 0 when the listener could not be set up.
    std::uint16_t port() const { return port_; }
    // "http://<address>:<port>" + path, an IPv6 address in brackets
    std::string Url(const std::string& path = "/x") const;

private:
    std::string address_;
    std::vector<UniqueSocket> sockets_;
    std::uint16_t port_ = 0;
};

}  // namespace kuvaro::test
