#include "http/connect.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>

#include "diag/trace.h"
#include "http/host_rule.h"
#include "http/socket_wait.h"
#include "http/wire_limits.h"

namespace kuvaro {
namespace {

constexpr std::uint32_t kNoWaitLimit = 0;

struct AddressListFree {
    void operator()(addrinfo* list) const noexcept { ::freeaddrinfo(list); }
};
using UniqueAddressList = std::unique_ptr<addrinfo, AddressListFree>;

PeerAddress Ipv4Peer(in_addr address, std::uint16_t port) {
    PeerAddress peer = {};
    sockaddr_in* in = reinterpret_cast<sockaddr_in*>(&peer.address);
    in->sin_family = AF_INET;
    in->sin_port = ::htons(port);
    in->sin_addr = address;
    peer.length = sizeof(sockaddr_in);
    peer.family = AddressFamily::kIpv4;
    return peer;
}

PeerAddress Ipv6Peer(const void* bytes, std::uint32_t scope, std::uint16_t port) {
    PeerAddress peer = {};
    sockaddr_in6* in = reinterpret_cast<sockaddr_in6*>(&peer.address);
    in->sin6_family = AF_INET6;
    in->sin6_port = ::htons(port);
    std::memcpy(&in->sin6_addr, bytes, sizeof in->sin6_addr);
    in->sin6_scope_id = scope;
    peer.length = sizeof(sockaddr_in6);
    peer.family = AddressFamily::kIpv6;
    return peer;
}

std::int32_t LookUpName(const std::string& host, std::uint16_t port, std::vector<PeerAddress>& found) {
    addrinfo hints = {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* list = nullptr;
    // getaddrinfo answers with the socket library's own codes (EAI_NONAME
    // is WSAHOST_NOT_FOUND), so its code goes to the caller as it is, in the
    // space of every other socket error.
    if (const int code = ::getaddrinfo(host.c_str(), nullptr, &hints, &list)) return code;
    UniqueAddressList owned(list);
    for (const addrinfo* entry = list; entry; entry = entry->ai_next) {
        if (entry->ai_family == AF_INET && entry->ai_addrlen >= sizeof(sockaddr_in)) {
            found.push_back(Ipv4Peer(reinterpret_cast<const sockaddr_in*>(entry->ai_addr)->sin_addr, port));
        } else if (entry->ai_family == AF_INET6 && entry->ai_addrlen >= sizeof(sockaddr_in6)) {
            const sockaddr_in6* in = reinterpret_cast<const sockaddr_in6*>(entry->ai_addr);
            found.push_back(Ipv6Peer(&in->sin6_addr, in->sin6_scope_id, port));
        }
    }
    return found.empty() ? WSANO_DATA : 0;
}

void SetBlocking(SOCKET socket, bool blocking) {
    u_long nonBlocking = blocking ? 0 : 1;
    ::ioctlsocket(socket, FIONBIO, &nonBlocking);
}

enum class Begun { kWaiting, kConnected, kFailed };

// A socket of the peer's family, its connect under way. A socket that cannot
// be made (no IPv6 on the system) is that attempt's failure.
Begun BeginAttempt(const PeerAddress& peer, UniqueSocket& socket, std::int32_t* error) {
    socket.reset(::socket(peer.address.ss_family, SOCK_STREAM, IPPROTO_TCP));
    if (!socket) {
        *error = ::WSAGetLastError();
        return Begun::kFailed;
    }
    // Non-blocking only for the connect: a blocking connect cannot be left
    // before the platform gives up on it, which may take tens of seconds.
    SetBlocking(socket.get(), false);
    if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&peer.address), peer.length) == 0)
        return Begun::kConnected;
    const int code = ::WSAGetLastError();
    if (code == WSAEWOULDBLOCK) return Begun::kWaiting;
    *error = code;
    return Begun::kFailed;
}

