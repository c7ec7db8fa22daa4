#include "update/rate_limit.h"

namespace kuvaro {
namespace {

constexpr std::int64_t kMsPerSecond = 1000;

}  // namespace

std::uint32_t RateLimit::Took(std::uint64_t bytes, std::uint32_t nowMs) {
    if (rate_ == 0) return 0;
    const auto rate = static_cast<std::int64_t>(rate_);
    const std::int64_t full = static_cast<std::int64_t>(burst_) * kMsPerSecond;
    if (!started_) {
        started_ = true;
        lastMs_ = nowMs;
        credit_ = full;
    }
    // The unsigned difference of two reads: a wrap in between still counts
    // the time that passed.
    const auto elapsed = static_cast<std::int64_t>(static_cast<std::uint32_t>(nowMs - lastMs_));
    lastMs_ = nowMs;
    // Each millisecond earns `rate` thousandths of a byte, up to a full bucket.
    credit_ += elapsed * rate;
    if (credit_ > full) credit_ = full;
    credit_ -= static_cast<std::int64_t>(bytes) * kMsPerSecond;
    if (credit_ >= 0) return 0;
    // Until the credit is back at 0, rounded up, so that the average never
    // runs a little above the rate.
    const std::int64_t pause = (-credit_ + rate - 1) / rate;
    return pause > kLongestPauseMs ? kLongestPauseMs : static_cast<std::uint32_t>(pause);
}

}  // namespace kuvaro
