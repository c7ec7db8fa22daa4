#include "http/address_order.h"

namespace kuvaro {

std::vector<std::size_t> AttemptOrder(const std::vector<AddressFamily>& families) {
    std::vector<std::size_t> ipv6;
    std::vector<std::size_t> ipv4;
    for (std::size_t i = 0; i < families.size(); ++i)
        (families[i] == AddressFamily::kIpv6 ? ipv6 : ipv4).push_back(i);
    std::vector<std::size_t> order;
    order.reserve(families.size());
    for (std::size_t i = 0; i < ipv6.size() || i < ipv4.size(); ++i) {
        if (i < ipv6.size()) order.push_back(ipv6[i]);
        if (i < ipv4.size()) order.push_back(ipv4[i]);
    }
    return order;
}

bool AttemptSchedule::Due(std::uint32_t now) const { return begun_ < count_ && WaitMs(now) == 0; }

std::size_t AttemptSchedule::Begin(std::uint32_t now) {
    lastBegin_ = now;
    failedSinceBegin_ = false;
    return begun_++;
}

void AttemptSchedule::Failed(std::size_t attempt) {
    if (attempt >= begun_ || failedOnes_[attempt]) return;
    failedOnes_[attempt] = true;
    ++failed_;
    failedSinceBegin_ = true;
}

std::uint32_t AttemptSchedule::WaitMs(std::uint32_t now) const {
    if (begun_ == count_) return kNever;
    if (begun_ == 0 || failedSinceBegin_ || Waiting() == 0) return 0;
    // Unsigned differences: a tick count that wraps around changes nothing.
    const std::uint32_t waited = now - lastBegin_;
    return waited >= kAttemptDelayMs ? 0 : kAttemptDelayMs - waited;
}

std::string ConnectedOverText(AddressFamily connected, bool offeredIpv6) {
    if (connected == AddressFamily::kIpv6) return "connected over IPv6";
    return offeredIpv6 ? "connected over IPv4: IPv6 did not connect first" : std::string();
}

}  // namespace kuvaro
