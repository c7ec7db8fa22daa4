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

namespace kuvaro {

// Two launchers started together can both look before either has made its
// window; this lock decides between them. Session-wide, like the window
// lookups themselves: another user's launcher works in its own folder. The
// handover passes it on, so it is never free while one of them works.
constexpr char kSingleInstanceLock[] = "Local\\WC_KUVARO_WIN_APP_UPDATE";

// How long the old launcher waits for the new one to take over, and the new
// one for the old to end, before each goes on alone.
constexpr std::uint32_t kTakeOverLimitMs = 20000;
constexpr std::uint32_t kPredecessorEndLimitMs = 10000;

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
    // Tells the predecessor that this launcher holds the lock and shows its
    // window, so that it may end.
    void AnnounceReady();
    // Waits, while `running` is set and at most kPredecessorEndLimitMs, for
    // the predecessor to end, then renames this launcher's own file over
    // the installed one if it runs from a staging file. A wait that fails
    // renames nothing. A failure is traced; the launcher goes on either way,
    // and the next start finds the old launcher and fetches the new one
    // again.
    void Complete(const std::atomic<bool>* running) const;

private:
    UniqueMutex lock_;
    UniqueProcess predecessor_;
    UniqueEvent ready_;
    std::wstring targetName_;
    bool received_ = false;  // stays set once the lock has been taken
};

// Result codes of HandOverTo besides those of CreateProcess.
constexpr std::uint32_t kSuccessorEnded = ERROR_PROCESS_ABORTED;  // it ended before it took over
constexpr std::uint32_t kSuccessorSilent = ERROR_TIMEOUT;         // it did not take over in time
constexpr std::uint32_t kHandoverCancelled = ERROR_CANCELLED;     // the window was closed meanwhile

// The predecessor's side: starts the launcher in `stagedImage` with this
// process's command line, hands it the lock, this process and the name of
// `target` (those handles and no other), and waits until it has taken over. Returns 0 once it has; otherwise the
// reason, traced, and the new launcher is no longer running.
std::uint32_t HandOverTo(const wchar_t* stagedImage, const wchar_t* target, const std::atomic<bool>* running);

}  // namespace kuvaro
