// Whether a file can be a Windows program at all: a client or library that
// is empty or lacks the MZ and PE headers installs fine and then never
// starts, on every player's machine at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

namespace kuvaro::tools {

// How much of a file's start is enough to judge it: the PE signature of
// every real build lies far inside it.
constexpr std::size_t kProgramHeadBytes = 4096;

// `head` is the file's first bytes (up to kProgramHeadBytes), `size` its
// whole length. Empty when it looks like a Windows program, otherwise why
// not, as a phrase ("is empty", "does not start with \"MZ\"", ...). A PE
// signature said to lie beyond `head` but inside the file is given the
// benefit of the doubt.
std::string ProgramFileFault(const std::string& head, std::uint64_t size);

// The same for a file on disk; a file that cannot be read is a fault too.
std::string ProgramFileFault(const std::filesystem::path& file);

}  // namespace kuvaro::tools
