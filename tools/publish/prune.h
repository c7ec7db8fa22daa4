// `kuvaro-publish prune`: removing old release folders of versioned
// publishing, never the one the resource information names.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace kuvaro::publish {

struct PruneArguments {
    bool help = false;
    std::string webRoot;  // --webroot
    std::uint64_t keep = 0;  // --keep: releases kept, the current one among them
    bool removeFixed = false;  // --remove-fixed: also the files of a fixed layout beside the release folders
    unsigned waitSeconds = 60;  // --wait: for a publication under way
    bool dryRun = false;        // --dry-run: say what would be removed
};

struct ParsedPruneArguments {
    PruneArguments arguments;
    std::string error;  // empty when usable
};

// `args` follows the word "prune".
ParsedPruneArguments ParsePruneArguments(const std::vector<std::string>& args);

const char* PruneUsageText();

// What to do with the release folders beside the current one: pure, so the
// rule can be tested without a disk.
struct PrunePlan {
    std::vector<std::uint64_t> remove;  // highest first
    std::vector<std::uint64_t> keep;    // highest first, the current one included
    std::vector<std::uint64_t> newer;   // above the current: left by a publication that did not complete
};

// `releases` are the release numbers found (any order), `current` the one
// the resource information names. The `keep` highest releases up to the
// current one stay, the current one always.
PrunePlan PlanPrune(std::vector<std::uint64_t> releases, std::uint64_t current, std::uint64_t keep);

// Returns an exit code of publisher.h: kExitOk, kExitUsage, kExitInput (no
// web root, or no resource information naming a release folder),
// kExitOutput (a folder could not be removed), kExitBusy (a publication
// holds the web root beyond the wait).
int RunPrune(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace kuvaro::publish
