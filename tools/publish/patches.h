// The patches published beside a program file's archive: from each
// distinct version of the file in the last few releases to the one just
// published, so that a player with one of those installed downloads the
// difference instead of the whole archive.
#pragma once

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

namespace kuvaro::publish {

// How many earlier releases get patches when --patches-from is not given:
// none, since only launchers built to apply patches ever ask for one, and
// the operator knows which launchers the players have.
constexpr unsigned kDefaultPatchesFrom = 0;
// The most --patches-from takes: each earlier release costs a suffix sort
// of the file at every publication.
constexpr unsigned kMaxPatchesFrom = 50;
// A patch is published only below this share of the full archive, in
// percent: above it, the request and the work of applying it save too
// little over the archive.
constexpr unsigned kMaxPatchShareOfArchive = 50;

// One version of a program file a player may have installed.
struct EarlierFile {
    std::string digestText;  // its MD5 as the digest text holds it
    std::string bytes;
    std::string where;       // the release folder's name, or "the previous publication"
};

// The distinct versions of `name` published before the publication that
// writes into `folder`, newest first, none equal to `currentDigest` where
// that is given. With `versioned`, `folder` is the new release folder and
// the last `count` release folders beside it below its number are read;
// otherwise `folder` is a fixed folder, and its archive, not yet replaced,
// is the one earlier version. A release whose archive does not unpack to
// its digest text is passed over.
std::vector<EarlierFile> FindEarlierFiles(const std::filesystem::path& folder, bool versioned,
                                          const std::string& name, unsigned count);

// Writes a patch from each earlier file to the program file `name` as now
// published in `folder` (its archive unpacked, checked against its digest
// text), where smaller than kMaxPatchShareOfArchive of the archive. In a
// fixed folder the patches of earlier publications no longer lead to the
// file and are removed, unless the file did not change. Returns "" or what
// went wrong writing; a line per patch goes to `out`. A dry run
// (`dryRunSource`, the source file, given) writes and removes nothing: the
// archive is not there to read back, so the patches are made in memory to
// the source file and weighed against the size its archive would have.
std::string PublishPatches(const std::vector<EarlierFile>& earlier, const std::filesystem::path& folder,
                           bool versioned, const std::string& name, std::ostream& out,
                           const std::filesystem::path& dryRunSource = {});

// Reads --patches-from's value: a whole number from 0 (no patches) up to
// kMaxPatchesFrom. False for anything else.
bool ParsePatchesFrom(const std::string& text, unsigned& count);

}  // namespace kuvaro::publish
