// The launcher's GET to a loopback port that nothing listens on: its
// connect is refused at once, and the trace channel has something to say.
#pragma once

#include <cstdint>
#include <string>

#include "http/exchange.h"
#include "support/scripted_server.h"

namespace kuvaro::test {

// OpenHttpGet's result for one such GET.
inline std::int32_t RefusedGet() {
    const std::string url = "http://127.0.0.1:" + std::to_string(UnusedLoopbackPort()) + "/";
    UniqueSocket socket;
    std::int32_t status = 0;
    std::uint32_t length = 0;
    std::string location;
    return OpenHttpGet(url.c_str(), socket, status, length, location);
}

}  // namespace kuvaro::test
