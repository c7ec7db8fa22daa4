// What a launcher with release keys checks beyond the digests: the signed
// statement of the resource information and of each program file, and the
// statements it keeps of what it installed, so that an older signed release
// is refused later. Runs on the update worker.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "integrity/statement.h"
#include "layout/published_layout.h"

namespace kuvaro {

// The resource information's text against its statement: signed by a
// built-in key, for the resource information, of exactly these bytes, and of
// a release neither below the one kept at `keptPath` (an equal one is the
// same publication; a kept one signed by a key not among `keys` counts as
// none) nor below `floor`. `alreadyKept` tells that the kept
// statement is this one, which need not be written again. An unreadable kept
// statement gives kKeptUnreadable, with the system's error traced.
StatementFault CheckResourceInfoStatement(const std::string& text, const std::string& statement,
                                          const std::vector<PublicKey>& keys, const std::wstring& keptPath,
                                          std::uint64_t floor, bool& alreadyKept);

// The staged pointer's text against its statement, as the resource
// information's: signed by a built-in key, for the pointer (StagedReleasePath),
// of exactly these bytes, and of a release not below the live one whose
// statement is kept at `keptResourceInfoPath`, nor below `floor`. Nothing is
// kept of it: the pointer is read again at every start.
StatementFault CheckStagedPointerStatement(const std::string& text, const std::string& statement,
                                           const std::vector<PublicKey>& keys,
                                           const std::wstring& keptResourceInfoPath, std::uint64_t floor);

// The statement of program file `name`, before its archive is fetched:
// signed by a built-in key, for this file, and of a release not older than
// the one kept at `keptPath` (unless a key not among `keys` signed that),
// nor below `floor` (the build's lowest release, which matters where nothing
// is kept). On kNone `checked` holds its fields. A kept
// statement that exists but cannot be read or parsed gives kKeptUnreadable,
// with the system's error traced; only a missing one means none kept.
StatementFault CheckProgramStatement(const std::string& statement, const char* name, const std::wstring& keptPath,
                                     const std::vector<PublicKey>& keys, std::uint64_t floor, Statement& checked);

// False only when no statement is kept at `keptPath` (not found); a kept
// statement that cannot be read counts as kept, and the check of the next
// update refuses it.
bool StatementKept(const std::wstring& keptPath);

// Writes `statement` to `keptPath` through a new file in `stagingFolder`
// renamed into place, so a broken write never leaves half a statement.
// Returns 0, or the system's error of the step that failed.
std::uint32_t KeepStatement(const std::string& statement, const std::wstring& keptPath, const wchar_t* stagingFolder,
                            const std::atomic<bool>* running);

}  // namespace kuvaro
