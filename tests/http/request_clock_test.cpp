// The limits of one request's waits, on a clock the test turns by hand.
#include <gtest/gtest.h>

#include <atomic>

#include "http/request_clock.h"

namespace kuvaro {
namespace {

using Verdict = RequestClock::Verdict;

// Start near the top of the tick count: every limit must hold across the wrap.
constexpr std::uint32_t kStart = 0xFFFFFFFFu - 20000;

Verdict At(RequestClock& clock, std::uint32_t elapsed, std::uint32_t waitStart = 0, std::uint32_t waitLimit = 0) {
    std::uint32_t slice = 0;
    Verdict verdict = clock.Check(kStart + elapsed, kStart + waitStart, waitLimit, &slice);
    if (verdict == Verdict::kWait) {
        EXPECT_GT(slice, 0u);
        EXPECT_LE(slice, kWakeSliceMs);
    }
    return verdict;
}

TEST(RequestClock, TextRequestEndsAfterSixtySecondsHoweverBytesTrickle) {
    RequestClock clock(RequestKind::kText, kStart, nullptr);
    for (std::uint32_t t = 0; t < kTextRequestLimitMs; t += 2000) {
        clock.Arrived(kStart + t, 1);
        EXPECT_EQ(At(clock, t, t, 10000), Verdict::kWait) << t;
    }
    EXPECT_EQ(At(clock, kTextRequestLimitMs - 1, kTextRequestLimitMs - 1000, 10000), Verdict::kWait);
    EXPECT_EQ(At(clock, kTextRequestLimitMs, kTextRequestLimitMs - 1000, 10000), Verdict::kTooLong);
    // The last slice ends at the limit, not after it.
    std::uint32_t slice = 0;
    clock.Check(kStart + kTextRequestLimitMs - 20, kStart + kTextRequestLimitMs - 20, 0, &slice);
    EXPECT_EQ(slice, 20u);
}

TEST(RequestClock, OneWaitEndsAtItsOwnLimit) {
    RequestClock clock(RequestKind::kArchive, kStart, nullptr);
    EXPECT_EQ(At(clock, 9999, 0, 10000), Verdict::kWait);
    EXPECT_EQ(At(clock, 10000, 0, 10000), Verdict::kTimedOut);
    // A wait without a limit of its own (a connect) goes on.
    EXPECT_EQ(At(clock, 10000, 0, 0), Verdict::kWait);
}

TEST(RequestClock, ArchiveFailsOnlyWhenAnyThirtySecondsBringLessThanOneKibibyte) {
    const struct {
        const char* what;
        std::uint32_t every;   // one arrival every this many ms
        std::size_t bytes;     // of this size
        std::uint32_t until;   // looked at up to here
        std::uint32_t failsAt; // 0: never
    } cases[] = {
        {"nothing at all", 1000000, 0, 40000, 30000},
        {"steady at the floor: 1 KiB per 30 s", 30000, 1024, 200000, 0},
        {"steady, just below it", 1000, 32, 200000, 30000},
        {"a quick start, then a stall", 100000000, 1 << 20, 100000, 30000},
        {"fast all along", 100, 65536, 100000, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RequestClock clock(RequestKind::kArchive, kStart, nullptr);
        std::uint32_t failed = 0;
        for (std::uint32_t t = 0; t <= c.until && failed == 0; t += 50) {
            if (c.bytes > 0 && t % c.every == 0) clock.Arrived(kStart + t, c.bytes);
            if (At(clock, t) == Verdict::kTooSlow) failed = t;
        }
        if (c.failsAt == 0) {
            EXPECT_EQ(failed, 0u);
        } else {
            // The window reaches back over whole seconds: up to one late.
            EXPECT_GE(failed, c.failsAt);
            EXPECT_LE(failed, c.failsAt + 1000);
        }
    }
}

TEST(RequestClock, ClosedWindowEndsEveryRequestOnceTheGraceHasPassed) {
    std::atomic<bool> running{true};
    Cancellation cancel(&running);
    RequestClock first(RequestKind::kText, kStart, &cancel);
    EXPECT_EQ(At(first, 100), Verdict::kWait);
    running = false;
    EXPECT_EQ(At(first, 200), Verdict::kWait);  // first seen closed here
    EXPECT_EQ(At(first, 200 + kClosedGraceMs - 1), Verdict::kWait);
    // A later request of the run gets no grace of its own.
    RequestClock second(RequestKind::kArchive, kStart + 200 + kClosedGraceMs - 1, &cancel);
    std::uint32_t slice = 0;
    EXPECT_EQ(second.Check(kStart + 200 + kClosedGraceMs, kStart + 200 + kClosedGraceMs, 0, &slice),
              Verdict::kCancelled);
    EXPECT_EQ(At(first, 200 + kClosedGraceMs), Verdict::kCancelled);
}

}  // namespace
}  // namespace kuvaro
