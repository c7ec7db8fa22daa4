// What the resource information of a web root sends players to now: the
// one place that reads it for publish, promote and prune.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace kuvaro::publish {

struct LiveRelease {
    bool read = false;         // the resource information is there and was read
    bool message = false;      // it is a message for the players
    std::string address;       // the base address it names; empty for a message
    std::string parent;        // the folder above its release folder; empty when it names none
    std::uint64_t release = 0; // that release folder's number; 0 when it names none

    // The release it names in the folder above the releases `parent`; 0
    // when it names none there.
    std::uint64_t ReleaseUnder(const std::string& folderAddress) const {
        return release != 0 && parent == folderAddress ? release : 0;
    }
};

LiveRelease ReadLiveRelease(const std::filesystem::path& webRoot);

// Where in the web root the live address's files lie (the release folder
// where it names one); empty for a message or an address that is not usable.
std::filesystem::path LiveFolderOnDisk(const std::filesystem::path& webRoot, const LiveRelease& live);

}  // namespace kuvaro::publish
