// How long one request may wait, and what ends it early. Pure arithmetic on
// millisecond tick counts (unsigned 32-bit differences, so a tick count that
// wraps around changes nothing): the socket code asks it before and between
// the short slices of every wait. Built for Windows and natively.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace kuvaro {

// A request for a text (resource information, digest text, report) that has
// not completed within this time fails, however steadily bytes trickle in.
constexpr std::uint32_t kTextRequestLimitMs = 60000;
// An archive download fails when less than kArchiveFloorBytes arrive in any
// kArchiveFloorWindowMs; slower but steady downloads go on, with the byte bar.
constexpr std::uint32_t kArchiveFloorWindowMs = 30000;
constexpr std::uint64_t kArchiveFloorBytes = 1024;
// Once the window is closed, a request may go on for this long at most.
constexpr std::uint32_t kClosedGraceMs = 500;
// Every wait on a socket wakes at least this often to look at the clock and
// the window's flag.
constexpr std::uint32_t kWakeSliceMs = 50;

// The window's `running` flag as the requests of one run see it, shared by
// them all. Only the worker thread uses it.
class Cancellation {
public:
    explicit Cancellation(const std::atomic<bool>* running) : running_(running) {}

    // True once the flag has been seen cleared for kClosedGraceMs. The grace
    // lets the one attempt that the run still makes after a close finish
    // against a server that answers at once, while no stalled server can keep
    // the process more than a moment after the window has gone; it is counted
    // from the first look that saw the flag cleared, across requests.
    bool Due(std::uint32_t now);

private:
    const std::atomic<bool>* running_;
    bool seenClosed_ = false;
    std::uint32_t seenAt_ = 0;
};

enum class RequestKind {
    kText,     // whole request within kTextRequestLimitMs
    kArchive,  // at least kArchiveFloorBytes in every kArchiveFloorWindowMs
};

class RequestClock {
public:
    enum class Verdict {
        kWait,        // go on waiting, for at most the slice given
        kTimedOut,    // this one wait has lasted its limit
        kTooLong,     // a text request has passed kTextRequestLimitMs
        kTooSlow,     // an archive got less than its floor in the last window
        kCancelled,   // the window has been closed for longer than the grace
    };

    // `start` is the tick count at the start of the request; `cancel` may be null.
    RequestClock(RequestKind kind, std::uint32_t start, Cancellation* cancel);

    // For a wait that began at `waitStart` and may last `waitLimitMs` (0: no
    // limit of its own): kWait with the next slice in `*sliceMs`, or why the
    // request ends.
    Verdict Check(std::uint32_t now, std::uint32_t waitStart, std::uint32_t waitLimitMs, std::uint32_t* sliceMs);

    // Bytes of the answer, head or body, as they arrive.
    void Arrived(std::uint32_t now, std::size_t bytes);

private:
    // Arrivals by whole seconds since the start, enough of them to cover the
    // floor's window and the second under way.
    static constexpr std::uint32_t kSeconds = kArchiveFloorWindowMs / 1000 + 1;
    std::uint64_t BytesInWindow(std::uint32_t second) const;

    RequestKind kind_;
    std::uint32_t start_;
    Cancellation* cancel_;
    std::uint64_t bytes_[kSeconds] = {};
    std::uint32_t second_[kSeconds] = {};  // which second since the start each slot holds
};

}  // namespace kuvaro
