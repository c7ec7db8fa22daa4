/*
 * Turns the build's 0 or 1 into the answer UpdateLauncher checks first.
 */
#include "update/self_update.h"

#ifndef KUVARO_SELF_UPDATE
#error "KUVARO_SELF_UPDATE must be defined (0 or 1) by the build"
#endif

namespace kuvaro {

bool SelfUpdateBuilt() { return KUVARO_SELF_UPDATE != 0; }

}  // namespace kuvaro
