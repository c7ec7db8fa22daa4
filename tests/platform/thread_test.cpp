#include "platform/thread.h"

#include <atomic>
#include <cerrno>
#include <stdexcept>

#include <gtest/gtest.h>

namespace kuvaro {
namespace {

TEST(Thread, JoinWaitsForTheBodyAndClosesTheHandle) {
    Thread thread;
    EXPECT_FALSE(thread.Running());
    int written = 0;
    HANDLE seen = nullptr;
    ASSERT_TRUE(thread.Start([&] { written = 42; }));
    EXPECT_TRUE(thread.Running());
    seen = thread.get();
    thread.Join();
    // The body's write is visible once joined, and the handle is gone.
    EXPECT_EQ(written, 42);
    EXPECT_FALSE(thread.Running());
    EXPECT_EQ(thread.get(), nullptr);
    DWORD flags = 0;
    EXPECT_FALSE(::GetHandleInformation(seen, &flags));
    thread.Join();
}

TEST(Thread, StartsOnceAndTheOwnerWaitsAsItGoes) {
    std::atomic<bool> release{false};
    std::atomic<bool> ended{false};
    {
        Thread thread;
        ASSERT_TRUE(thread.Start([&] {
            while (!release) ::Sleep(1);
            ended = true;
        }));
        errno = 0;
        EXPECT_FALSE(thread.Start([] {}));
        EXPECT_EQ(errno, EBUSY);
        release = true;
    }
    EXPECT_TRUE(ended);
}

TEST(Thread, AThrowingBodyEndsItsThreadOnly) {
    Thread thread;
    ASSERT_TRUE(thread.Start([] { throw std::runtime_error("from the body"); }));
    thread.Join();
    // Reaching here is the test: the exception did not end the process.
    ASSERT_TRUE(thread.Start([] {}));
}

}  // namespace
}  // namespace kuvaro
