// A trace with nothing listening on 127.0.0.1:514 (a program of its own: the
// channel is made once per process, and the first datagram may be refused).
#include <gtest/gtest.h>

#include "diag/trace.h"
#include "refused_get.h"

namespace kuvaro {
namespace {

TEST(TraceUnheard, ChangesNothingForTheCaller) {
    for (int i = 0; i < 3; ++i) EXPECT_EQ(Trace("nobody hears %d", i), 0);

    for (int i = 0; i < 2; ++i) EXPECT_EQ(test::RefusedGet(), WSAECONNREFUSED);
}

}  // namespace
}  // namespace kuvaro
