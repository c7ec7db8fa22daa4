#include "update/replace_file.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/unique_handle.h"
#include "support/temp_dir.h"

namespace kuvaro {
namespace {

// Opens the file as a scanner does right after it changed: reading, and
// letting others read, nothing else.
UniqueFile HoldAsAScannerDoes(const std::wstring& path) {
    return UniqueFile(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
}

class MoveIntoPlaceTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::WriteBytes(dir.File("new"), "new client");
        test::WriteBytes(dir.File("kuvaro.exe"), "old client");
    }
    test::TempDir dir;
    const std::wstring source = dir.WideFile("new");
    const std::wstring target = dir.WideFile("kuvaro.exe");
    std::atomic<bool> running{true};
};

TEST_F(MoveIntoPlaceTest, ATargetHeldForAMomentIsReplacedOnceLetGo) {
    UniqueFile holder = HoldAsAScannerDoes(target);
    ASSERT_TRUE(holder);
    // Let go after a few tries: the move must still be trying then.
    std::thread release([&] {
        ::Sleep(kReplaceRetryIntervalMs * 3);
        holder.reset();
    });
    const std::uint32_t result = MoveIntoPlace(source.c_str(), target.c_str(), &running);
    release.join();
    EXPECT_EQ(result, 0u);
    EXPECT_EQ(test::ReadBytes(dir.File("kuvaro.exe")), "new client");
    EXPECT_EQ(::GetFileAttributesW(source.c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST_F(MoveIntoPlaceTest, AClosedWindowEndsTheWaitWithTheInUseErrorAndBothFilesKept) {
    UniqueFile holder = HoldAsAScannerDoes(target);
    ASSERT_TRUE(holder);
    std::thread close([&] {
        ::Sleep(kReplaceRetryIntervalMs * 2);
        running = false;
    });
    const std::uint32_t result = MoveIntoPlace(source.c_str(), target.c_str(), &running);
    close.join();
    EXPECT_TRUE(IsTargetInUse(result)) << result;
    EXPECT_EQ(test::ReadBytes(dir.File("kuvaro.exe")), "old client");
    EXPECT_EQ(test::ReadBytes(dir.File("new")), "new client");
}

TEST_F(MoveIntoPlaceTest, AFailureThatNoWaitMendsReturnsAtOnce) {
    // A folder that is not there: nothing holds the target, and the
    // system's error comes back as it is.
    const std::uint32_t result = MoveIntoPlace(source.c_str(), dir.WideFile("missing\\kuvaro.exe").c_str(), &running);
    EXPECT_EQ(result, static_cast<std::uint32_t>(ERROR_PATH_NOT_FOUND));
    EXPECT_FALSE(IsTargetInUse(result));
    EXPECT_EQ(test::ReadBytes(dir.File("new")), "new client");
}

// A tick count that moves on only when the move pauses, a millisecond a
// sleep: ten seconds of retries pass without waiting for them.
std::uint32_t fakeNow = 0;
const WaitClock kFakeClock = {[] { return fakeNow; }, [] { ++fakeNow; }};

TEST_F(MoveIntoPlaceTest, ATargetHeldThroughTheWholeLimitEndsTheRetriesWithTheInUseError) {
    UniqueFile holder = HoldAsAScannerDoes(target);
    ASSERT_TRUE(holder);
    for (const std::uint32_t start : {0u, 0xFFFFFFFFu - kReplaceRetryLimitMs / 2}) {
        SCOPED_TRACE(start);
        fakeNow = start;
        const std::uint32_t result = MoveIntoPlace(source.c_str(), target.c_str(), &running, kFakeClock);
        EXPECT_TRUE(IsTargetInUse(result)) << result;
        // Retries go on to the limit, and not a pause past it.
        const std::uint32_t elapsed = fakeNow - start;
        EXPECT_GE(elapsed, kReplaceRetryLimitMs);
        EXPECT_LT(elapsed, kReplaceRetryLimitMs + kReplaceRetryIntervalMs);
        EXPECT_EQ(test::ReadBytes(dir.File("kuvaro.exe")), "old client");
        EXPECT_EQ(test::ReadBytes(dir.File("new")), "new client");
    }
}

}  // namespace
}  // namespace kuvaro
