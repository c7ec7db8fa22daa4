/*
 * Holds the parts of the run lock common to all systems: the holder's line, the refusal text and
 * the retry loop. WaitForLock repeats the try it is given and, once the budget is spent, answers
 * with LockBusyText, which reads the holder's line from the file.
 */
#include "common/run_lock.h"

#include <ctime>

#include "common/shown_name.h"

namespace kuvaro::tools {

std::string DescribeRun(unsigned long pid, const std::string& host, const std::string& what) {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
#ifdef _WIN32
    ::gmtime_s(&utc, &now);
#else
    ::gmtime_r(&now, &utc);
#endif
    // The longest usual form, "2027-01-02 16:30:00 UTC", takes 23 characters and the end mark.
    char since[32] = {};
    std::strftime(since, sizeof since, "%Y-%m-%d %H:%M:%S UTC", &utc);
    return "pid " + std::to_string(pid) + " on " + host + ", since " + since + ": " + what;
}

std::string LockBusyText(const std::filesystem::path& file, const LockWait& wait) {
    // Whoever can write the web root can write the holder's line too.
    const std::string other = ShownName(ReadLockHolder(file));
    return "another run holds " + file.string() + " (" + (other.empty() ? "it has not said who it is yet" : other) +
           "); wait for it to finish" + (wait.budgetMs > 0 ? "" : ", or give --wait SECONDS");
}

std::string WaitForLock(const std::filesystem::path& file, const LockWait& wait, void (*systemPause)(int),
                        const std::function<LockAttempt(std::string& error)>& attempt, bool& busy) {
    void (*pause)(int) = wait.pause ? wait.pause : systemPause;
    std::string error;
    // Counts pauses, not the time the tries take. The budget is checked after a try, so a budget
    // of 0 still gives one, and a budget of two and a half pauses gives four.
    for (int waited = 0;; waited += kLockRetryMs) {
        const LockAttempt tried = attempt(error);
        if (tried == LockAttempt::kFailed) return error;
        if (tried == LockAttempt::kHeld) return {};
        if (waited >= wait.budgetMs) {
            busy = true;
            return LockBusyText(file, wait);
        }
        pause(kLockRetryMs);
    }
}

}  // namespace kuvaro::tools