std::int32_t Won(UniqueSocket& socket, AddressFamily family, UniqueSocket& owner, AddressFamily* connected) {
    SetBlocking(socket.get(), true);
    DWORD timeout = kSocketTimeoutMs;
    ::setsockopt(socket.get(), SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&timeout), sizeof timeout);
    owner = std::move(socket);
    *connected = family;
    return 0;
}

timeval Timeval(std::uint32_t ms) {
    timeval value = {};
    value.tv_sec = static_cast<long>(ms / 1000);
    value.tv_usec = static_cast<long>(ms % 1000) * 1000;
    return value;
}

}  // namespace

std::int32_t LookUpHost(const std::string& host, std::uint16_t port, std::vector<PeerAddress>& found) {
    found.clear();
    switch (HostFormOf(host)) {
    case HostForm::kName:
        return LookUpName(host, port, found);
    case HostForm::kIpv6Literal: {
        Ipv6Bytes bytes;
        ReadIpv6Literal(host, bytes);
        found.push_back(Ipv6Peer(bytes.data(), 0, port));
        return 0;
    }
    case HostForm::kDottedIpv4:
    case HostForm::kLeadingZeroIpv4:
    case HostForm::kUnreadable:
        break;
    }
    // A host that is no name goes to inet_addr as it is (see host_rule.h), so
    // "1host" fails here by design. An address is connected to as it is: a
    // reverse lookup would only fail for an address with no name behind it.
    // INADDR_NONE is also how the broadcast address reads; no server is there.
    in_addr address = {};
    address.s_addr = ::inet_addr(host.c_str());
    if (address.s_addr == INADDR_NONE) return WSAHOST_NOT_FOUND;
    found.push_back(Ipv4Peer(address, port));
    return 0;
}

std::int32_t ConnectFirst(const std::vector<PeerAddress>& peers, AddressFamily first, RequestClock& clock,
                          UniqueSocket& owner, AddressFamily* connected, ConnectReport* report) {
    std::vector<AddressFamily> families;
    for (const PeerAddress& peer : peers) families.push_back(peer.family);
    std::vector<std::size_t> order = AttemptOrder(families, first);
    if (order.size() > kMaxAttempts) order.resize(kMaxAttempts);
    AttemptSchedule schedule(order.size());
    // Index by attempt. A socket that failed goes to the owner, closing the
    // one that failed before it: the slot keeps the last failed socket for
    // its owner to close, as it kept the one socket before there were
    // several. Every one still waiting when another wins is closed on the
    // way out.
    std::vector<UniqueSocket> sockets(order.size());
    std::int32_t lastError = WSAHOST_NOT_FOUND;
    const std::uint32_t waitStart = TickNow();
    for (;;) {
        while (schedule.Due(TickNow())) {
            const std::size_t attempt = schedule.Begin(TickNow());
            const PeerAddress& peer = peers[order[attempt]];
            std::int32_t error = 0;
            switch (BeginAttempt(peer, sockets[attempt], &error)) {
            case Begun::kConnected:
                if (report) report->winner = order[attempt];
                return Won(sockets[attempt], peer.family, owner, connected);
            case Begun::kWaiting: break;
            case Begun::kFailed:
                owner = std::move(sockets[attempt]);
                schedule.Failed(attempt);
                lastError = error;
                if (report) report->failed.push_back({order[attempt], error});
                break;
            }
        }
        if (schedule.AllFailed()) return lastError;

        std::uint32_t sliceMs = 0;
        const RequestClock::Verdict verdict = clock.Check(TickNow(), waitStart, kNoWaitLimit, &sliceMs);
        if (verdict != RequestClock::Verdict::kWait) return VerdictCode(verdict);
        // Woken in time for the next attempt, not a slice later.
        const std::uint32_t untilNext = schedule.WaitMs(TickNow());
        timeval wait = Timeval(untilNext < sliceMs ? untilNext : sliceMs);

        fd_set writable;
        fd_set failed;
        FD_ZERO(&writable);
        FD_ZERO(&failed);
        for (const UniqueSocket& socket : sockets) {
            if (!socket) continue;
            FD_SET(socket.get(), &writable);
            FD_SET(socket.get(), &failed);
        }
        // Winsock reports a connect that succeeded as writable and one that
        // failed in the exception set, with its error in SO_ERROR.
        const int ready = ::select(0, nullptr, &writable, &failed, &wait);
        if (ready == SOCKET_ERROR) return ::WSAGetLastError();
        for (std::size_t attempt = 0; attempt < sockets.size() && ready > 0; ++attempt) {
            UniqueSocket& socket = sockets[attempt];
            if (!socket) continue;
            if (FD_ISSET(socket.get(), &failed)) {
                int error = 0;
                int length = sizeof error;
                ::getsockopt(socket.get(), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length);
                lastError = error != 0 ? error : WSAECONNREFUSED;
                owner = std::move(socket);
                schedule.Failed(attempt);
                if (report) report->failed.push_back({order[attempt], lastError});
            } else if (FD_ISSET(socket.get(), &writable)) {
                if (report) report->winner = order[attempt];
                return Won(socket, peers[order[attempt]].family, owner, connected);
            }
        }
    }
}

