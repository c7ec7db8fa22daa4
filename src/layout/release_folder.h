// The folders of versioned publishing: each release lives below the base
// path in a folder of its own, "r" followed by its number, whose files are
// never rewritten once the resource information has named it.
#pragma once

#include <cstdint>
#include <string>

namespace kuvaro {

constexpr char kReleaseFolderPrefix[] = "r";

// "r7" for 7.
std::string ReleaseFolderName(std::uint64_t release);

// True for "r" followed by a decimal number from 1 up, without leading
// zeros (so that one number has one folder); `release` gets the number.
bool ParseReleaseFolderName(const std::string& name, std::uint64_t& release);

// The release a base address names when its last folder is a release folder:
// "http://h/client/r3/" names release 3, whose folder lies in
// "http://h/client/" (`parent`). False for an address whose path does not
// end in a release folder and "/", the host not counting as a folder.
bool SplitReleaseAddress(const std::string& baseAddress, std::string& parent, std::uint64_t& release);

// The same for the resource information's text: the release that a
// "BASEURL=" text names. False for a message, or an address whose last
// folder is no release folder.
bool ReleaseNamedByResourceInfo(const std::string& text, std::string& parent, std::uint64_t& release);

}  // namespace kuvaro
