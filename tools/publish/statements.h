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

// What the statements at a set of paths hold. Only a statement whose
// signature verifies under the key it names is believed: anyone who can
// write to the web root can write a text that claims any release.
struct PublishedStatements {
    std::vector<Statement> sound;                      // parsed, and signed by the key they name
    std::vector<std::filesystem::path> unsound;        // present, but malformed or not signed by their key
};

// Reads and verifies the statements at `paths` that exist.
PublishedStatements ReadPublishedStatements(const std::vector<std::filesystem::path>& paths);

// The highest release among the sound statements signed by `key`, or by
// any key when `anyKey` (a rotation, where launchers carry the old key as
// well); 0 when there is none.
std::uint64_t HighestPublishedRelease(const PublishedStatements& published, const PublicKey& key, bool anyKey);

// The distinct keys of the sound statements, in the order first found.
std::vector<PublicKey> KeysOfPublishedStatements(const PublishedStatements& published);

// The highest release a launcher accepts in a statement: a publication
// never signs beyond it.
std::uint64_t HighestSignableRelease();

// True when any of `paths` exists: the web root already speaks to
// launchers that check signatures.
bool AnyStatementExists(const std::vector<std::filesystem::path>& paths);

// Signs a statement and checks the signature back before it is published.
// Returns an empty string and the text in `statement`, otherwise the reason.
std::string MakeStatement(const tools::ReleaseKey& key, const std::string& name, std::uint64_t size, const Sha256& sha256,
                          std::uint64_t release, std::string& statement);

}  // namespace kuvaro::publish
