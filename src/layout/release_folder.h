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

}  // namespace kuvaro
