// `kuvaro-publish promote rN`: an earlier release published again as a new
// one, for when the newest client turns out broken. Its files (the
// launcher's among them) go into a new release folder under the next
// release number, so that launchers that refuse an older release, the
// signing ones, take it like any other.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace kuvaro::publish {

// `args` follows the word "promote". Returns an exit code of publisher.h;
// kExitInput also when the release folder is missing or its files are not
// sound (an archive that does not unpack to its digest text).
int RunPromote(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

const char* PromoteUsageText();

}  // namespace kuvaro::publish
