// The launcher's own file in a publication: given, it is checked before
// anything is written; not given, it is kept, carried into a new release
// or, when asked, withdrawn.
#pragma once

#include <filesystem>
#include <ostream>
#include <string>

#include "publish/statement_files.h"

namespace kuvaro::publish {

// The launcher's files in `folder`, digest text first: a launcher that still
// finds the digest text then finds the archive too. A new release folder
// (`folder` empty) simply gets none.
Failure WithdrawLauncher(const std::filesystem::path& folder, bool dryRun, std::ostream& out);

// A launcher already in the web root that a publication without --launcher
// offers again: found and judged before anything is written, so that a
// refusal leaves the live site as it was.
struct KeptLauncher {
    std::filesystem::path from;  // the folder it lies in; empty when there is none to keep
    std::string digest;          // its digest text
    ContentDigests vouched;      // under a key: what its statement vouched for
    bool carried = true;         // false for a pair that does not belong together (unsigned only)
};

// Looks at the launcher in `from`. It passes the same launcher check as
// --launcher; under a key, its statement must vouch for its bytes
// (VouchedContent). A refusal names the file and says what to do.
Failure FindKeptLauncher(const std::filesystem::path& from, const Signing& signing, KeptLauncher& kept,
                         std::ostream& err);

// A launcher published in a fixed folder before, and not given this time,
// stays offered: an operator who publishes a client fix does not mean to
// take the launcher back. Under a key its statement is signed again with
// this release, so that it verifies beside the other files, also after a
// rotation to a new key.
Failure KeepFixedLauncher(const KeptLauncher& kept, const Signing& signing, std::ostream& out);

// The same for a new release folder: the launcher of the release that
// players are sent to now goes into it too, copied byte for byte, so the
// offer does not end by accident when the next release leaves it out.
Failure CarryLauncher(const KeptLauncher& kept, const std::filesystem::path& folder, const Signing& signing,
                      std::ostream& out);

// Refuses a launcher program that is no Windows program, or one whose
// version resource does not name the launcher, before anything is written:
// every launcher that updates itself would fetch it on every start.
Failure CheckLauncherFile(const std::string& file);

}  // namespace kuvaro::publish
