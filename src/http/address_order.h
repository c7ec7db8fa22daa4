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
    // `family` answered `host` after the other family connected and stayed
    // silent: it goes first for the rest of the run, and a race the silent
    // family wins (it connects, it just never answers) no longer changes
    // that; only another such answer does.
    void Answered(const std::string& host, AddressFamily family);

private:
    // Hosts are few in a run (the service host, a CDN or two); a hostile
    // redirect chain cannot grow this past the cap.
    static constexpr std::size_t kMaxHosts = 16;
    std::vector<std::string> ipv4First_;
    std::vector<std::string> settled_;  // hosts whose order an answer set
};

// How a run picks the families of each connect, an attempt that gives way
// included. A connection that connected but got no answer's head within
// the receive limit gives way once per attempt: the attempt's next connect
// to the same host goes to the other family's addresses alone, before any
// pause between attempts. Not thread-safe, like FamilyPreference.
struct FamilyPlan {
    AddressFamily first = AddressFamily::kIpv6;
    bool only = false;  // the attempt gave way: `first`'s addresses alone
};

class FamilyChooser {
public:
    // The plan of the next connect to `host`. A give-way is meant for the
    // connect right after it; a connect anywhere else drops it.
    FamilyPlan Next(const std::string& host);
    // The connect made by `plan` reached `host` over `family`; `offeredBoth`
    // whether the host has addresses of both families.
    void Connected(const std::string& host, const FamilyPlan& plan, AddressFamily family, bool offeredBoth);
    // That connection went silent. True when the attempt goes on over the
    // other family (the next Next(host) plans it); false when there is no
    // other family, or the connection was already the attempt's second.
    bool Silent(const std::string& host, const FamilyPlan& plan, AddressFamily family, bool offeredBoth);
    // An answer's head came on that connection.
    void Answered(const std::string& host, const FamilyPlan& plan, AddressFamily family);

private:
    FamilyPreference preference_;
    bool pending_ = false;
    std::string pendingHost_;
    AddressFamily pendingFamily_ = AddressFamily::kIpv4;
};

// "IPv6" or "IPv4", as the log names them.
const char* FamilyName(AddressFamily family);

// The log line for one address an attempt that gave way could not use:
// its family, `address` (as the socket library writes it, port included),
// whether it connected, and the code it ended with. `goesOnWith`, when
// given, is the family the attempt goes on with.
std::string FailedAddressText(AddressFamily family, const std::string& address, bool connected, std::int32_t code,
                              const AddressFamily* goesOnWith = nullptr);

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
