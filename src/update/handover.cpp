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
// System error codes that CreateProcess gives and mingw-w64's headers lack.
constexpr DWORD kVirusInfected = 225;        // ERROR_VIRUS_INFECTED
constexpr DWORD kVirusDeleted = 226;         // ERROR_VIRUS_DELETED
constexpr DWORD kElevationRequired = 740;    // ERROR_ELEVATION_REQUIRED

std::wstring::size_type LeafStart(const std::wstring& path) {
    const std::wstring::size_type separator = path.find_last_of(L"\\/");
    return separator == std::wstring::npos ? 0 : separator + 1;
}

// A handle value received in the text, if this process has such a handle.
// Nothing about it is changed yet: until the whole handover holds, it may be
// any other handle of this process.
bool HasHandle(std::uint64_t value, HANDLE& handle) {
    handle = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(value));
    DWORD flags = 0;
    return ::GetHandleInformation(handle, &flags) != FALSE;
}

// A handle taken over is kept from being passed on to any later process.
void Adopt(HANDLE handle) { ::SetHandleInformation(handle, HANDLE_FLAG_INHERIT, 0); }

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

// The list of handles one CreateProcess call passes on, and nothing else:
// a handle made inheritable elsewhere in the process, a socket for one,
// stays out of the new launcher.
class InheritedHandles {
public:
    InheritedHandles(const HANDLE* handles, std::size_t count) : handles_(handles, handles + count) {
        SIZE_T bytes = 0;
        ::InitializeProcThreadAttributeList(nullptr, 1, 0, &bytes);
        buffer_.resize(bytes);
        auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(buffer_.data());
        if (bytes == 0 || !::InitializeProcThreadAttributeList(list, 1, 0, &bytes)) {
            error_ = LastErrorOr(ERROR_INVALID_PARAMETER);
            return;
        }
        list_ = list;
        if (!::UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                         handles_.size() * sizeof(HANDLE), nullptr, nullptr))
            error_ = LastErrorOr(ERROR_INVALID_PARAMETER);
    }
    ~InheritedHandles() {
        if (list_) ::DeleteProcThreadAttributeList(list_);
    }
    InheritedHandles(const InheritedHandles&) = delete;
    InheritedHandles& operator=(const InheritedHandles&) = delete;

    // 0 once the list is ready, else the system's error.
    std::uint32_t error() const { return error_; }
    LPPROC_THREAD_ATTRIBUTE_LIST get() const { return list_; }

private:
    std::vector<HANDLE> handles_;  // the attribute points into this until the list is deleted
    std::vector<unsigned char> buffer_;
    LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
    std::uint32_t error_ = 0;
};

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
    if (!HasHandle(text.lock, lock) || !HasHandle(text.predecessor, predecessor) ||
        !HasHandle(text.ready, ready)) {
        Trace("handover refused: handles not inherited");
        return handover;
    }
    // A variable set by anyone else (the player's registry environment, a
    // program that starts the launcher) can name handles this process
    // happens to have, but not a process handle of the very process it
    // names: only the predecessor passes one of itself.
    const DWORD predecessorId = ::GetProcessId(predecessor);
    if (predecessorId == 0 || predecessorId != text.predecessorId) {
        Trace("handover refused: not handed over by the launcher it names");
        return handover;
    }
    Adopt(lock);
    Adopt(predecessor);
    Adopt(ready);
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
    announced_ = true;
}

