// The lock that keeps two runs of the tool off one web root or key: who
// holds it is named, a bounded wait ends in either the lock or a refusal, and
// nothing of it outlives its holder.
#include "common/run_lock.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "support/temp_dir.h"

namespace kuvaro::tools {
namespace {

namespace fs = std::filesystem;

std::unique_ptr<RunLock> heldByOther;
int pauses = 0;

// The other run finishes during the first pause.
void OtherRunEnds(int) {
    ++pauses;
    heldByOther.reset();
}
void OtherRunGoesOn(int) { ++pauses; }

TEST(RunLock, ASecondRunIsToldWhoHoldsItOrGetsItOnceFreed) {
    test::TempDir dir;
    const fs::path file = dir.path() / kWebRootLockName;
    heldByOther = std::make_unique<RunLock>();
    ASSERT_EQ(heldByOther->Acquire(file, "pid 1 on builder: kuvaro-publish publishing", LockWait{}), "");
    EXPECT_TRUE(LockTaken(file));

    const struct {
        const char* label;
        int budgetMs;
        void (*pause)(int);
        bool acquired;
        int pauses;
    } rows[] = {
        {"no wait", 0, OtherRunGoesOn, false, 0},
        {"a wait the other run outlasts", 3 * kLockRetryMs, OtherRunGoesOn, false, 3},
        {"a wait within which it ends", 10 * kLockRetryMs, OtherRunEnds, true, 1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        pauses = 0;
        RunLock second;
        const std::string problem = second.Acquire(file, "pid 2 on builder: prune", LockWait{row.budgetMs, row.pause});
        EXPECT_EQ(pauses, row.pauses);
        EXPECT_EQ(second.held() && problem.empty(), row.acquired) << problem;
        if (!row.acquired) {
            EXPECT_TRUE(second.busy());
            EXPECT_NE(problem.find("pid 1 on builder: kuvaro-publish publishing"), std::string::npos) << problem;
            EXPECT_EQ(ReadLockHolder(file), "pid 1 on builder: kuvaro-publish publishing");
        } else {
            EXPECT_EQ(ReadLockHolder(file), "pid 2 on builder: prune");
        }
    }
    // The last holder let go as it ended, and took its file with it.
    EXPECT_FALSE(LockTaken(file));
    EXPECT_FALSE(fs::exists(file));
}

TEST(RunLock, AFileLeftByARunThatDiedHoldsNoOneBack) {
    test::TempDir dir;
    const fs::path file = dir.path() / "release.key.lock";
    test::WriteBytes(file.string(), "pid 99 on builder: kuvaro-publish signing into www\n");
    EXPECT_FALSE(LockTaken(file));
    {
        RunLock lock;
        ASSERT_EQ(lock.Acquire(file, DescribeThisRun("kuvaro-publish signing into www2"), LockWait{}), "");
        const std::string holder = ReadLockHolder(file);
        EXPECT_EQ(holder.rfind("pid ", 0), 0u) << holder;
        EXPECT_NE(holder.find("UTC: kuvaro-publish signing into www2"), std::string::npos) << holder;
    }
    EXPECT_FALSE(fs::exists(file));
    RunLock missingFolder;
    EXPECT_NE(missingFolder.Acquire(dir.path() / "absent" / "x.lock", "me", LockWait{}), "");
    EXPECT_FALSE(missingFolder.busy());  // no other run: the file cannot be made
}

}  // namespace
}  // namespace kuvaro::tools
