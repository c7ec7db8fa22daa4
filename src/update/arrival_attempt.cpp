#include "update/arrival_attempt.h"

#include <windows.h>

#include "http/download.h"
#include "update/launcher_results.h"
#include "update/replace_file.h"

namespace kuvaro {
namespace {

constexpr AttemptEnd kTryAgain = {false, {ArrivalResult::kDone, 0}};

AttemptEnd Ends(ArrivalResult result, std::uint32_t error = 0) { return {true, {result, error}}; }

}  // namespace

AttemptEnd SortStoreAttempt(std::int32_t result, bool mayBeUnpublished, bool endsAtFullDisk) {
    if (mayBeUnpublished && result == kHttpNotFound) return Ends(ArrivalResult::kNotPublished);
    if (endsAtFullDisk)
        for (const std::uint32_t full : {static_cast<std::uint32_t>(ERROR_DISK_FULL),
                                         static_cast<std::uint32_t>(ERROR_HANDLE_DISK_FULL)})
            if (result == DownloadResult(static_cast<std::int32_t>(full))) return Ends(ArrivalResult::kDiskFull, full);
    return kTryAgain;
}

AttemptEnd SortUnpackAttempt(std::int32_t result, std::int32_t unpackError, bool mayBeUnpublished) {
    if (result != 0) {
        const auto writeError = static_cast<std::uint32_t>(unpackError);
        if (IsDiskFull(writeError)) return Ends(ArrivalResult::kDiskFull, writeError);
        if (unpackError == kPastUnpackLimit) return Ends(ArrivalResult::kPastSignedSize);
        if (writeError == ERROR_FILE_TOO_LARGE) return Ends(ArrivalResult::kWriteFailed, writeError);
    }
    return SortStoreAttempt(result, mayBeUnpublished);
}

}  // namespace kuvaro
