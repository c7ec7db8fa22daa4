// Whose turn it is: a launcher that fetches a staged release in the
// background has let go of the start lock, so that a start made meanwhile
// is not turned away; such a start asks it to stop and waits for it, for a
// bounded time, before it goes to work on the same files. The background
// fetch holds a lock of its own for as long as it runs and watches an event
// for the request to stop.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/thread.h"
#include "platform/unique_handle.h"

namespace kuvaro {

// Session-wide, as the start lock is.
constexpr char kAheadLock[] = "Local\\WC_KUVARO_WIN_APP_UPDATE fetch ahead";
constexpr char kAheadStopEvent[] = "Local\\WC_KUVARO_WIN_APP_UPDATE stop fetch ahead";

// How long a start waits for a background fetch to stop. A stop is seen
// within the downloads' grace after a close and the pace's longest pause;
// a fetch that takes longer is left behind, and the start goes on.
constexpr std::uint32_t kAheadStopLimitMs = 5000;
// The longest a background fetch runs, whatever it still has to fetch: a
// line that keeps failing must not keep a process alive for good. The next
// start goes on with what it kept.
constexpr std::uint32_t kAheadRunLimitMs = 4 * 60 * 60 * 1000;

// Called by a start that holds the start lock, before it touches the
// application folder: a background fetch, if one runs, is asked to stop
// and waited for, at most kAheadStopLimitMs. Returns whether one ran.
bool StopFetchAhead();

// The background fetch's turn, for the life of this object.
class AheadTurn {
public:
    // Takes the fetch's own lock, then closes `startLock`, in that order:
    // a start that finds the start lock free always finds the fetch's lock
    // already held. Without the lock or the event there is no turn (the
    // start lock is kept then, and the process is to end).
    explicit AheadTurn(UniqueMutex& startLock);
    // Stops the watch and lets go of the lock.
    ~AheadTurn();
    AheadTurn(const AheadTurn&) = delete;
    AheadTurn& operator=(const AheadTurn&) = delete;

    bool began() const { return began_; }
    // Set while the fetch may go on; cleared once a start asks it to stop,
    // or at kAheadRunLimitMs.
    const std::atomic<bool>* running() const { return &running_; }

private:
    void Watch();

    UniqueMutex lock_;
    UniqueEvent stop_;
    UniqueEvent ended_;
    std::atomic<bool> running_{true};
    bool began_ = false;
    Thread watch_;
};

}  // namespace kuvaro
