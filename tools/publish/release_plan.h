// What a publication of program files does, decided before anything is
// written from what was read of the web root and the command line: pure,
// so the rules (the unchanged release, the folder's number, which launcher
// goes with it) are tested without a disk. The publisher reads the facts,
// asks for the plan, and applies it.
#pragma once

#include <cstdint>
#include <string>

namespace kuvaro::publish {

// No publication of this tool counts this far (a release an hour for a
// hundred thousand years); a count above it was written by someone else.
constexpr std::uint64_t kHighestFolderNumber = 999999999;

// What the operator said of the launcher.
enum class LauncherWish { kGiven, kWithdrawn, kUnsaid };

struct ReleaseFacts {
    bool versioned = false;
    std::uint64_t current = 0;         // the release the resource information names here (versioned)
    std::uint64_t highestPresent = 0;  // the highest release folder here, a leftover included
    std::uint64_t highestKept = 0;     // the same once the leftovers are removed
    std::uint64_t everTaken = 0;       // the highest folder number ever taken here (the counts)
    bool currentHoldsSource = false;   // the current release holds these files, signed as this run signs
    bool rotating = false;             // --rotate-key: always a new release
    LauncherWish launcher = LauncherWish::kUnsaid;
    bool launcherHere = false;         // a fixed folder: it offers a launcher of its own
    bool liveElsewhere = false;        // the resource information sends players to another folder of the web root
    bool staging = false;              // --stage: the release is published ahead of its switch
    std::uint64_t staged = 0;          // the release the staged pointer names here (versioned); 0 for none
    bool stagedHoldsSource = false;    // the staged release holds these files, signed as this run signs
};

// What happens to the launcher's files.
enum class LauncherStep {
    kPublishGiven,  // --launcher FILE
    kWithdraw,      // --no-launcher
    kKeep,          // kept where it is, in this fixed folder
    kCarry,         // copied in from where it lies now
};

// Where a kept or carried launcher lies now.
enum class LauncherOrigin {
    kNone,            // with kPublishGiven and kWithdraw
    kRelease,         // release folder `launcherRelease` beside the new one
    kThisFolder,      // this address's own folder (a fixed folder, or the fixed files a switch to releases leaves)
    kLiveFolder,      // the folder the resource information sends players to (a move)
};

struct ReleasePlan {
    std::string refusal;           // not empty: nothing is done, for this reason
    bool unchanged = false;        // the current release already holds it all: nothing is written
    std::uint64_t newFolder = 0;   // the release folder made; 0 for a fixed folder
    LauncherStep launcherStep = LauncherStep::kKeep;
    LauncherOrigin launcherOrigin = LauncherOrigin::kNone;
    std::uint64_t launcherRelease = 0;  // with kRelease
    bool stage = false;            // the switch names the new folder in the staged pointer, not the resource information
    std::uint64_t goLive = 0;      // the staged release that goes live as it is: no folder is made
};

ReleasePlan PlanRelease(const ReleaseFacts& facts);

}  // namespace kuvaro::publish
