#include "common/run_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "common/no_follow.h"

namespace kuvaro::tools {
namespace {

void SystemPause(int milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }

// flock rather than fcntl locks: those belong to the process and vanish
// when any descriptor of the file is closed, even one another part of the
// program opened.
LockAttempt TryLock(const std::filesystem::path& file, UniqueFd& fd, std::string& error) {
    for (;;) {
        // A link planted at the name, dangling or not, is never written
        // through: O_NOFOLLOW refuses it, and O_NONBLOCK a FIFO.
        UniqueFd opened(::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644));
        if (!opened) {
            error = errno == ELOOP ? LinkRefusalText(file)
                                   : "cannot open the lock file " + file.string() + ": " + std::strerror(errno);
            return LockAttempt::kFailed;
        }
        struct stat kind {};
        if (::fstat(opened.get(), &kind) != 0 || !S_ISREG(kind.st_mode)) {
            error = "the lock file " + file.string() + " is not a regular file; remove it and run again";
            return LockAttempt::kFailed;
        }
        if (::flock(opened.get(), LOCK_EX | LOCK_NB) != 0) {
            if (errno == EWOULDBLOCK) return LockAttempt::kBusy;
            error = "cannot lock " + file.string() + ": " + std::strerror(errno);
            return LockAttempt::kFailed;
        }
        // The holder before us removes the file as it lets go; a lock won
        // on a file that is no longer at the path protects nothing.
        struct stat held {}, named {};
        if (::fstat(opened.get(), &held) == 0 && ::lstat(file.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
            held.st_ino == named.st_ino) {
            fd = std::move(opened);
            return LockAttempt::kHeld;
        }
    }
}

}  // namespace

std::string RunLock::Acquire(const std::filesystem::path& file, const std::string& holder, const LockWait& wait) {
    const std::string refused =
        WaitForLock(file, wait, SystemPause, [&](std::string& error) { return TryLock(file, fd_, error); }, busy_);
    if (!refused.empty()) return refused;
    file_ = file;
    const std::string line = holder + "\n";
    if (::ftruncate(fd_.get(), 0) != 0 || ::write(fd_.get(), line.data(), line.size()) != static_cast<ssize_t>(line.size()))
        return "cannot write the lock file " + file.string() + ": " + std::strerror(errno);
    return {};
}

RunLock::~RunLock() {
    if (!fd_) return;
    // Removed while still held, so that no one takes the lock on a file
    // that is about to go.
    ::unlink(file_.c_str());
    fd_.reset();
}

bool RunLock::held() const { return fd_.valid(); }

bool LockTaken(const std::filesystem::path& file) {
    UniqueFd fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd) return false;
    if (::flock(fd.get(), LOCK_SH | LOCK_NB) == 0) return false;
    return errno == EWOULDBLOCK;
}

std::string DescribeThisRun(const std::string& what) {
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) != 0) std::strcpy(host, "this machine");
    return DescribeRun(static_cast<unsigned long>(::getpid()), host, what);
}

std::string ReadLockHolder(const std::filesystem::path& file) {
    constexpr std::size_t kHolderBytes = 4096;
    std::string text;
    if (ReadFileNoFollow(file, kHolderBytes, text) != ReadOutcome::kRead) return {};
    const std::size_t end = text.find('\n');
    return end == std::string::npos ? std::string() : text.substr(0, end);
}

}  // namespace kuvaro::tools
