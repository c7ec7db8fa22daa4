#include "update/ahead_turn.h"

#include "diag/trace.h"

namespace kuvaro {

bool StopFetchAhead() {
    UniqueMutex lock(::OpenMutexA(SYNCHRONIZE, FALSE, kAheadLock));
    if (!lock) return false;
    UniqueEvent stop(::OpenEventA(EVENT_MODIFY_STATE, FALSE, kAheadStopEvent));
    if (stop) ::SetEvent(stop.get());
    const DWORD waited = ::WaitForSingleObject(lock.get(), kAheadStopLimitMs);
    // Owned now, whether let go or left by a fetch that ended hard: given
    // back at once, so that the next fetch can take it.
    if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED) {
        ::ReleaseMutex(lock.get());
        Trace("fetched ahead: the background fetch stopped for this start");
    } else {
        Trace("fetched ahead: the background fetch did not stop in time, wait=%lu", static_cast<unsigned long>(waited));
    }
    return true;
}

AheadTurn::AheadTurn(UniqueMutex& startLock) {
    // Manual reset, and reset here: an event left set by a stop that came
    // after the last fetch had gone must not end this one at once.
    stop_.reset(::CreateEventA(nullptr, TRUE, FALSE, kAheadStopEvent));
    ended_.reset(::CreateEventA(nullptr, TRUE, FALSE, nullptr));
    if (!stop_ || !ended_) return;
    ::ResetEvent(stop_.get());
    lock_.reset(::CreateMutexA(nullptr, TRUE, kAheadLock));
    // One that exists already belongs to a fetch that has not ended: two
    // never run side by side.
    if (!lock_ || ::GetLastError() == ERROR_ALREADY_EXISTS) {
        lock_.reset();
        return;
    }
    if (!watch_.Start([this] { Watch(); })) {
        ::ReleaseMutex(lock_.get());
        lock_.reset();
        return;
    }
    startLock.reset();
    began_ = true;
}

AheadTurn::~AheadTurn() {
    if (ended_) ::SetEvent(ended_.get());
    watch_.Join();
    if (lock_) ::ReleaseMutex(lock_.get());
}

void AheadTurn::Watch() {
    const HANDLE events[] = {stop_.get(), ended_.get()};
    const DWORD woken = ::WaitForMultipleObjects(2, events, FALSE, kAheadRunLimitMs);
    if (woken == WAIT_OBJECT_0) Trace("fetched ahead: a start asks the background fetch to stop");
    else if (woken == WAIT_TIMEOUT) Trace("fetched ahead: the background fetch ends at its limit");
    running_ = false;
}

}  // namespace kuvaro
