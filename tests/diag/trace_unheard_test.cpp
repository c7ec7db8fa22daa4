// A trace with nothing listening on 127.0.0.1:514 (a program of its own: the
// channel is made once per process, and the first datagram may be refused).
#include <gtest/gtest.h>

#include "diag/trace.h"
#include "http/exchange.h"
#include "support/scripted_server.h"

namespace kuvaro {
namespace {

TEST(TraceUnheard, ChangesNothingForTheCaller) {
    for (int i = 0; i < 3; ++i) EXPECT_EQ(Trace("nobody hears %d\r\n", i), 0);

    std::string url = "http://127.0.0.1:" + std::to_string(test::UnusedLoopbackPort()) + "/";
    for (int i = 0; i < 2; ++i) {
        UniqueSocket socket;
        std::int32_t status = 0;
        std::uint32_t length = 0;
        std::string location;
        EXPECT_EQ(OpenHttpGet(url.c_str(), socket, status, length, location), WSAECONNREFUSED);
    }
}

}  // namespace
}  // namespace kuvaro
