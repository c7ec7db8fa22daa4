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

#ifdef _WIN32
// With the system's millisecond tick count (GetTickCount) and Sleep(1).
void WaitWhileRunning(std::uint32_t limitMs, const std::atomic<bool>* flag);
#endif

}  // namespace kuvaro
