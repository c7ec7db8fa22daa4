#include "check/connect_posix.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

#include "http/address_order.h"
#include "http/host_rule.h"

namespace kuvaro::check {
namespace {

using tools::UniqueFd;

struct Peer {
    sockaddr_storage address;
    socklen_t length;
    AddressFamily family;
};

struct AddressListFree {
    void operator()(addrinfo* list) const noexcept { ::freeaddrinfo(list); }
};

std::uint32_t NowMs() {
    return static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
}

std::string SystemError(const std::string& what, int code) { return what + ": " + std::strerror(code); }

std::string Seconds(int milliseconds) {
    const int whole = milliseconds / 1000;
    const int tenths = (milliseconds % 1000) / 100;
    return std::to_string(whole) + (tenths ? "." + std::to_string(tenths) : "") + " s";
}

Peer Ipv4Peer(in_addr address, std::uint16_t port) {
    Peer peer{};
    sockaddr_in* in = reinterpret_cast<sockaddr_in*>(&peer.address);
    in->sin_family = AF_INET;
    in->sin_port = htons(port);
    in->sin_addr = address;
    peer.length = sizeof(sockaddr_in);
    peer.family = AddressFamily::kIpv4;
    return peer;
}

Peer Ipv6Peer(const void* bytes, std::uint32_t scope, std::uint16_t port) {
    Peer peer{};
    sockaddr_in6* in = reinterpret_cast<sockaddr_in6*>(&peer.address);
    in->sin6_family = AF_INET6;
    in->sin6_port = htons(port);
    std::memcpy(&in->sin6_addr, bytes, sizeof in->sin6_addr);
    in->sin6_scope_id = scope;
    peer.length = sizeof(sockaddr_in6);
    peer.family = AddressFamily::kIpv6;
    return peer;
}

bool LookUp(const std::string& host, std::uint16_t port, std::vector<Peer>& found, std::string& error) {
    switch (HostFormOf(host)) {
        case HostForm::kName:
            break;
        case HostForm::kIpv6Literal: {
            Ipv6Bytes bytes;
            ReadIpv6Literal(host, bytes);
            found.push_back(Ipv6Peer(bytes.data(), 0, port));
            return true;
        }
        case HostForm::kDottedIpv4:
        case HostForm::kLeadingZeroIpv4:
        case HostForm::kUnreadable: {
            // The same dotted-address reader the launcher hands such a host to.
            in_addr address{};
            address.s_addr = ::inet_addr(host.c_str());
            if (address.s_addr == INADDR_NONE) {
                error = "\"" + host + "\" is not a dotted IPv4 address, and the launcher looks up only names that "
                                      "start with a letter";
                return false;
            }
            found.push_back(Ipv4Peer(address, port));
            return true;
        }
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* list = nullptr;
    const int result = ::getaddrinfo(host.c_str(), nullptr, &hints, &list);
    std::unique_ptr<addrinfo, AddressListFree> owned(list);
    if (result != 0 || !list) {
        error = "cannot look up \"" + host + "\": " + ::gai_strerror(result);
        return false;
    }
    for (const addrinfo* entry = list; entry; entry = entry->ai_next) {
        if (entry->ai_family == AF_INET && entry->ai_addrlen >= sizeof(sockaddr_in))
            found.push_back(Ipv4Peer(reinterpret_cast<const sockaddr_in*>(entry->ai_addr)->sin_addr, port));
        else if (entry->ai_family == AF_INET6 && entry->ai_addrlen >= sizeof(sockaddr_in6)) {
            const sockaddr_in6* in = reinterpret_cast<const sockaddr_in6*>(entry->ai_addr);
            found.push_back(Ipv6Peer(&in->sin6_addr, in->sin6_scope_id, port));
        }
    }
    if (found.empty()) {
        error = "\"" + host + "\" has no IPv4 or IPv6 address";
        return false;
    }
    return true;
}

// 0 with the connect under way, or the errno that failed it; `connected`
// when it completed at once.
int Begin(const Peer& peer, UniqueFd& socket, bool& connected) {
    socket.reset(::socket(peer.address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (socket.get() < 0) return errno;
    connected = ::connect(socket.get(), reinterpret_cast<const sockaddr*>(&peer.address), peer.length) == 0;
    if (connected || errno == EINPROGRESS) return 0;
    return errno;
}

// The check's memory of its races, as the launcher keeps one per run: the
// check is one thread.
FamilyPreference& Preference() {
    static FamilyPreference preference;
    return preference;
}

bool OffersBoth(const std::vector<Peer>& peers) {
    bool ipv6 = false;
    bool ipv4 = false;
    for (const Peer& peer : peers) (peer.family == AddressFamily::kIpv6 ? ipv6 : ipv4) = true;
    return ipv6 && ipv4;
}

void Settle(UniqueFd& winner, int timeoutMs, UniqueFd& socket) {
    const int flags = ::fcntl(winner.get(), F_GETFL);
    ::fcntl(winner.get(), F_SETFL, flags & ~O_NONBLOCK);
    timeval limit{};
    limit.tv_sec = timeoutMs / 1000;
    limit.tv_usec = (timeoutMs % 1000) * 1000;
    ::setsockopt(winner.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(winner.get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    socket = std::move(winner);
}

}  // namespace

bool ConnectToHost(const UrlParts& parts, int timeoutMs, UniqueFd& socket, std::string& error) {
    std::vector<Peer> peers;
    if (!LookUp(parts.host, parts.port, peers, error)) return false;
    const std::string where = parts.host + ":" + std::to_string(parts.port);

    std::vector<AddressFamily> families;
    for (const Peer& peer : peers) families.push_back(peer.family);
    std::vector<std::size_t> order = AttemptOrder(families, Preference().First(parts.host));
    if (order.size() > kMaxAttempts) order.resize(kMaxAttempts);
    AttemptSchedule schedule(order.size());
    std::vector<UniqueFd> sockets(order.size());
    int lastError = 0;

    // The launcher leaves the connect to its request's clock; here the
    // whole connect is bounded like every other wait.
    const std::uint32_t start = NowMs();
    for (;;) {
        while (schedule.Due(NowMs())) {
            const std::size_t attempt = schedule.Begin(NowMs());
            bool connected = false;
            if (const int code = Begin(peers[order[attempt]], sockets[attempt], connected)) {
                sockets[attempt].reset();
                schedule.Failed(attempt);
                lastError = code;
            } else if (connected) {
                Preference().Won(parts.host, peers[order[attempt]].family, OffersBoth(peers));
                Settle(sockets[attempt], timeoutMs, socket);
                return true;
            }
        }
        if (schedule.AllFailed()) {
            error = SystemError("cannot connect to " + where, lastError);
            return false;
        }
        const std::uint32_t spent = NowMs() - start;
        if (spent >= static_cast<std::uint32_t>(timeoutMs)) {
            error = "no connection to " + where + " within " + Seconds(timeoutMs);
            return false;
        }
        std::uint32_t wait = static_cast<std::uint32_t>(timeoutMs) - spent;
        const std::uint32_t untilNext = schedule.WaitMs(NowMs());
        if (untilNext < wait) wait = untilNext;

        std::vector<pollfd> waiting;
        std::vector<std::size_t> attempts;
        for (std::size_t attempt = 0; attempt < sockets.size(); ++attempt) {
            if (sockets[attempt].get() < 0) continue;
            waiting.push_back(pollfd{sockets[attempt].get(), POLLOUT, 0});
            attempts.push_back(attempt);
        }
        const int ready = ::poll(waiting.data(), waiting.size(), static_cast<int>(wait));
        if (ready < 0 && errno != EINTR) {
            error = SystemError("cannot connect to " + where, errno);
            return false;
        }
        for (std::size_t i = 0; ready > 0 && i < waiting.size(); ++i) {
            if (waiting[i].revents == 0) continue;
            const std::size_t attempt = attempts[i];
            int code = 0;
            socklen_t size = sizeof code;
            ::getsockopt(sockets[attempt].get(), SOL_SOCKET, SO_ERROR, &code, &size);
            if (code == 0 && (waiting[i].revents & POLLOUT)) {
                Preference().Won(parts.host, peers[order[attempt]].family, OffersBoth(peers));
                Settle(sockets[attempt], timeoutMs, socket);
                return true;
            }
            lastError = code != 0 ? code : ECONNREFUSED;
            sockets[attempt].reset();
            schedule.Failed(attempt);
        }
    }
}

}  // namespace kuvaro::check
