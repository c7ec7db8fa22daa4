// One run at a time over a web root, or over a key's release record: two
// publications that read the same state before either writes would sign
// the same release for different files, or prune a folder the other has
// just named. The lock is a file that the system frees when its holder
// ends, however it ends, so a crashed run never leaves a lock that stays
// taken; the file holds a line that says who holds it.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "common/lock_wait.h"

#ifdef _WIN32
#include "platform/unique_handle.h"
#else
#include "common/unique_fd.h"
#endif

namespace kuvaro::tools {

class RunLock {
public:
    RunLock() = default;
    ~RunLock();  // frees the lock and removes its file
    RunLock(RunLock&&) = delete;
    RunLock& operator=(RunLock&&) = delete;

    // Takes the lock at `file` (its folder must exist) for the run that
    // `holder` describes, trying again every kLockRetryMs within the wait's
    // budget. Returns an empty string once held; otherwise why not, naming
    // the other run by the line it wrote.
    std::string Acquire(const std::filesystem::path& file, const std::string& holder, const LockWait& wait);

    bool held() const;
    // After a failed Acquire: true when another run held the lock past the
    // wait, false when the lock file itself could not be made or written.
    bool busy() const { return busy_; }

private:
    std::filesystem::path file_;
    bool busy_ = false;
#ifdef _WIN32
    UniqueFile handle_;
#else
    UniqueFd fd_;
#endif
};

// "pid 1234 on host, since 2027-01-02 16:30:00 UTC: what", for a lock's line.
std::string DescribeThisRun(const std::string& what);
// The same line for any run, the time being now; each system's
// DescribeThisRun asks it for its own process and host.
std::string DescribeRun(unsigned long pid, const std::string& host, const std::string& what);

// The line a lock file holds now, or "" when it cannot be read.
std::string ReadLockHolder(const std::filesystem::path& file);

// What a run is told when another still holds the lock at `file` after
// `wait`: who holds it (as its line says) and what to do.
std::string LockBusyText(const std::filesystem::path& file, const LockWait& wait);

// One try at a lock: held, held by another run (try again after a pause),
// or failed for a reason of its own, which the try puts in `error`.
enum class LockAttempt { kHeld, kBusy, kFailed };

// The wait both systems share: runs `attempt` until it holds or fails,
// pausing kLockRetryMs between tries with the wait's pause, or with
// `systemPause` when the wait has none. Returns an empty string once held;
// the try's error when it failed; LockBusyText, with `busy` set, when the
// wait's budget ran out first.
std::string WaitForLock(const std::filesystem::path& file, const LockWait& wait, void (*systemPause)(int),
                        const std::function<LockAttempt(std::string& error)>& attempt, bool& busy);

// True when some run holds the lock at `file` right now.
bool LockTaken(const std::filesystem::path& file);

}  // namespace kuvaro::tools
