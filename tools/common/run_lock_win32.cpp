#include "common/run_lock.h"

#include <windows.h>

#include "common/no_follow.h"

namespace kuvaro::tools {
namespace {

void SystemPause(int milliseconds) { ::Sleep(static_cast<DWORD>(milliseconds)); }

// No one else may write while the lock is held, and the file goes with the
// last handle, also when the holder is ended: the system's sharing rules
// are the lock. Readers may look at who holds it. A reparse point at the
// name is opened as itself, never as what it leads to.
HANDLE OpenLockFile(const std::filesystem::path& file) {
    return ::CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                         nullptr, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

}  // namespace

std::string RunLock::Acquire(const std::filesystem::path& file, const std::string& holder, const LockWait& wait) {
    if (IsLink(file)) return LinkRefusalText(file);
    const std::string refused = WaitForLock(
        file, wait, SystemPause,
        [&](std::string& error) {
            handle_.reset(OpenLockFile(file));
            if (handle_) return LockAttempt::kHeld;
            const DWORD code = ::GetLastError();
            if (code == ERROR_SHARING_VIOLATION || code == ERROR_ACCESS_DENIED) return LockAttempt::kBusy;
            error = "cannot open the lock file " + file.string() + " (error " + std::to_string(code) + ")";
            return LockAttempt::kFailed;
        },
        busy_);
    if (!refused.empty()) return refused;
    file_ = file;
    const std::string line = holder + "\n";
    DWORD written = 0;
    if (!::SetEndOfFile(handle_.get()) ||
        !::WriteFile(handle_.get(), line.data(), static_cast<DWORD>(line.size()), &written, nullptr) ||
        written != line.size())
        return "cannot write the lock file " + file.string() + " (error " + std::to_string(::GetLastError()) + ")";
    ::FlushFileBuffers(handle_.get());
    return {};
}

RunLock::~RunLock() { handle_.reset(); }

bool RunLock::held() const { return handle_.valid(); }

bool LockTaken(const std::filesystem::path& file) {
    // Writing is what the holder shares with no one; this asks for nothing
    // else, so a file nobody holds is left as it is.
    const UniqueFile probe(::CreateFileW(file.c_str(), GENERIC_WRITE,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                                         nullptr));
    if (probe) return false;
    return ::GetLastError() == ERROR_SHARING_VIOLATION;
}

std::string DescribeThisRun(const std::string& what) {
    wchar_t host[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD length = MAX_COMPUTERNAME_LENGTH + 1;
    std::string name = "this machine";
    if (::GetComputerNameW(host, &length)) {
        const int bytes = ::WideCharToMultiByte(CP_UTF8, 0, host, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
        name.assign(static_cast<std::size_t>(bytes > 0 ? bytes : 0), '\0');
        ::WideCharToMultiByte(CP_UTF8, 0, host, static_cast<int>(length), name.data(), bytes, nullptr, nullptr);
    }
    return DescribeRun(::GetCurrentProcessId(), name, what);
}

std::string ReadLockHolder(const std::filesystem::path& file) {
    const UniqueFile handle(::CreateFileW(file.c_str(), GENERIC_READ,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                                          nullptr));
    if (!handle || IsLink(file)) return {};
    char buffer[512];
    DWORD got = 0;
    if (!::ReadFile(handle.get(), buffer, sizeof buffer, &got, nullptr)) return {};
    const std::string text(buffer, got);
    const std::size_t end = text.find('\n');
    return end == std::string::npos ? std::string() : text.substr(0, end);
}

}  // namespace kuvaro::tools
