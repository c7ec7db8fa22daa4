// Handing the work over from a launcher to the newer copy of itself that it
// has just fetched. The new copy runs from its staging file beside the
// installed launcher and renames itself over it only once the old process
// has ended: a running program's file cannot be replaced, but it can be
// renamed, and a single rename never leaves the installed path without a
// launcher, wherever either process is stopped.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "platform/unique_handle.h"
#include "update/failed_launcher.h"
#include "update/wait_while_running.h"

namespace kuvaro {

// Two launchers started together can both look before either has made its
// window; this lock decides between them. Session-wide, like the window
// lookups themselves: another user's launcher works in its own folder. The
// handover passes it on, so it is never free while one of them works.
constexpr char kSingleInstanceLock[] = "Local\\WC_KUVARO_WIN_APP_UPDATE";

// How long the old launcher waits for the new one to take over (to have
// fetched and verified the resource information), and the new one for the
// old to end, before each goes on alone. The old one has just fetched that
// text itself, so a new one that has not within two of its attempts is
// taken to be unable to.
constexpr std::uint32_t kTakeOverLimitMs = 20000;
constexpr std::uint32_t kPredecessorEndLimitMs = 10000;

// The take-over limit this program waits. Every program that links the
// handover links one take-over limit object (kuvaro_take_over_limit_object)
// defining it: kTakeOverLimitMs in the shipped launcher; a shorter one only
// in test launchers whose tests wait out many take-overs that never come.
std::uint32_t TakeOverLimitMs();

// The path of this process's own program file, as it was started; empty
// when the system does not tell it.
std::wstring OwnProgramPath();

// What a launcher started by its predecessor received; empty for every
// other start.
class Handover {
public:
    // Reads the handover and removes it from the environment, so that the
    // client started later never sees it, and makes the handles it names
    // this process's own (not inherited further). Empty when there is none
    // or it does not hold: a malformed text, a value that is no handle of
    // this process, or a predecessor handle that is not a process handle of
    // the process id the text names.
    static Handover Receive();

    bool received() const { return received_; }
    // The single-instance lock, held from here on by the caller.
    UniqueMutex TakeLock() { return std::move(lock_); }
    // Tells the predecessor that this launcher has taken over the run (it
    // holds the lock and has fetched and verified the resource
    // information), so that it may end. Called on the update worker; once.
    void AnnounceReady();
    // Whether AnnounceReady has been called (false for every other start).
    // Read once the worker has ended.
    bool announced() const { return announced_; }
    // Waits, while `running` is set and at most kPredecessorEndLimitMs on
    // `clock` (the move's own limit runs on it too), for
    // the predecessor to end, then renames this launcher's own file over
    // the installed one if it runs from a staging file. A wait that fails
    // renames nothing. A failure is traced; the launcher goes on either way,
    // and the next start finds the old launcher and fetches the new one
    // again.
    void Complete(const std::atomic<bool>* running, const WaitClock& clock = SystemWaitClock()) const;

private:
    UniqueMutex lock_;
    UniqueProcess predecessor_;
    UniqueEvent ready_;
    std::wstring targetName_;
    bool received_ = false;  // stays set once the lock has been taken
    bool announced_ = false;
};

// The exit code of a launcher that was handed the run and whose window was
// closed before it took over: the player's choice, no fault of the new
// launcher's.
constexpr std::uint32_t kClosedBeforeTakingOver = 5;

// Result codes of HandOverTo besides those of CreateProcess.
constexpr std::uint32_t kSuccessorEnded = ERROR_PROCESS_ABORTED;  // it ended before it took over
constexpr std::uint32_t kSuccessorSilent = ERROR_TIMEOUT;         // it did not take over in time
constexpr std::uint32_t kHandoverCancelled = ERROR_CANCELLED;     // a window was closed meanwhile

struct HandoverResult {
    std::uint32_t error = 0;                    // 0 once the new launcher has taken over
    LauncherFault fault = LauncherFault::kNone;  // what the failure says of the new launcher
};

// Whether CreateProcess's `error` says that the system will not start the
// program as it is (not a program for this system, blocked by a policy or
// a virus scanner, one that needs elevation, the file just checked taken
// away): it would refuse it again. Any other error may be passing; under
// Wine, a new process killed while it is still being made fails its
// CreateProcess with ERROR_INTERNAL_ERROR.
bool IsLastingStartRefusal(std::uint32_t error);

// The predecessor's side: starts the launcher in `stagedImage` with this
// process's command line, hands it the lock, this process and the name of
// `target` (those handles and no other), and waits until it has taken over
// or ended, at most TakeOverLimitMs() on `clock`. On failure the reason is
// traced and the new launcher is no longer running. The fault is kRefused for a new
// launcher that the system refuses to start for a lasting reason
// (IsLastingStartRefusal), kNotTakenOver for one that ran the whole limit
// without taking over or whose start failed otherwise: it may work at a
// later start. One that ended early is kNone: it may have been ended from
// outside (a player's Task Manager, a power cut), and the next start tries
// it again.
HandoverResult HandOverTo(const wchar_t* stagedImage, const wchar_t* target, const std::atomic<bool>* running,
                          const WaitClock& clock = SystemWaitClock());

}  // namespace kuvaro
