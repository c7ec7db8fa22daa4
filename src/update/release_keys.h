// The public keys built into this launcher (the KUVARO_RELEASE_KEYS build
// setting). With none, the launcher trusts the web server as it always did;
// with one or two, it installs and shows only what one of them signed.
#pragma once

#include <cstdint>
#include <vector>

#include "integrity/statement.h"

namespace kuvaro {

// Defined once per launcher program, by an object library made from the
// build setting (kuvaro_release_keys_object in CMake).
const std::vector<PublicKey>& ReleaseKeys();

// The lowest release this launcher accepts for a file of which it keeps no
// statement (the KUVARO_MIN_RELEASE build setting), so that a first install
// cannot be handed a release older than its setup program; 0 for none.
std::uint64_t ReleaseFloor();

}  // namespace kuvaro
