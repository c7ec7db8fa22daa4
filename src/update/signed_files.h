// What a launcher with release keys checks beyond the digests: the signed
// statement of the resource information and of each program file, and the
// statements it keeps of what it installed, so that an older signed release
// is refused later. Runs on the update worker.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "integrity/statement.h"
#include "layout/published_layout.h"

namespace kuvaro {

// The resource information's text against its statement: signed by a
// built-in key, for the resource information, and of exactly these bytes.
StatementFault CheckResourceInfoStatement(const std::string& text, const std::string& statement,
                                          const std::vector<PublicKey>& keys);

// The statement of program file `name`, before its archive is fetched:
// signed by a built-in key, for this file, and of a release not older than
// the one kept at `keptPath`. On kNone `checked` holds its fields.
StatementFault CheckProgramStatement(const std::string& statement, const char* name, const std::string& keptPath,
                                     const std::vector<PublicKey>& keys, Statement& checked);

// Writes `statement` to `keptPath` through a new file in `stagingFolder`
// renamed into place, so a broken write never leaves half a statement.
bool KeepStatement(const std::string& statement, const std::string& keptPath, const char* stagingFolder);

}  // namespace kuvaro
