// A thread of the launcher's own, owned by the object that starts it: the
// worker behind the window, a file's digest taken while the worker waits,
// the hash beside an unpack. Each waits for its thread before it goes, so no
// thread outlives the data it works on and no handle is left open.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <functional>

#include "platform/unique_handle.h"

namespace kuvaro {

class Thread {
public:
    // Runs nothing yet.
    Thread() noexcept = default;
    // Joins: the thread never outlives its owner.
    ~Thread() { Join(); }
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    // Starts `body` on a new thread when none runs. False, with nothing
    // started and errno set, when one runs already (EBUSY) or when no thread
    // (or no memory for the body) can be had; the caller then does the work
    // itself or fails. Whatever `body` throws ends at the thread's entry: a
    // body that must report a failure catches it itself.
    bool Start(std::function<void()> body);

    // Whether Start started a thread that Join has not yet waited for.
    bool Running() const noexcept { return static_cast<bool>(handle_); }

    // The thread, for a caller that waits on it its own way (while
    // answering messages, say); it stays owned here. Null when none runs.
    HANDLE get() const noexcept { return handle_.get(); }

    // Waits for the thread to end, without a time limit, and closes its
    // handle. Nothing when none runs. Never called on the thread itself.
    void Join() noexcept;

private:
    UniqueThread handle_;
};

}  // namespace kuvaro
