// `kuvaro-publish check --key FILE`: statements judged as a launcher built
// with those keys judges them. The file holds public keys in the form of the
// launcher's KUVARO_RELEASE_KEYS setting, never the private key, so that a
// monitoring host needs nothing secret.
#pragma once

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
std::unique_ptr<StatementVerifier> MakeKeyVerifier(std::vector<PublicKey> keys);

}  // namespace kuvaro::check
