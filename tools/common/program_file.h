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

// The launcher's own window class, which every build of the launcher
// registers through the wide-character calls and so carries as UTF-16LE
// text: the mark that tells a launcher built without a version resource
// from the game client (which has a window class of its own) or any other
// program (see version_resource.h for the whole judgement).
constexpr char kLauncherMark[] = "WC_KUVARO_WIN_APP_UPDATE";

// Looks for kLauncherMark, in UTF-16LE or in single bytes, in a file fed
// in pieces of any size, so that a file of any length costs fixed memory.
class LauncherMarkScanner {
public:
    void Feed(const unsigned char* data, std::size_t length);
    bool found() const { return found_; }

private:
    bool found_ = false;
    std::string tail_;  // the last bytes fed, shorter than the longer form of the mark
};

// Empty when `file` carries the mark; otherwise why it is not the launcher
// (or cannot be read), as a phrase.
std::string LauncherMarkFault(const std::filesystem::path& file);

}  // namespace kuvaro::tools
