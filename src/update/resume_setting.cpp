#include "update/resumed_archive.h"

#ifndef KUVARO_RESUME
#error "KUVARO_RESUME must be defined (0 or 1) by the build"
#endif

namespace kuvaro {

bool ResumeBuilt() { return KUVARO_RESUME != 0; }

}  // namespace kuvaro
