// The pace of a download made in the background: a token bucket of a fixed
// number of bytes per second, holding at most a small burst, so that the
// pauses are few and long enough for the line to go quiet between them, and
// a download that stalled for a while does not make up for it at full
// speed afterwards. Pure arithmetic over a millisecond clock the caller
// reads; built natively too.
#pragma once

#include <cstdint>

namespace kuvaro {

class RateLimit {
public:
    // `bytesPerSecond` 0 means no limit. `burstBytes`: the most the bucket
    // holds, and what it holds at the start.
    RateLimit(std::uint64_t bytesPerSecond, std::uint64_t burstBytes)
        : rate_(bytesPerSecond), burst_(burstBytes) {}

    // `bytes` more have arrived at `nowMs` (a tick count that may wrap):
    // how many milliseconds to wait before reading on, 0 for none, at most
    // kLongestPauseMs (the caller asks again after it). The first call
    // starts the clock with a full bucket.
    std::uint32_t Took(std::uint64_t bytes, std::uint32_t nowMs);

    static constexpr std::uint32_t kLongestPauseMs = 1000;

private:
    std::uint64_t rate_;
    std::uint64_t burst_;
    bool started_ = false;
    std::uint32_t lastMs_ = 0;
    // What may still be read, in thousandths of a byte so that a rate below
    // one byte per millisecond loses nothing to rounding; below 0 after a
    // burst, which the pause pays back.
    std::int64_t credit_ = 0;
};

}  // namespace kuvaro
