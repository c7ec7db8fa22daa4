// `kuvaro-publish check --key FILE`: statements judged as a launcher built
// with those keys judges them. The file holds public keys in the form of the
// launcher's KUVARO_RELEASE_KEYS setting, never the private key, so that a
// monitoring host needs nothing secret.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "check/statement_verifier.h"
#include "integrity/statement.h"

namespace kuvaro::check {

// One or two keys of 128 hex digits (either letter case), separated by ";",
// "," or white space, as kuvaro-publish keygen prints them and the launcher's
// build setting takes them. Returns an empty string on success, otherwise
// why the text is not such a list.
std::string ParsePublicKeys(const std::string& text, std::vector<PublicKey>& keys);

// Checks statements by `keys` with the publishing tool's signature code;
// needs a build of the tool that can sign.
// `lastSigned` is the last release signed with the key (its record), 0 when
// not known: a statement below it is refused as an older publication.
std::unique_ptr<StatementVerifier> MakeKeyVerifier(std::vector<PublicKey> keys, std::uint64_t lastSigned = 0);

}  // namespace kuvaro::check
