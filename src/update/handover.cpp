#include "update/handover.h"

#include <vector>

#include "diag/trace.h"
#include "platform/last_error.h"
#include "platform/wide_text.h"
#include "update/handover_text.h"
#include "update/replace_file.h"
#include "update/staging_name.h"

namespace kuvaro {
namespace {

constexpr DWORD kWaitSliceMs = 50;
// How long a successor that did not take over gets to end once told to.
constexpr DWORD kTerminateWaitMs = 5000;
constexpr UINT kAbandonedExitCode = 1;
// The longest path the wide calls take.
constexpr DWORD kLongestPath = 32768;

std::wstring::size_type LeafStart(const std::wstring& path) {
    const std::wstring::size_type separator = path.find_last_of(L"\\/");
    return separator == std::wstring::npos ? 0 : separator + 1;
}

// A handle value received in the text, taken only if this process has such
// a handle; it is then kept from being inherited by the client.
bool AdoptHandle(std::uint64_t value, HANDLE& handle) {
    handle = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(value));
    DWORD flags = 0;
    if (!::GetHandleInformation(handle, &flags)) return false;
    ::SetHandleInformation(handle, HANDLE_FLAG_INHERIT, 0);
    return true;
}

std::uint64_t HandleValue(HANDLE handle) {
    return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(handle));
}

// Sets the variable for the one CreateProcess call and removes it again, so
// that a client started by this launcher after a failed handover never
// inherits it.
class ScopedVariable {
public:
    ScopedVariable(const wchar_t* name, const std::wstring& value) : name_(name) {
        set_ = ::SetEnvironmentVariableW(name, value.c_str()) != FALSE;
    }
    ~ScopedVariable() { ::SetEnvironmentVariableW(name_, nullptr); }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;
    bool set() const { return set_; }

private:
    const wchar_t* name_;
    bool set_ = false;
};

// Ends a successor that did not take over, so that it can never work
// beside this launcher, and waits a bounded time for it to be gone.
void Abandon(HANDLE successor) {
    ::TerminateProcess(successor, kAbandonedExitCode);
    ::WaitForSingleObject(successor, kTerminateWaitMs);
}

}  // namespace

std::wstring OwnProgramPath() {
    std::vector<wchar_t> buffer(kLongestPath);
    const DWORD length = ::GetModuleFileNameW(nullptr, buffer.data(), kLongestPath);
    if (length == 0 || length >= kLongestPath) return std::wstring();
    return std::wstring(buffer.data(), length);
}

Handover Handover::Receive() {
    Handover handover;
    std::vector<wchar_t> buffer(kLongestPath);
    const DWORD length = ::GetEnvironmentVariableW(kHandoverVariable, buffer.data(), kLongestPath);
    if (length == 0 || length >= kLongestPath) return handover;
    ::SetEnvironmentVariableW(kHandoverVariable, nullptr);
    HandoverText text;
    if (!ParseHandover(std::wstring(buffer.data(), length), text)) {
        Trace("handover refused: malformed");
        return handover;
    }
    HANDLE lock = nullptr;
    HANDLE predecessor = nullptr;
    HANDLE ready = nullptr;
    // Nothing is owned unless all three are there: a value that is not one
    // of the inherited handles may be any other handle of this process.
    if (!AdoptHandle(text.lock, lock) || !AdoptHandle(text.predecessor, predecessor) ||
        !AdoptHandle(text.ready, ready)) {
        Trace("handover refused: handles not inherited");
        return handover;
    }
    handover.lock_.reset(lock);
    handover.predecessor_.reset(predecessor);
    handover.ready_.reset(ready);
    handover.targetName_ = text.targetName;
    handover.received_ = true;
    return handover;
}

void Handover::AnnounceReady() {
    if (!ready_) return;
    if (!::SetEvent(ready_.get())) Trace("handover: ready not announced, error=%lu", ::GetLastError());
    ready_.reset();
}

