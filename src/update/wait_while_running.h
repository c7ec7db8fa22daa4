// The pause between two attempts at a request: it ends when the limit has
// passed or the window's `running` flag has been cleared, whichever is first.
#pragma once

#include <atomic>
#include <cstdint>

namespace kuvaro {

constexpr std::uint32_t kRetryPauseMs = 10000;

// The elapsed time is the unsigned 32-bit difference of two tick counts, so
// a tick count that wraps around during the pause still gives the full limit.
// `tick` returns milliseconds; `sleepOneMs` sleeps for about one.
template <typename Tick, typename SleepOneMs>
void WaitWhileRunningWith(std::uint32_t limitMs, const std::atomic<bool>* flag, Tick tick,
                          SleepOneMs sleepOneMs) {
    const std::uint32_t start = tick();
    if (!flag->load()) return;
    for (;;) {
        if (static_cast<std::uint32_t>(tick() - start) >= limitMs) return;
        sleepOneMs();
        if (!flag->load()) return;
    }
}

// The clock that every bounded wait reads: a millisecond tick count and a
// sleep of about one millisecond. A test hands in one that jumps, so that a
// limit of seconds passes in an instant.
struct WaitClock {
    std::uint32_t (*tick)();
    void (*sleepOneMs)();
};

// A limit that runs from the moment it is made. Like the pause, it measures
// the unsigned 32-bit difference of two tick counts, so a wrap in between
// still gives the full limit.
class Deadline {
public:
    Deadline(std::uint32_t limitMs, const WaitClock& clock)
        : clock_(clock), limitMs_(limitMs), start_(clock.tick()) {}
    // Whether the limit has passed by now.
    bool Passed() const { return static_cast<std::uint32_t>(clock_.tick() - start_) >= limitMs_; }

private:
    WaitClock clock_;
    std::uint32_t limitMs_;
    std::uint32_t start_;
};

// The pause on `clock`.
inline void WaitWhileRunningOn(const WaitClock& clock, std::uint32_t limitMs, const std::atomic<bool>* flag) {
    WaitWhileRunningWith(limitMs, flag, clock.tick, clock.sleepOneMs);
}

#ifdef _WIN32
// The system's millisecond tick count (GetTickCount) and Sleep(1).
const WaitClock& SystemWaitClock();

// The pause on the system's clock.
void WaitWhileRunning(std::uint32_t limitMs, const std::atomic<bool>* flag);
#endif

}  // namespace kuvaro
