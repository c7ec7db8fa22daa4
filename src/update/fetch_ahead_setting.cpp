#include "update/fetch_ahead.h"

#ifndef KUVARO_PREDOWNLOAD
#error "KUVARO_PREDOWNLOAD must be defined (0 or 1) by the build"
#endif
#ifndef KUVARO_PREDOWNLOAD_RATE
#error "KUVARO_PREDOWNLOAD_RATE (bytes a second) must be defined by the build"
#endif

namespace kuvaro {

bool PredownloadBuilt() { return KUVARO_PREDOWNLOAD != 0; }

std::uint64_t PredownloadRate() { return KUVARO_PREDOWNLOAD_RATE; }

}  // namespace kuvaro
