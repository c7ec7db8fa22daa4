#include "update/replace_file.h"

#include <windows.h>

#include "platform/last_error.h"
#include "platform/unique_handle.h"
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

std::uint32_t WriteWholeFile(const wchar_t* path, const std::string& bytes) {
    UniqueFile file(::CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    if (!file) return LastErrorOr(ERROR_CANNOT_MAKE);
    DWORD written = 0;
    if (!::WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr))
        return LastErrorOr(ERROR_WRITE_FAULT);
    if (written != bytes.size()) return ERROR_DISK_FULL;
    if (!::FlushFileBuffers(file.get())) return LastErrorOr(ERROR_WRITE_FAULT);
    return 0;
}

}  // namespace kuvaro
