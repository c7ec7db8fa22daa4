// Stand-in Windows programs for the tests: the least of the headers a real
// build has, a resource section holding one version resource, and any bytes
// after it.
#pragma once

#include <map>
#include <string>

namespace kuvaro::test {

// A PE32 program of one section, ".rsrc", whose version resource holds
// `texts` (key to value, e.g. "OriginalFilename") in one string table and
// the file version 1.0.0.0; `tail` follows the section.
std::string ProgramWithVersion(const std::map<std::string, std::string>& texts, const std::string& tail);

// The same naming the launcher as its own build does: a stand-in launcher
// the publishing tool accepts.
std::string LauncherProgram(const std::string& tail);

// The same headers with no resource directory.
std::string ProgramWithoutResources(const std::string& tail);

// The version resource's bytes alone, as they lie in the section.
std::string VersionResourceBytes(const std::map<std::string, std::string>& texts);

}  // namespace kuvaro::test
