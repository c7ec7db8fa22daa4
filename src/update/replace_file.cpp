#include "update/replace_file.h"

#include <windows.h>

#include "platform/last_error.h"
#include "update/wait_while_running.h"

namespace kuvaro {

bool IsTargetInUse(std::uint32_t error) {
    return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION || error == ERROR_ACCESS_DENIED ||
           error == ERROR_USER_MAPPED_FILE;
}

bool IsDiskFull(std::uint32_t error) { return error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL; }

std::uint32_t MoveIntoPlace(const wchar_t* source, const wchar_t* target, const std::atomic<bool>* running,
                            const WaitClock& clock) {
    const Deadline deadline(kReplaceRetryLimitMs, clock);
    for (;;) {
        if (::MoveFileExW(source, target, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return 0;
        const std::uint32_t error = LastErrorOr(ERROR_GEN_FAILURE);
        // Access denied where there is nothing to replace is the folder
        // refusing the file: no wait makes that go away.
        if (!IsTargetInUse(error) || ::GetFileAttributesW(target) == INVALID_FILE_ATTRIBUTES) return error;
        if (deadline.Passed()) return error;
        WaitWhileRunningOn(clock, kReplaceRetryIntervalMs, running);
        if (!running->load()) return error;
    }
}

std::uint32_t MoveIntoPlace(const wchar_t* source, const wchar_t* target, const std::atomic<bool>* running) {
    return MoveIntoPlace(source, target, running, SystemWaitClock());
}

}  // namespace kuvaro