namespace {

// The run's memory of its races. Only the worker thread connects, but a lock
// costs nothing beside a connect and keeps that an assumption nobody relies on.
std::mutex g_preferenceLock;
FamilyChooser g_chooser;

}  // namespace

FamilyPlan PlanConnect(const std::string& host) {
    std::lock_guard<std::mutex> lock(g_preferenceLock);
    return g_chooser.Next(host);
}

bool OffersBothFamilies(const std::vector<PeerAddress>& peers) {
    bool offeredIpv6 = false;
    bool offeredIpv4 = false;
    for (const PeerAddress& peer : peers) {
        offeredIpv6 = offeredIpv6 || peer.family == AddressFamily::kIpv6;
        offeredIpv4 = offeredIpv4 || peer.family == AddressFamily::kIpv4;
    }
    return offeredIpv6 && offeredIpv4;
}

void NoteConnectedFamily(const std::string& host, const FamilyPlan& plan, AddressFamily connected,
                         const std::vector<PeerAddress>& peers) {
    bool offeredIpv6 = false;
    for (const PeerAddress& peer : peers) offeredIpv6 = offeredIpv6 || peer.family == AddressFamily::kIpv6;
    {
        std::lock_guard<std::mutex> lock(g_preferenceLock);
        g_chooser.Connected(host, plan, connected, OffersBothFamilies(peers));
    }
    const std::string text = ConnectedOverText(connected, offeredIpv6);
    if (text.empty()) return;
    static std::atomic<bool> said(false);
    if (said.exchange(true)) return;
    Trace("%s", text.c_str());
}

bool NoteSilentFamily(const std::string& host, const FamilyPlan& plan, AddressFamily family, bool offeredBoth) {
    std::lock_guard<std::mutex> lock(g_preferenceLock);
    return g_chooser.Silent(host, plan, family, offeredBoth);
}

void NoteAnsweredFamily(const std::string& host, const FamilyPlan& plan, AddressFamily family) {
    std::lock_guard<std::mutex> lock(g_preferenceLock);
    g_chooser.Answered(host, plan, family);
}

std::string PeerText(const PeerAddress& peer) {
    wchar_t text[INET6_ADDRSTRLEN + sizeof "[]:65535"] = {};
    DWORD length = sizeof text / sizeof text[0];
    sockaddr_storage address = peer.address;
    if (::WSAAddressToStringW(reinterpret_cast<sockaddr*>(&address), static_cast<DWORD>(peer.length), nullptr, text,
                              &length) != 0)
        return "?";
    // Digits, dots, colons, brackets and a zone's number: ASCII throughout.
    std::string narrow;
    for (const wchar_t* at = text; *at; ++at) narrow += static_cast<char>(*at);
    return narrow;
}

}  // namespace kuvaro
