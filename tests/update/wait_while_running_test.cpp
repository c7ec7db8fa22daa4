/*
 * Checks that a pause lasts its whole limit unless its flag is cleared, and that a deadline
 * measures elapsed time across the wrap of a 32-bit tick count. Fake clocks let ten seconds of
 * ticks go by without real waiting; one Windows case uses the system's clock and a second thread.
 * FakeClock keeps its state in each object, while the Deadline cases share the two jumping globals
 * and so set both before they use the clock.
 */
#include "update/wait_while_running.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#endif

namespace kuvaro {
namespace {

// A tick count that advances by one millisecond per sleep, from `start`.
struct FakeClock {
    std::uint32_t now;
    std::uint32_t sleeps = 0;
    std::uint32_t clearAfterSleeps = UINT32_MAX;  // clears the flag after this many sleeps
    std::atomic<bool>* flag = nullptr;

    std::uint32_t Wait(std::uint32_t limit, std::atomic<bool>& running) {
        flag = &running;
        WaitWhileRunningWith(
            limit, &running, [this] { return now; },
            [this] {
                ++now;
                // The count goes up before it is compared, so with 37 the flag falls during the
                // 37th sleep and a 38th would mean the pause missed it.
                if (++sleeps == clearAfterSleeps) *flag = false;
            });
        return sleeps;
    }
};

TEST(WaitWhileRunning, PausesTheFullLimitWhereverTheTickCountStands) {
    const struct {
        const char* name;
        // Unsigned sums wrap modulo 2^32: 0xFFFFFFFF - 10000 plus the limit of 10000 lands on the
        // last tick, and a start one higher lands on 0.
        std::uint32_t start;
    } cases[] = {
        {"from zero", 0},
        {"wrapping in the middle", 0xFFFFFFFFu - 5000},
        {"wrapping at the last tick", 0xFFFFFFFFu - 10000 + 1},
        {"ending exactly at the wrap", 0xFFFFFFFFu - 10000},
        {"starting at the last tick", 0xFFFFFFFFu},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::atomic<bool> running{true};
        FakeClock clock{c.start};
        EXPECT_EQ(clock.Wait(10000, running), 10000u);
    }
}

TEST(WaitWhileRunning, EndsAtTheFirstPollAfterTheFlagIsCleared) {
    std::atomic<bool> running{true};
    FakeClock clock{123};
    clock.clearAfterSleeps = 37;
    EXPECT_EQ(clock.Wait(10000, running), 37u);
}

TEST(WaitWhileRunning, ReturnsAtOnceWhenTheFlagIsAlreadyClearOrTheLimitIsZero) {
    std::atomic<bool> cleared{false};
    FakeClock idle{5};
    EXPECT_EQ(idle.Wait(10000, cleared), 0u);

    std::atomic<bool> running{true};
    FakeClock zero{5};
    EXPECT_EQ(zero.Wait(0, running), 0u);
}

// A clock with no state of its own to carry, as the seam takes plain
// functions: each read of the tick count moves it on by `step`.
std::uint32_t jumpingNow = 0;
// At 0 the clock stands still and a test moves it by hand; at 1 the clock's value counts how often
// it was read.
std::uint32_t jumpingStep = 0;
const WaitClock kJumpingClock = {[] { return jumpingNow += jumpingStep; }, [] {}};

TEST(Deadline, PassesAtTheLimitWhereverTheTickCountStands) {
    const struct {
        const char* name;
        std::uint32_t start;
    } cases[] = {
        {"from zero", 0},
        {"wrapping in between", 0xFFFFFFFFu - 3},
        {"starting at the last tick", 0xFFFFFFFFu},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        jumpingNow = c.start;
        jumpingStep = 0;
        const Deadline deadline(10000, kJumpingClock);
        jumpingNow = c.start + 9999;
        EXPECT_FALSE(deadline.Passed());
        jumpingNow = c.start + 10000;
        EXPECT_TRUE(deadline.Passed());
        // The largest distance that stays positive as a signed 32-bit difference, about 24.8 days
        // after the start; the deadline must still read as passed there.
        jumpingNow = c.start + 0x7FFFFFFFu;
        EXPECT_TRUE(deadline.Passed());
    }
}

TEST(Deadline, PauseOnAClockRunsItsFullLimitOnThatClock) {
    jumpingNow = 0;
    jumpingStep = 1;
    std::atomic<bool> running{true};
    WaitWhileRunningOn(kJumpingClock, 250, &running);
    // One read to start, then one per look until 250 ms have passed.
    EXPECT_EQ(jumpingNow, 251u);
}

#ifdef _WIN32
TEST(WaitWhileRunning, RealClockEndsSoonAfterAnotherThreadClearsTheFlag) {
    std::atomic<bool> running{true};
    std::thread closer([&] {
        Sleep(100);
        running = false;
    });
    const DWORD start = GetTickCount();
    WaitWhileRunning(kRetryPauseMs, &running);
    const DWORD elapsed = GetTickCount() - start;
    // The thread holds a reference to `running`, and destroying a joinable std::thread ends the
    // program, so it is joined before either goes out of scope.
    closer.join();
    EXPECT_LT(elapsed, 5000u) << "the pause ran on after the flag was cleared";
}
#endif

}  // namespace
}  // namespace kuvaro
