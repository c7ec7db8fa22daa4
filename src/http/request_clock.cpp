/*
 * Decides whether a wait goes on. Check tests cancellation first, then the limit for the request's
 * kind, then the single wait's own limit, and trims the slice to whichever deadline is nearest.
 * Arrived feeds the per-second byte counts that Check sums for archives.
 */
#include "http/request_clock.h"

#include <algorithm>

namespace kuvaro {

bool Cancellation::Due(std::uint32_t now) {
    if (!running_ || running_->load()) return false;
    if (!seenClosed_) {
        seenClosed_ = true;
        seenAt_ = now;
    }
    return static_cast<std::uint32_t>(now - seenAt_) >= kClosedGraceMs;
}

RequestClock::RequestClock(RequestKind kind, std::uint32_t start, Cancellation* cancel)
    : kind_(kind), start_(start), cancel_(cancel) {}

std::uint64_t RequestClock::BytesInWindow(std::uint32_t second) const {
    std::uint64_t sum = 0;
    for (std::uint32_t i = 0; i < kSeconds; ++i)
        if (second_[i] <= second && second - second_[i] < kSeconds) sum += bytes_[i];
    return sum;
}

RequestClock::Verdict RequestClock::Check(std::uint32_t now, std::uint32_t waitStart, std::uint32_t waitLimitMs,
                                          std::uint32_t* sliceMs) {
    if (cancel_ && cancel_->Due(now)) return Verdict::kCancelled;
    const std::uint32_t elapsed = now - start_;
    std::uint32_t slice = kWakeSliceMs;
    if (kind_ == RequestKind::kText) {
        if (elapsed >= kTextRequestLimitMs) return Verdict::kTooLong;
        // At 59,980 ms the slice shrinks from 50 to 20 ms, so the wait ends at the limit.
        slice = std::min(slice, kTextRequestLimitMs - elapsed);
    } else if (elapsed >= kArchiveFloorWindowMs && BytesInWindow(elapsed / 1000) < kArchiveFloorBytes) {
        // The window reaches back over whole seconds, so it is never shorter
        // than the floor's: a download that keeps to the floor never fails.
        return Verdict::kTooSlow;
    }
    const std::uint32_t waited = now - waitStart;
    if (waitLimitMs != 0) {
        if (waited >= waitLimitMs) return Verdict::kTimedOut;
        slice = std::min(slice, waitLimitMs - waited);
    }
    *sliceMs = slice;
    return Verdict::kWait;
}

void RequestClock::Arrived(std::uint32_t now, std::size_t bytes) {
    const std::uint32_t second = static_cast<std::uint32_t>(now - start_) / 1000;
    const std::uint32_t slot = second % kSeconds;
    // Slots are reused in a ring: second 31 falls on slot 0 and must clear the count of second 0
    // first.
    if (second_[slot] != second) {
        second_[slot] = second;
        bytes_[slot] = 0;
    }
    bytes_[slot] += bytes;
}

}  // namespace kuvaro
