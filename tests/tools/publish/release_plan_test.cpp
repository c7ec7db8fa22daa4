// The rules of a release publication, without a disk: when nothing is
// published, which folder a new release takes, and which launcher goes with
// it.
#include "publish/release_plan.h"

#include <gtest/gtest.h>

namespace kuvaro::publish {
namespace {

ReleaseFacts Versioned(std::uint64_t current, std::uint64_t present, std::uint64_t taken) {
    ReleaseFacts facts;
    facts.versioned = true;
    facts.current = current;
    facts.highestPresent = present;
    facts.highestKept = present;
    facts.everTaken = taken;
    return facts;
}

TEST(ReleasePlan, TheNewFolderGoesAboveEveryNameEverTaken) {
    const struct {
        const char* label;
        ReleaseFacts facts;
        std::uint64_t folder;
    } rows[] = {
        {"the first release", Versioned(0, 0, 0), 1},
        {"the next one", Versioned(3, 3, 3), 4},
        {"above a leftover folder", Versioned(3, 5, 3), 6},
        {"above a name a restore took away", Versioned(1, 1, 7), 8},
        {"above the current one, whatever the counts say", Versioned(9, 2, 4), 10},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        const ReleasePlan plan = PlanRelease(row.facts);
        EXPECT_EQ(plan.refusal, "");
        EXPECT_FALSE(plan.unchanged);
        EXPECT_EQ(plan.newFolder, row.folder);
    }
    ReleaseFacts fixed;
    EXPECT_EQ(PlanRelease(fixed).newFolder, 0u);
    const ReleasePlan exhausted = PlanRelease(Versioned(1, 1, kHighestFolderNumber));
    EXPECT_NE(exhausted.refusal.find("has reached r999999999"), std::string::npos) << exhausted.refusal;
}

TEST(ReleasePlan, AnUnchangedCurrentReleaseIsNotPublishedAgainUnlessARotationAsks) {
    ReleaseFacts facts = Versioned(4, 4, 4);
    facts.currentHoldsSource = true;
    EXPECT_TRUE(PlanRelease(facts).unchanged);
    facts.rotating = true;
    EXPECT_EQ(PlanRelease(facts).newFolder, 5u);
    facts.rotating = false;
    facts.current = 0;  // a message is up: the release goes out again
    EXPECT_EQ(PlanRelease(facts).newFolder, 5u);
    facts.versioned = false;  // a fixed folder is always written, unchanged files left alone
    facts.current = 4;
    EXPECT_FALSE(PlanRelease(facts).unchanged);
}

TEST(ReleasePlan, TheLauncherOfferedNowGoesOnUnlessTheOperatorSaysOtherwise) {
    const auto with = [](ReleaseFacts facts, LauncherWish wish, bool here, bool elsewhere) {
        facts.launcher = wish;
        facts.launcherHere = here;
        facts.liveElsewhere = elsewhere;
        return facts;
    };
    ReleaseFacts afterMessage = Versioned(0, 6, 6);
    afterMessage.highestKept = 5;  // r6 was a leftover, removed
    const ReleaseFacts fixed;
    const struct {
        const char* label;
        ReleaseFacts facts;
        LauncherStep step;
        LauncherOrigin origin;
        std::uint64_t release;
    } rows[] = {
        {"given", with(Versioned(2, 2, 2), LauncherWish::kGiven, false, false), LauncherStep::kPublishGiven,
         LauncherOrigin::kNone, 0},
        {"withdrawn", with(fixed, LauncherWish::kWithdrawn, true, false), LauncherStep::kWithdraw,
         LauncherOrigin::kNone, 0},
        {"carried from the current release", with(Versioned(2, 3, 3), LauncherWish::kUnsaid, false, false),
         LauncherStep::kCarry, LauncherOrigin::kRelease, 2},
        {"carried from the last release kept while a message is up",
         with(afterMessage, LauncherWish::kUnsaid, false, false), LauncherStep::kCarry, LauncherOrigin::kRelease, 5},
        {"the first release folder at a fixed folder's address",
         with(Versioned(0, 0, 0), LauncherWish::kUnsaid, false, false), LauncherStep::kCarry,
         LauncherOrigin::kThisFolder, 0},
        {"the first release folder after a move", with(Versioned(0, 0, 0), LauncherWish::kUnsaid, false, true),
         LauncherStep::kCarry, LauncherOrigin::kLiveFolder, 0},
        {"a fixed folder keeps its own", with(fixed, LauncherWish::kUnsaid, true, true), LauncherStep::kKeep,
         LauncherOrigin::kThisFolder, 0},
        {"a fixed folder without one, after a move", with(fixed, LauncherWish::kUnsaid, false, true),
         LauncherStep::kCarry, LauncherOrigin::kLiveFolder, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        const ReleasePlan plan = PlanRelease(row.facts);
        EXPECT_EQ(plan.launcherStep, row.step);
        EXPECT_EQ(plan.launcherOrigin, row.origin);
        EXPECT_EQ(plan.launcherRelease, row.release);
    }
}

}  // namespace
}  // namespace kuvaro::publish

namespace kuvaro::publish {
namespace {

ReleaseFacts Staged(std::uint64_t current, std::uint64_t staged, bool stagedHolds) {
    ReleaseFacts facts = Versioned(current, staged, staged);
    facts.staged = staged;
    facts.stagedHoldsSource = stagedHolds;
    return facts;
}

TEST(ReleasePlan, AStagedReleaseTakesAFolderOfItsOwnAndGoesLiveAsItIs) {
    const auto staging = [](ReleaseFacts facts) {
        facts.staging = true;
        return facts;
    };
    const auto holdingCurrent = [](ReleaseFacts facts) {
        facts.currentHoldsSource = true;
        return facts;
    };
    const auto rotating = [](ReleaseFacts facts) {
        facts.rotating = true;
        return facts;
    };
    const struct {
        const char* label;
        ReleaseFacts facts;
        bool stage;
        std::uint64_t folder;
        std::uint64_t goLive;
    } rows[] = {
        {"staged ahead of the live one", staging(Versioned(3, 3, 3)), true, 4, 0},
        {"the live files staged again are no unchanged release", staging(holdingCurrent(Versioned(3, 3, 3))), true,
         4, 0},
        {"a second stage goes above the first", staging(Staged(3, 4, false)), true, 5, 0},
        {"the same files staged again still take a new folder", staging(Staged(3, 4, true)), true, 5, 0},
        {"the same files without --stage put the staged folder live", Staged(3, 4, true), false, 0, 4},
        {"other files without --stage go above the staged folder", Staged(3, 4, false), false, 5, 0},
        {"a rotation signs the staged files anew", rotating(Staged(3, 4, true)), false, 5, 0},
        {"staged while a message is up", Staged(0, 4, true), false, 0, 4},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        const ReleasePlan plan = PlanRelease(row.facts);
        EXPECT_EQ(plan.refusal, "");
        EXPECT_FALSE(plan.unchanged);
        EXPECT_EQ(plan.stage, row.stage);
        EXPECT_EQ(plan.newFolder, row.folder);
        EXPECT_EQ(plan.goLive, row.goLive);
    }
    // The current files published again with something staged: nothing to do,
    // and the staged release stays where it is.
    const ReleasePlan unchanged = PlanRelease(holdingCurrent(Staged(3, 4, false)));
    EXPECT_TRUE(unchanged.unchanged);
    EXPECT_EQ(unchanged.goLive, 0u);
}

}  // namespace
}  // namespace kuvaro::publish
