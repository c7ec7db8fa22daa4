// The signed statements that kuvaro-publish writes beside what it
// publishes, and what it reads back from a web root before it publishes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "integrity/statement.h"
#include "common/release_key.h"

namespace kuvaro::publish {

// The highest release among the statements at `paths` that exist and
// parse; 0 when there is none.
std::uint64_t HighestPublishedRelease(const std::vector<std::filesystem::path>& paths);

// The distinct keys of the statements at `paths` that exist and parse, in
// the order first found.
std::vector<PublicKey> KeysOfPublishedStatements(const std::vector<std::filesystem::path>& paths);

// True when any of `paths` exists: the web root already speaks to
// launchers that check signatures.
bool AnyStatementExists(const std::vector<std::filesystem::path>& paths);

// Signs a statement and checks the signature back before it is published.
// Returns an empty string and the text in `statement`, otherwise the reason.
std::string MakeStatement(const tools::ReleaseKey& key, const std::string& name, std::uint64_t size, const Sha256& sha256,
                          std::uint64_t release, std::string& statement);

}  // namespace kuvaro::publish
