#include "update/archive_arrival.h"

#include "update/patch_update.h"
#include "update/resumed_archive.h"

namespace kuvaro {

const ArrivalWay& BuiltArrival() { return ArrivalOf(ResumeBuilt(), PatchesBuilt()); }

}  // namespace kuvaro
