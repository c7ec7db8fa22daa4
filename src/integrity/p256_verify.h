// ECDSA P-256 signature checks through Windows CNG (bcrypt.dll). Runs on the
// update worker; holds no state between calls.
#pragma once

#include <string>

#include "integrity/statement.h"

namespace kuvaro {

// True when `signature` (r||s) is a valid ECDSA signature by `key` (X||Y) of
// the SHA-256 of `message`. False for a bad signature, a key that is not a
// point of the curve, or any CNG failure. Fits CheckStatement's
// SignatureCheck seam.
bool VerifyP256Signature(const PublicKey& key, const std::string& message, const Signature& signature);

}  // namespace kuvaro
