// The staged pointer's side of a publication: written where a staged
// release would switch the resource information, removed where a release
// goes live, and withdrawn on the operator's word. The pointer's statement
// is written before it and removed after it, as the resource information's,
// so that no launcher acts on a pointer whose statement is not there.
#pragma once

#include <filesystem>
#include <ostream>
#include <string>

#include "publish/statement_files.h"
#include "publish/web_root_files.h"

namespace kuvaro::publish {

// Names the folder at `stagedAddress` in the staged pointer, replacing
// whatever it named.
Failure PublishStagedPointer(const std::filesystem::path& webRoot, const std::string& stagedAddress,
                             const Signing& signing, std::ostream& out);

// Removes the pointer, then its statement; says so only where there was
// one. `why` ends the line printed: "the release went live", ...
Failure RemoveStagedPointer(const std::filesystem::path& webRoot, bool dryRun, const std::string& why,
                            std::ostream& out);

// --unstage under the web root's lock: the pointer and its statement, and
// the staged folder where it lies above the release players are sent to
// (a folder at or below it is a release of its own and stays).
Failure WithdrawStagedRelease(const std::filesystem::path& webRoot, bool dryRun, std::ostream& out);

}  // namespace kuvaro::publish
