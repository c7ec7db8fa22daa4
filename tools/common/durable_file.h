// Forcing what the tool wrote onto the disk. A web root's files are renamed
// into place; without these a crash or power cut soon after can leave the
// new name on a file whose bytes never reached the disk (an empty digest
// text, a cut archive), or bring the old file back after the next ones were
// published beside it.
#pragma once

#include <filesystem>
#include <string>

namespace kuvaro::tools {

// The calls a commit makes; a test hands in ones that fail.
struct DurabilityCalls {
    // The bytes of a closed file. Returns an empty string, or the reason.
    std::string (*syncFile)(const std::filesystem::path& file);
    // A folder's entries, so that a rename into it lasts. Returns an empty
    // string, or the reason.
    std::string (*syncFolder)(const std::filesystem::path& folder);
};

// The system's own calls.
const DurabilityCalls& SystemDurability();

}  // namespace kuvaro::tools