void Handover::Complete(const std::atomic<bool>* running) const {
    const DWORD start = ::GetTickCount();
    while (::WaitForSingleObject(predecessor_.get(), kWaitSliceMs) == WAIT_TIMEOUT) {
        if (!running->load()) return;
        if (static_cast<DWORD>(::GetTickCount() - start) >= kPredecessorEndLimitMs) {
            Trace("handover: the old launcher did not end, new launcher not moved into place");
            return;
        }
    }
    const std::wstring own = OwnProgramPath();
    const std::wstring::size_type leaf = LeafStart(own);
    // Only a launcher that runs from a staging file beside the installed one
    // was started by a handover; any other would rename a file that is no
    // staging copy.
    if (own.empty() || !IsStagingFileName(own.substr(leaf))) {
        Trace("handover: not started from a staging file, nothing moved");
        return;
    }
    const std::wstring target = own.substr(0, leaf) + targetName_;
    const std::uint32_t moved = MoveIntoPlace(own.c_str(), target.c_str(), running);
    if (moved != 0) Trace("handover: new launcher not moved into place, error=%lu", static_cast<unsigned long>(moved));
}

std::uint32_t HandOverTo(const wchar_t* stagedImage, const wchar_t* target, const std::atomic<bool>* running) {
    // Each handle is made inheritable here and only here: CreateProcess
    // passes every inheritable handle of the process on.
    UniqueMutex lock(::OpenMutexA(SYNCHRONIZE, TRUE, kSingleInstanceLock));
    if (!lock) return LastErrorOr(ERROR_INVALID_HANDLE);
    HANDLE self = nullptr;
    if (!::DuplicateHandle(::GetCurrentProcess(), ::GetCurrentProcess(), ::GetCurrentProcess(), &self, SYNCHRONIZE,
                           TRUE, 0))
        return LastErrorOr(ERROR_INVALID_HANDLE);
    UniqueProcess predecessor(self);
    SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, TRUE};
    UniqueEvent ready(::CreateEventW(&inheritable, TRUE, FALSE, nullptr));
    if (!ready) return LastErrorOr(ERROR_INVALID_HANDLE);

    const std::wstring targetPath(target);
    HandoverText text;
    text.lock = HandleValue(lock.get());
    text.predecessor = HandleValue(predecessor.get());
    text.ready = HandleValue(ready.get());
    text.targetName = targetPath.substr(LeafStart(targetPath));

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    ::GetStartupInfoW(&startup);
    // The player's own command line, as this launcher got it; CreateProcessW
    // may write into it, so it gets a copy.
    const std::wstring given(::GetCommandLineW());
    std::vector<wchar_t> commandLine(given.begin(), given.end());
    commandLine.push_back(L'\0');

    PROCESS_INFORMATION started{};
    {
        ScopedVariable variable(kHandoverVariable, FormatHandover(text));
        if (!variable.set()) return LastErrorOr(ERROR_ENVVAR_NOT_FOUND);
        if (!::CreateProcessW(stagedImage, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                              &startup, &started)) {
            const std::uint32_t error = LastErrorOr(ERROR_BAD_EXE_FORMAT);
            Trace("handover: new launcher not started, error=%lu", static_cast<unsigned long>(error));
            return error;
        }
    }
    UniqueProcess successor(started.hProcess);
    UniqueThread thread(started.hThread);

    const HANDLE waits[] = {ready.get(), successor.get()};
    const DWORD start = ::GetTickCount();
    for (;;) {
        const DWORD waited = ::WaitForMultipleObjects(2, waits, FALSE, kWaitSliceMs);
        if (waited == WAIT_OBJECT_0) return 0;
        if (waited == WAIT_OBJECT_0 + 1) {
            DWORD code = 0;
            ::GetExitCodeProcess(successor.get(), &code);
            Trace("handover: new launcher ended before it took over, exit code %lu", code);
            return kSuccessorEnded;
        }
        if (waited == WAIT_FAILED) {
            const std::uint32_t error = LastErrorOr(ERROR_INVALID_HANDLE);
            Abandon(successor.get());
            return error;
        }
        if (!running->load()) {
            Abandon(successor.get());
            return kHandoverCancelled;
        }
        if (static_cast<DWORD>(::GetTickCount() - start) >= kTakeOverLimitMs) {
            Trace("handover: new launcher did not take over in time");
            Abandon(successor.get());
            return kSuccessorSilent;
        }
    }
}

}  // namespace kuvaro
