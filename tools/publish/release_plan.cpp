#include "publish/release_plan.h"

#include <algorithm>

#include "layout/release_folder.h"

namespace kuvaro::publish {
namespace {

// Where the launcher offered now lies, for a publication that does not
// name one.
void PlanKeptLauncher(const ReleaseFacts& facts, ReleasePlan& plan) {
    if (facts.versioned) {
        // Where the resource information names no release here (a message
        // for the players is up), the last release published offers the
        // launcher until one is published again: a message does not end
        // the offer.
        const std::uint64_t last = facts.current != 0 ? facts.current : facts.highestKept;
        plan.launcherStep = LauncherStep::kCarry;
        if (last != 0) {
            plan.launcherOrigin = LauncherOrigin::kRelease;
            plan.launcherRelease = last;
        } else {
            // No release here yet: a move takes the launcher players are
            // offered now along; a switch from a fixed folder at this
            // address takes that folder's.
            plan.launcherOrigin = facts.liveElsewhere ? LauncherOrigin::kLiveFolder : LauncherOrigin::kThisFolder;
        }
        return;
    }
    if (!facts.launcherHere && facts.liveElsewhere) {
        plan.launcherStep = LauncherStep::kCarry;
        plan.launcherOrigin = LauncherOrigin::kLiveFolder;
        return;
    }
    plan.launcherStep = LauncherStep::kKeep;
    plan.launcherOrigin = LauncherOrigin::kThisFolder;
}

// The files staged are what players fetched ahead: the same publication
// without --stage puts that folder live as it is, rather than the same
// files again under a name no player has fetched. A rotation signs anew.
bool PlanStagedSwitch(const ReleaseFacts& facts, ReleasePlan& plan) {
    if (!facts.versioned || facts.staging || facts.staged == 0 || !facts.stagedHoldsSource || facts.rotating)
        return false;
    plan.goLive = facts.staged;
    return true;
}

}  // namespace

ReleasePlan PlanRelease(const ReleaseFacts& facts) {
    ReleasePlan plan;
    if (PlanStagedSwitch(facts, plan)) return plan;
    // A rotation publishes, whatever the files: only a release signed with
    // the new key moves launchers over to it. So does a release whose
    // statements are not this key's.
    if (facts.versioned && facts.current != 0 && !facts.rotating && facts.currentHoldsSource && !facts.staging) {
        plan.unchanged = true;
        return plan;
    }
    switch (facts.launcher) {
        case LauncherWish::kGiven:
            plan.launcherStep = LauncherStep::kPublishGiven;
            break;
        case LauncherWish::kWithdrawn:
            plan.launcherStep = LauncherStep::kWithdraw;
            break;
        case LauncherWish::kUnsaid:
            PlanKeptLauncher(facts, plan);
            break;
    }
    if (!facts.versioned) return plan;
    // Above every folder present, also one a failed publication left, and
    // above every one ever taken here, also one a restore from a backup
    // took away: caches keep a folder's files for a year, so no name is
    // ever published twice.
    if (facts.everTaken >= kHighestFolderNumber) {
        plan.refusal = "the count of release folders published here has reached " +
                       ReleaseFolderName(facts.everTaken) + ", which no publication of this tool reaches; if the "
                       "count was written by hand, put back the highest folder really published";
        return plan;
    }
    plan.newFolder = std::max({facts.current, facts.highestPresent, facts.everTaken}) + 1;
    plan.stage = facts.staging;
    return plan;
}

}  // namespace kuvaro::publish
