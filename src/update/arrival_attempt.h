// How one attempt at an archive is judged: tried again after the pause, or
// the end of the arrival with an outcome of its own. Pure over the codes.
#pragma once

#include <cstdint>

#include "update/archive_arrival.h"

namespace kuvaro {

struct AttemptEnd {
    bool ends;               // false: the attempt's result is retried (or taken, for 0)
    ArrivalOutcome outcome;  // when it ends
};

// An attempt at the stored archive: only a 404 for a file that may be left
// out ends it; every other failure is tried again. With `endsAtFullDisk` a
// write that met a full disk ends it too (kDiskFull): a download made in
// the background has no player to free the room, and tries at a later run.
AttemptEnd SortStoreAttempt(std::int32_t result, bool mayBeUnpublished, bool endsAtFullDisk = false);

// An attempt at the streamed unpack, whose error() is `unpackError`:
// fetching the archive again would fill the disk again (kDiskFull), bring
// the same oversized file (kPastSignedSize, the unpack's own
// kPastUnpackLimit), or meet the same file-system limit on the file's size
// (a write refused with ERROR_FILE_TOO_LARGE, kWriteFailed): the player is
// told instead. A 404 ends it as StoreAttempt's does.
AttemptEnd SortUnpackAttempt(std::int32_t result, std::int32_t unpackError, bool mayBeUnpublished);

}  // namespace kuvaro
