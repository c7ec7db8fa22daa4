// The patches a web root publishes beside the program files of the folder
// the resource information names: each applied to the file it names, where
// the web root still holds that file, and held to the published digest.
#pragma once

#include <filesystem>

#include "check/checker.h"

namespace kuvaro::check {

// Adds a problem for each patch that is damaged or yields anything but the
// published file, and a note for each whose earlier file the web root no
// longer holds (no release folder beside the named one publishes it).
// Does nothing when the report names no base address. The same for the
// folder of a staged release, where the report names one.
void CheckPublishedPatches(const std::filesystem::path& webRoot, CheckReport& report);

}  // namespace kuvaro::check