void Handover::Complete(const std::atomic<bool>* running, const WaitClock& clock) const {
    const Deadline deadline(kPredecessorEndLimitMs, clock);
    for (;;) {
        const DWORD waited = ::WaitForSingleObject(predecessor_.get(), kWaitSliceMs);
        if (waited == WAIT_OBJECT_0) break;
        // A wait that fails says nothing about the old launcher: it may be
        // running still, with the installed file mapped.
        if (waited != WAIT_TIMEOUT) {
            Trace("handover: the old launcher's end cannot be waited for, error=%lu, new launcher not moved into place",
                  static_cast<unsigned long>(waited == WAIT_FAILED ? LastErrorOr(ERROR_INVALID_HANDLE) : waited));
            return;
        }
        if (!running->load()) return;
        if (deadline.Passed()) {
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
    const std::uint32_t moved = MoveIntoPlace(own.c_str(), target.c_str(), running, clock);
    if (moved != 0) Trace("handover: new launcher not moved into place, error=%lu", static_cast<unsigned long>(moved));
}

bool IsLastingStartRefusal(std::uint32_t error) {
    switch (error) {
    // The file checked a moment ago is not found: a virus scanner took it
    // away, or (under Wine) it is a DOS program with nothing to run it.
    case ERROR_FILE_NOT_FOUND:
    case ERROR_ACCESS_DENIED:                  // a folder, or a program the file system will not run
    case ERROR_BAD_FORMAT:
    case ERROR_BAD_EXE_FORMAT:                 // not a program at all
    case ERROR_INVALID_EXE_SIGNATURE:
    case ERROR_EXE_MARKED_INVALID:
    case ERROR_EXE_MACHINE_TYPE_MISMATCH:      // a program for another processor
    case ERROR_CHILD_NOT_COMPLETE:             // one that cannot run as a Windows program
    case kVirusInfected:                       // a virus scanner's refusal
    case kVirusDeleted:
    case ERROR_ACCESS_DISABLED_BY_POLICY:      // Software Restriction Policies, AppLocker
    case kElevationRequired:                   // its manifest asks for an administrator
        return true;
    default:
        return false;
    }
}

namespace {

HandoverResult Fault(std::uint32_t error) { return HandoverResult{error, LauncherFault::kNone}; }

// Starts the new launcher from `stagedImage` with the player's command line,
// the handover in its environment and exactly the `count` handles of
// `passed` inherited; `started` gets its process and thread.
HandoverResult StartSuccessor(const wchar_t* stagedImage, const HandoverText& text, const HANDLE* passed,
                              std::size_t count, PROCESS_INFORMATION& started) {
    InheritedHandles inherited(passed, count);
    if (inherited.error() != 0) return Fault(inherited.error());

    STARTUPINFOEXW startup{};
    ::GetStartupInfoW(&startup.StartupInfo);
    // Set after the call, which fills in the size of the plain form.
    startup.StartupInfo.cb = sizeof startup;
    // Standard handles would have to be in the list as well; a launcher has
    // no use for them.
    if (startup.StartupInfo.dwFlags & STARTF_USESTDHANDLES) {
        startup.StartupInfo.dwFlags &= ~static_cast<DWORD>(STARTF_USESTDHANDLES);
        startup.StartupInfo.hStdInput = startup.StartupInfo.hStdOutput = startup.StartupInfo.hStdError = nullptr;
    }
    startup.lpAttributeList = inherited.get();
    // The player's own command line, as this launcher got it; CreateProcessW
    // may write into it, so it gets a copy.
    const std::wstring given(::GetCommandLineW());
    std::vector<wchar_t> commandLine(given.begin(), given.end());
    commandLine.push_back(L'\0');

    ScopedVariable variable(kHandoverVariable, FormatHandover(text));
    if (!variable.set()) return Fault(LastErrorOr(ERROR_ENVVAR_NOT_FOUND));
    if (!::CreateProcessW(stagedImage, commandLine.data(), nullptr, nullptr, TRUE, EXTENDED_STARTUPINFO_PRESENT,
                          nullptr, nullptr, &startup.StartupInfo, &started)) {
        const std::uint32_t error = LastErrorOr(ERROR_BAD_EXE_FORMAT);
        Trace("handover: new launcher not started, error=%lu", static_cast<unsigned long>(error));
        // Only the program itself, checked as it is, is what the system
        // would refuse again. A start can also fail half-way, the new
        // process ended from outside before it was whole: that says
        // nothing of the program.
        return HandoverResult{error,
                              IsLastingStartRefusal(error) ? LauncherFault::kRefused : LauncherFault::kNotTakenOver};
    }
    return HandoverResult{};
}

// Until the new launcher says it has taken over (`ready`), ends, or is
// past the limit, or the player closes this one's window.
HandoverResult WaitForTakeOver(HANDLE ready, HANDLE successor, const std::atomic<bool>* running,
                               const WaitClock& clock) {
    const HANDLE waits[] = {ready, successor};
    const Deadline deadline(TakeOverLimitMs(), clock);
    for (;;) {
        const DWORD waited = ::WaitForMultipleObjects(2, waits, FALSE, kWaitSliceMs);
        if (waited == WAIT_OBJECT_0) return HandoverResult{};
        if (waited == WAIT_OBJECT_0 + 1) {
            DWORD code = 0;
            ::GetExitCodeProcess(successor, &code);
            if (code == kClosedBeforeTakingOver) {
                Trace("handover: new launcher closed before it took over");
                return Fault(kHandoverCancelled);
            }
            Trace("handover: new launcher ended before it took over, exit code %lu", code);
            return Fault(kSuccessorEnded);
        }
        if (waited == WAIT_FAILED) {
            const std::uint32_t error = LastErrorOr(ERROR_INVALID_HANDLE);
            Abandon(successor);
            return Fault(error);
        }
        if (!running->load()) {
            Abandon(successor);
            return Fault(kHandoverCancelled);
        }
        // A new launcher that cannot reach the service, or refuses what it
        // says, would retry for ever: the player gets the game from this one.
        if (deadline.Passed()) {
            Trace("handover: new launcher did not take over in time");
            Abandon(successor);
            return HandoverResult{kSuccessorSilent, LauncherFault::kNotTakenOver};
        }
    }
}

}  // namespace

HandoverResult HandOverTo(const wchar_t* stagedImage, const wchar_t* target, const std::atomic<bool>* running,
                          const WaitClock& clock) {
    // Each handle is made inheritable here and only here, and the new
    // launcher is handed exactly these three.
    UniqueMutex lock(::OpenMutexA(SYNCHRONIZE, TRUE, kSingleInstanceLock));
    if (!lock) return Fault(LastErrorOr(ERROR_INVALID_HANDLE));
    HANDLE self = nullptr;
    // Query access too: the new launcher checks the handle against the id.
    if (!::DuplicateHandle(::GetCurrentProcess(), ::GetCurrentProcess(), ::GetCurrentProcess(), &self,
                           SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, TRUE, 0))
        return Fault(LastErrorOr(ERROR_INVALID_HANDLE));
    UniqueProcess predecessor(self);
    SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, TRUE};
    UniqueEvent ready(::CreateEventW(&inheritable, TRUE, FALSE, nullptr));
    if (!ready) return Fault(LastErrorOr(ERROR_INVALID_HANDLE));

    const std::wstring targetPath(target);
    HandoverText text;
    text.lock = HandleValue(lock.get());
    text.predecessor = HandleValue(predecessor.get());
    text.predecessorId = ::GetCurrentProcessId();
    text.ready = HandleValue(ready.get());
    text.targetName = targetPath.substr(LeafStart(targetPath));

    const HANDLE passed[] = {lock.get(), predecessor.get(), ready.get()};
    PROCESS_INFORMATION started{};
    const HandoverResult start = StartSuccessor(stagedImage, text, passed, sizeof passed / sizeof passed[0], started);
    if (start.error != 0 || start.fault != LauncherFault::kNone) return start;
    UniqueProcess successor(started.hProcess);
    UniqueThread thread(started.hThread);
    return WaitForTakeOver(ready.get(), successor.get(), running, clock);
}

}  // namespace kuvaro
