// In which order, and when, a host's addresses are tried: the Happy
// Eyeballs rules of RFC 8305 over a resolver's answer. Pure arithmetic on
// millisecond tick counts, no socket: the launcher's Winsock connect and the
// check tool's POSIX one both follow it, built for Windows and natively.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kuvaro {

enum class AddressFamily { kIpv6, kIpv4 };

// RFC 8305, 8: the recommended Connection Attempt Delay. An attempt that
// has not connected by then is left waiting while the next one begins.
constexpr std::uint32_t kAttemptDelayMs = 250;

// Addresses tried for one connect: a resolver that answers with dozens is
// no reason to hold dozens of half-open connections.
constexpr std::size_t kMaxAttempts = 16;

// The indices of `families` (a resolver's answer, in its order) in the order
// they are tried (RFC 8305, 4): an address of `first` first when there is
// one (IPv6 unless the run has learnt otherwise, see FamilyPreference), then
// the families by turns, each keeping the resolver's own order within it
// (which RFC 6724 sorted); what is left of the longer family goes last.
std::vector<std::size_t> AttemptOrder(const std::vector<AddressFamily>& families,
                                      AddressFamily first = AddressFamily::kIpv6);

// What a run remembers of its races (RFC 8305, 4 lets a client that keeps
// state order by what it has seen): a host whose IPv4 address won while an
// IPv6 one was tried first starts its next race with IPv4, so that a player
// whose IPv6 is broken loses the attempt delay once per run, not once per
// request. A race IPv6 wins again puts it first again. Not thread-safe: the
// caller keeps one per thread or locks around it.
class FamilyPreference {
public:
    // The family `host`'s next race starts with.
    AddressFamily First(const std::string& host) const;
    // `winner` connected to `host`; `offeredBoth` whether the race had
    // addresses of both families.
    void Won(const std::string& host, AddressFamily winner, bool offeredBoth);

private:
    // Hosts are few in a run (the service host, a CDN or two); a hostile
    // redirect chain cannot grow this past the cap.
    static constexpr std::size_t kMaxHosts = 16;
    std::vector<std::string> ipv4First_;
};

// When each of `count` attempts, in AttemptOrder, begins. The first begins
// at once; each next one once the one before has waited kAttemptDelayMs, or
// at once when an attempt fails (it frees the way). The caller tells it what
// became of each attempt; the first connection wins and ends the schedule.
class AttemptSchedule {
public:
    static constexpr std::uint32_t kNever = 0xFFFFFFFFu;

    explicit AttemptSchedule(std::size_t count) : count_(count), failedOnes_(count, false) {}

    // Whether the next attempt is to begin at `now`.
    bool Due(std::uint32_t now) const;
    // Begins it: returns its index (0 for the first).
    std::size_t Begin(std::uint32_t now);
    // Attempt `attempt`, begun before, failed. A second word on the same
    // attempt, or one on an attempt not begun, changes nothing.
    void Failed(std::size_t attempt);
    // How long from `now` until the next attempt is due (0: now), or kNever
    // when every attempt has begun.
    std::uint32_t WaitMs(std::uint32_t now) const;
    // Every attempt began and every one failed: the connect has failed.
    bool AllFailed() const { return failed_ == count_; }
    // Attempts begun and neither failed nor given up.
    std::size_t Waiting() const { return begun_ - failed_; }

private:
    std::size_t count_;
    std::size_t begun_ = 0;
    std::size_t failed_ = 0;
    std::uint32_t lastBegin_ = 0;
    bool failedSinceBegin_ = false;
    std::vector<bool> failedOnes_;
};

// The player's log line for the family that connected, or an empty text
// when there is nothing to say: a host with IPv4 addresses only connects
// as it always did, and says so by saying nothing. `offeredIpv6` is whether
// the host had an IPv6 address to try.
std::string ConnectedOverText(AddressFamily connected, bool offeredIpv6);

}  // namespace kuvaro
