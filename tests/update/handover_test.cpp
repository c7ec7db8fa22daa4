#include "update/handover.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>

namespace kuvaro {
namespace {

// A tick count that jumps by a quarter of the take-over limit at each read:
// the limit passes after a few waits of a slice each.
std::uint32_t jumpingNow = 0;
constexpr std::uint32_t kJump = kTakeOverLimitMs / 4;
const WaitClock kJumpingClock = {[] { return jumpingNow += kJump; }, [] {}};

std::wstring BesideThisTest(const wchar_t* leaf) {
    const std::wstring own = OwnProgramPath();
    return own.substr(0, own.find_last_of(L"\\/") + 1) + leaf;
}

TEST(HandOverTo, ASuccessorThatNeverTakesOverIsAbandonedAtTheLimitAsFailed) {
    // The lock the launcher holds while it works, which the handover passes on.
    UniqueMutex lock(::CreateMutexA(nullptr, FALSE, kSingleInstanceLock));
    ASSERT_TRUE(lock);
    const std::wstring successor = BesideThisTest(L"silent_successor.exe");
    std::atomic<bool> running{true};
    for (const std::uint32_t start : {0u, 0xFFFFFFFFu - kTakeOverLimitMs / 2}) {
        SCOPED_TRACE(start);
        jumpingNow = start;
        const HandoverResult result =
            HandOverTo(successor.c_str(), BesideThisTest(L"kuvaro.exe").c_str(), &running, kJumpingClock);
        EXPECT_EQ(result.error, kSuccessorSilent);
        EXPECT_TRUE(result.successorFailed);
        // The limit is waited out, and not one read of the clock past it.
        const std::uint32_t elapsed = jumpingNow - start;
        EXPECT_EQ(elapsed, kTakeOverLimitMs + kJump);
    }
}

}  // namespace
}  // namespace kuvaro
