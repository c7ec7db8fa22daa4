// Where in a web root the tool's own files and folders lie, looked over for
// links before a run reads or changes any of them (see no_follow.h).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace kuvaro::tools {

// The links in `webRoot` where the layout's own files and folders belong,
// in a stable order: the lock file; the resource information's folder and
// its files; and for the base address `baseAddress` (none when empty) and
// the one the resource information names, every folder from the web root
// down to it, and in it the release folders, the program files' files
// (digest texts, archives, statements, patches) and temporary files, and
// everything in each release folder. The web root itself is the operator's
// and is not looked at.
std::vector<std::filesystem::path> FindLayoutLinks(const std::filesystem::path& webRoot,
                                                   const std::string& baseAddress);

// The refusal of the first of them, or an empty string when there is none.
std::string RefuseLayoutLinks(const std::filesystem::path& webRoot, const std::string& baseAddress);

}  // namespace kuvaro::tools
