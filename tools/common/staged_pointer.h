// What the staged pointer of a web root names: the one place that reads it
// for publish, promote, prune and the search for leftovers.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace kuvaro::tools {

struct StagedPointer {
    bool present = false;       // the pointer file is there (whatever it says)
    std::string text;           // its bytes
    std::string address;        // the staged folder's address; empty when it names none
    std::string parent;         // the folder above it; empty when it names none
    std::uint64_t release = 0;  // its number; 0 when the text names no release folder
    std::filesystem::path folder;  // where that folder lies in the web root; empty when it names none

    // The release staged in the folder above the releases `folderAddress`;
    // 0 when none is staged there.
    std::uint64_t ReleaseUnder(const std::string& folderAddress) const {
        return release != 0 && parent == folderAddress ? release : 0;
    }
};

std::filesystem::path StagedPointerPath(const std::filesystem::path& webRoot);
std::filesystem::path StagedPointerStatementPath(const std::filesystem::path& webRoot);

StagedPointer ReadStagedPointer(const std::filesystem::path& webRoot);

}  // namespace kuvaro::tools
