// Trace datagrams as a listener on 127.0.0.1:514 receives them.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "diag/trace.h"
#include "refused_get.h"
#include "udp_listener.h"

namespace kuvaro {
namespace {

using test::UdpListener;

std::string Datagram(const std::string& text) { return text + '\0'; }
// The datagram of one trace line: the text, the line end Trace adds, the zero.
std::string Line(const std::string& text) { return Datagram(text + "\r\n"); }

class TraceTest : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running, so a port that could not be bound is
    // not reported as missing datagrams.
    void SetUp() override { ASSERT_TRUE(listener.bound()) << "cannot bind UDP 127.0.0.1:514"; }
    UdpListener listener;
};

TEST_F(TraceTest, AFailedConnectSendsExactlyOneDatagram) {
    ASSERT_EQ(test::RefusedGet(), WSAECONNREFUSED);
    Trace("marker");

    std::optional<std::string> first = listener.Receive();
    ASSERT_TRUE(first);
    // 21 characters for a five-digit code, then the zero byte.
    EXPECT_EQ(*first, Datagram("connect error=10061\r\n"));
    EXPECT_EQ(first->size(), 22u);
    EXPECT_EQ(listener.Receive(), Line("marker"));
}

TEST_F(TraceTest, FormatsPrintfStyleAndReturnsZero) {
    EXPECT_EQ(Trace("%s=%d %u %x %c%%", "value", -42, 7u, 255u, 'z'), 0);
    EXPECT_EQ(listener.Receive(), Line("value=-42 7 ff z%"));
}

TEST_F(TraceTest, CutsLongLinesAt1023BytesTheirLineEndFirst) {
    struct Case {
        std::size_t length;
        const char* end;  // what is left of the line end
    };
    for (Case c : {Case{1, "\r\n"}, Case{1021, "\r\n"}, Case{1022, "\r"}, Case{1023, ""}, Case{1024, ""},
                   Case{5000, ""}}) {
        std::string text(c.length, 'a');
        for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('a' + i % 26);
        Trace("%s", text.c_str());
        std::optional<std::string> got = listener.Receive();
        ASSERT_TRUE(got) << c.length;
        EXPECT_EQ(*got, Datagram(text.substr(0, 1023 - std::string(c.end).size()) + c.end)) << c.length;
        EXPECT_LE(got->size(), 1024u) << c.length;
    }
}

TEST_F(TraceTest, SendsNothingForAnEmptyTextOrNoFormat) {
    // An empty format is what the test is about; the compiler's format
    // check rightly calls it pointless anywhere else.
    const std::string empty;
    EXPECT_EQ(Trace(empty.c_str()), 0);
    EXPECT_EQ(Trace("%s", ""), 0);
    EXPECT_EQ(Trace(nullptr), 0);
    // The lock was released: the next trace goes through, and is the first to arrive.
    Trace("after");
    EXPECT_EQ(listener.Receive(), Line("after"));
}

TEST_F(TraceTest, TextsFromTwoThreadsArriveWhole) {
    constexpr int kPerThread = 20;
    auto tracer = [](char fill) {
        std::string text(1023, fill);
        for (int i = 0; i < kPerThread; ++i) Trace("%s", text.c_str());
    };
    std::thread a(tracer, 'a');
    std::thread b(tracer, 'b');
    a.join();
    b.join();
    int seen_a = 0, seen_b = 0;
    // Reading starts only after both threads have ended, so all 40 datagrams, 40 KB in total, wait
    // in the listener's receive buffer.
    for (int i = 0; i < 2 * kPerThread; ++i) {
        std::optional<std::string> got = listener.Receive();
        ASSERT_TRUE(got) << i;
        ASSERT_EQ(got->size(), 1024u);
        char fill = (*got)[0];
        // The first character names the sender; a single byte from the other thread's text makes
        // the comparison fail.
        EXPECT_EQ(*got, Datagram(std::string(1023, fill)));
        (fill == 'a' ? seen_a : seen_b)++;
    }
    EXPECT_EQ(seen_a, kPerThread);
    EXPECT_EQ(seen_b, kPerThread);
}

}  // namespace
}  // namespace kuvaro
