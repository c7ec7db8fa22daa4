// Compiled once per launcher with KUVARO_RELEASE_KEY_INITIALIZERS, which the
// build makes from the hex keys of its setting: "PublicKey{{0x.., ...}},"
// per key, or nothing; and KUVARO_RELEASE_FLOOR, a decimal number (0: none).
// A malformed setting stops the configure step, so there is no run-time
// parse that could fail into "no keys".
#include "update/release_keys.h"

#ifndef KUVARO_RELEASE_KEY_INITIALIZERS
#error "KUVARO_RELEASE_KEY_INITIALIZERS must be defined by the build"
#endif
#ifndef KUVARO_RELEASE_FLOOR
#error "KUVARO_RELEASE_FLOOR must be defined by the build"
#endif

namespace kuvaro {

const std::vector<PublicKey>& ReleaseKeys() {
    static const std::vector<PublicKey> keys{KUVARO_RELEASE_KEY_INITIALIZERS};
    return keys;
}

std::uint64_t ReleaseFloor() { return std::uint64_t{KUVARO_RELEASE_FLOOR}; }

}  // namespace kuvaro
