// The receiving end of the trace channel for tests: a UDP socket bound to
// 127.0.0.1:514 (needs root under Wine). Every receive is bounded.
#pragma once

#include <optional>
#include <string>

#include "platform/unique_handle.h"

namespace kuvaro::test {

class UdpListener {
public:
    UdpListener();
    bool bound() const { return socket_.valid(); }
    // The next datagram, whole; nothing when none comes within the time.
    std::optional<std::string> Receive(int maxMilliseconds = 5000);

private:
    UniqueSocket socket_;
};

}  // namespace kuvaro::test
