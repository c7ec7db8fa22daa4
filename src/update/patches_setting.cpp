/*
 * Fixes at compile time whether PatchesBuilt() reports patch support.
 */
#include "update/patch_update.h"

#ifndef KUVARO_PATCHES
#error "KUVARO_PATCHES must be defined (0 or 1) by the build"
#endif

namespace kuvaro {

bool PatchesBuilt() { return KUVARO_PATCHES != 0; }

}  // namespace kuvaro
