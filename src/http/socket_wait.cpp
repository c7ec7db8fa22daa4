#include "http/socket_wait.h"

#include "http/exchange.h"

namespace kuvaro {
namespace {

constexpr std::uint32_t kNoWaitLimit = 0;

// The clock's answer for a wait that began at `waitStart`: 0 and the slice,
// or the code that ends the request.
std::int32_t NextSlice(RequestClock& clock, std::uint32_t waitStart, std::uint32_t waitLimitMs, timeval* slice) {
    std::uint32_t sliceMs = 0;
    const RequestClock::Verdict verdict = clock.Check(TickNow(), waitStart, waitLimitMs, &sliceMs);
    if (verdict != RequestClock::Verdict::kWait) return VerdictCode(verdict);
    slice->tv_sec = static_cast<long>(sliceMs / 1000);
    slice->tv_usec = static_cast<long>(sliceMs % 1000) * 1000;
    return 0;
}

void SetBlocking(SOCKET socket, bool blocking) {
    u_long nonBlocking = blocking ? 0 : 1;
    ::ioctlsocket(socket, FIONBIO, &nonBlocking);
}

}  // namespace

std::uint32_t TickNow() { return static_cast<std::uint32_t>(::GetTickCount()); }

std::int32_t SetReceiveSlice(SOCKET socket) {
    // The waits are blocking receives of one slice each, repeated, not
    // select: under Wine, select takes a reset's error off the socket and the
    // receive after it reports an orderly close, so a body cut by a reset
    // would pass for a whole one. A receive that is waiting sees the reset.
    DWORD slice = kWakeSliceMs;
    if (::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&slice), sizeof slice) ==
        SOCKET_ERROR)
        return ::WSAGetLastError();
    return 0;
}

std::int32_t StillWanted(RequestClock& clock) {
    timeval unused = {};
    return NextSlice(clock, TickNow(), kNoWaitLimit, &unused);
}

std::int32_t VerdictCode(RequestClock::Verdict verdict) {
    switch (verdict) {
    case RequestClock::Verdict::kWait: return 0;
    case RequestClock::Verdict::kTimedOut: return WSAETIMEDOUT;
    case RequestClock::Verdict::kTooLong:
    case RequestClock::Verdict::kTooSlow: return RPC_E_TIMEOUT;
    case RequestClock::Verdict::kCancelled: return E_ABORT;
    }
    return E_ABORT;
}

std::int32_t ConnectWithin(SOCKET socket, const sockaddr_in& address, RequestClock& clock) {
    // Non-blocking only for the connect: a blocking connect cannot be left
    // before the platform gives up on it, which may take tens of seconds.
    SetBlocking(socket, false);
    if (::connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) == SOCKET_ERROR) {
        const int code = ::WSAGetLastError();
        if (code != WSAEWOULDBLOCK) return code;
        const std::uint32_t waitStart = TickNow();
        for (;;) {
            timeval slice = {};
            if (std::int32_t result = NextSlice(clock, waitStart, kNoWaitLimit, &slice)) return result;
            fd_set writable;
            fd_set failed;
            FD_ZERO(&writable);
            FD_ZERO(&failed);
            FD_SET(socket, &writable);
            FD_SET(socket, &failed);
            // Winsock reports a connect that succeeded as writable and one
            // that failed in the exception set, with its error in SO_ERROR.
            const int ready = ::select(0, nullptr, &writable, &failed, &slice);
            if (ready == SOCKET_ERROR) return ::WSAGetLastError();
            if (ready == 0) continue;
            if (FD_ISSET(socket, &failed)) {
                int error = 0;
                int length = sizeof error;
                ::getsockopt(socket, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length);
                return error != 0 ? error : WSAECONNREFUSED;
            }
            break;
        }
    }
    SetBlocking(socket, true);
    return 0;
}

namespace {

int ReceiveOrPeek(SOCKET socket, char* buffer, int size, int flags, RequestClock& clock, std::int32_t* error) {
    const std::uint32_t waitStart = TickNow();
    for (;;) {
        // Asked before every receive, not only after an empty slice: bytes
        // that trickle in faster than a slice must not keep a request alive.
        std::uint32_t sliceMs = 0;
        const RequestClock::Verdict verdict = clock.Check(TickNow(), waitStart, kSocketTimeoutMs, &sliceMs);
        if (verdict != RequestClock::Verdict::kWait) {
            *error = VerdictCode(verdict);
            return SOCKET_ERROR;
        }
        const int got = ::recv(socket, buffer, size, flags);
        // Under Wine a reset that comes between two receives reads as an
        // orderly close. The peer's close leaves this side able to send; a
        // reset does not, and an empty send tells them apart without a byte
        // on the wire.
        if (got == 0 && ::send(socket, buffer, 0, 0) == SOCKET_ERROR) {
            *error = WSAECONNRESET;
            return SOCKET_ERROR;
        }
        if (got != SOCKET_ERROR) {
            if ((flags & MSG_PEEK) == 0) clock.Arrived(TickNow(), static_cast<std::size_t>(got));
            return got;
        }
        const int code = ::WSAGetLastError();
        if (code != WSAETIMEDOUT) {
            *error = code;
            return SOCKET_ERROR;
        }
    }
}

}  // namespace

int ReceiveWithin(SOCKET socket, char* buffer, int size, RequestClock& clock, std::int32_t* error) {
    return ReceiveOrPeek(socket, buffer, size, 0, clock, error);
}

int PeekWithin(SOCKET socket, char* buffer, int size, RequestClock& clock, std::int32_t* error) {
    return ReceiveOrPeek(socket, buffer, size, MSG_PEEK, clock, error);
}

}  // namespace kuvaro
