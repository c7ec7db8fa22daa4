// Reaching a host over either address family: its addresses (an IPv4 or a
// bracketed IPv6 address as it is, a name through getaddrinfo), then the
// connects raced as http/address_order.h schedules them. Winsock, on the
// update worker thread; every wait goes by the request's clock.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "http/address_order.h"
#include "http/request_clock.h"
#include "platform/unique_handle.h"

#include <ws2tcpip.h>

namespace kuvaro {

struct PeerAddress {
    sockaddr_storage address;
    int length;
    AddressFamily family;
};

// The addresses of `host` (as UrlParts holds it) at `port`, in the
// resolver's order, into `found`. Only a host that starts with a letter is
// looked up (http/host_rule.h); any other is read as an address. Returns 0
// with at least one address, or the lookup's error: getaddrinfo's (the
// socket library's codes, WSAHOST_NOT_FOUND for an unknown name),
// WSAHOST_NOT_FOUND for a host that no address reader takes.
std::int32_t LookUpHost(const std::string& host, std::uint16_t port, std::vector<PeerAddress>& found);

// Connects to the first of `peers` (at most kMaxAttempts of them, in
// AttemptOrder with `first` first) that answers, starting each next attempt kAttemptDelayMs
// after the one before while that one still waits, or at once when one
// fails. On 0 `owner` holds the connected socket, blocking, with its send
// time-out set, and `*connected` its family; the other attempts are closed.
// Otherwise the error of the last attempt to fail, or a code of VerdictCode
// (socket_wait.h) when the clock ended the wait; the socket of the attempt
// that failed last (if one was made) stays in `owner`, every other is closed.
// `report`, when given, learns which of `peers` connected and which failed
// with what (attempts still waiting when another won are not failures).
struct ConnectReport {
    std::size_t winner = 0;  // index into `peers`, on 0
    struct Failure {
        std::size_t peer;
        std::int32_t code;
    };
    std::vector<Failure> failed;
};
std::int32_t ConnectFirst(const std::vector<PeerAddress>& peers, AddressFamily first, RequestClock& clock,
                          UniqueSocket& owner, AddressFamily* connected, ConnectReport* report = nullptr);

// How `host`'s next connect picks its families: what the run has learnt of
// it, IPv6 until then, or the other family alone right after a connection
// gave way (FamilyChooser). Any thread.
FamilyPlan PlanConnect(const std::string& host);

// After a connect made by `plan` to `host` over `connected`, from `peers`
// (all the host's addresses, whatever the plan kept): the run remembers
// the winner for PlanConnect, and the player's log (through Trace) hears the
// family once per run, only when there was a choice to tell of (see
// ConnectedOverText). Any thread.
void NoteConnectedFamily(const std::string& host, const FamilyPlan& plan, AddressFamily connected,
                         const std::vector<PeerAddress>& peers);

// That connection went silent, or answered: FamilyChooser's Silent and
// Answered over the run's memory. Any thread.
bool NoteSilentFamily(const std::string& host, const FamilyPlan& plan, AddressFamily family, bool offeredBoth);
void NoteAnsweredFamily(const std::string& host, const FamilyPlan& plan, AddressFamily family);

// Whether `peers` hold addresses of both families.
bool OffersBothFamilies(const std::vector<PeerAddress>& peers);

// `peer` as the socket library writes it: "10.0.0.2:80", "[fd00::2]:80".
std::string PeerText(const PeerAddress& peer);

}  // namespace kuvaro
