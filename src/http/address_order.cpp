#include "http/address_order.h"

#include <algorithm>

namespace kuvaro {

std::vector<std::size_t> AttemptOrder(const std::vector<AddressFamily>& families, AddressFamily first) {
    std::vector<std::size_t> leading;
    std::vector<std::size_t> following;
    for (std::size_t i = 0; i < families.size(); ++i) (families[i] == first ? leading : following).push_back(i);
    std::vector<std::size_t> order;
    order.reserve(families.size());
    for (std::size_t i = 0; i < leading.size() || i < following.size(); ++i) {
        if (i < leading.size()) order.push_back(leading[i]);
        if (i < following.size()) order.push_back(following[i]);
    }
    return order;
}

AddressFamily FamilyPreference::First(const std::string& host) const {
    return std::find(ipv4First_.begin(), ipv4First_.end(), host) != ipv4First_.end() ? AddressFamily::kIpv4
                                                                                      : AddressFamily::kIpv6;
}

void FamilyPreference::Won(const std::string& host, AddressFamily winner, bool offeredBoth) {
    if (!offeredBoth) return;
    if (std::find(settled_.begin(), settled_.end(), host) != settled_.end()) return;
    const auto known = std::find(ipv4First_.begin(), ipv4First_.end(), host);
    if (winner == AddressFamily::kIpv6) {
        if (known != ipv4First_.end()) ipv4First_.erase(known);
    } else if (known == ipv4First_.end() && ipv4First_.size() < kMaxHosts) {
        ipv4First_.push_back(host);
    }
}

void FamilyPreference::Answered(const std::string& host, AddressFamily family) {
    const auto known = std::find(ipv4First_.begin(), ipv4First_.end(), host);
    if (family == AddressFamily::kIpv6) {
        if (known != ipv4First_.end()) ipv4First_.erase(known);
    } else if (known == ipv4First_.end()) {
        if (ipv4First_.size() >= kMaxHosts) return;
        ipv4First_.push_back(host);
    }
    if (std::find(settled_.begin(), settled_.end(), host) == settled_.end() && settled_.size() < kMaxHosts)
        settled_.push_back(host);
}

namespace {

AddressFamily Other(AddressFamily family) {
    return family == AddressFamily::kIpv6 ? AddressFamily::kIpv4 : AddressFamily::kIpv6;
}

}  // namespace

FamilyPlan FamilyChooser::Next(const std::string& host) {
    FamilyPlan plan;
    if (pending_ && host == pendingHost_) {
        plan.first = pendingFamily_;
        plan.only = true;
    } else {
        plan.first = preference_.First(host);
    }
    pending_ = false;
    return plan;
}

void FamilyChooser::Connected(const std::string& host, const FamilyPlan& plan, AddressFamily family,
                              bool offeredBoth) {
    // A connect of one family alone was no race: it teaches nothing.
    if (!plan.only) preference_.Won(host, family, offeredBoth);
}

bool FamilyChooser::Silent(const std::string& host, const FamilyPlan& plan, AddressFamily family, bool offeredBoth) {
    if (!offeredBoth || plan.only) return false;
    pending_ = true;
    pendingHost_ = host;
    pendingFamily_ = Other(family);
    return true;
}

void FamilyChooser::Answered(const std::string& host, const FamilyPlan& plan, AddressFamily family) {
    if (plan.only) preference_.Answered(host, family);
}

const char* FamilyName(AddressFamily family) { return family == AddressFamily::kIpv6 ? "IPv6" : "IPv4"; }

std::string FailedAddressText(AddressFamily family, const std::string& address, bool connected, std::int32_t code,
                              const AddressFamily* goesOnWith) {
    std::string text = std::string("address failed: ") + FamilyName(family) + " " + address +
                       (connected ? ", connected, no answer, error=" : ", not connected, error=") +
                       std::to_string(code);
    if (goesOnWith) text += std::string("; going on over ") + FamilyName(*goesOnWith);
    return text;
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
