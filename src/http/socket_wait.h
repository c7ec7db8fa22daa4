// Connecting and receiving without ever blocking for longer than a short
// slice: between slices the request's clock decides whether to go on. Runs
// on the update worker thread.
#pragma once

#include <cstdint>

#include "http/request_clock.h"
#include "platform/unique_handle.h"

namespace kuvaro {

// What a wait ended by the clock returns: WSAETIMEDOUT for one receive that
// saw nothing for kSocketTimeoutMs (what the socket's own time-out gave),
// RPC_E_TIMEOUT for a text request past its limit or an archive below its
// floor, E_ABORT once the window has been closed for longer than the grace.
std::int32_t VerdictCode(RequestClock::Verdict verdict);

// 0 while the request may go on, else the code of VerdictCode that ends it.
std::int32_t StillWanted(RequestClock& clock);

// Connects `socket` to `address`, waiting as `clock` allows (the platform's
// own connect time-out still applies). Returns 0 with the socket connected
// and blocking again, or the socket library's error, or a code of
// VerdictCode. The socket is left to its owner either way.
std::int32_t ConnectWithin(SOCKET socket, const sockaddr_in& address, RequestClock& clock);

// Gives `socket` a receive time-out of one slice (SO_RCVTIMEO), which every
// socket handed to ReceiveWithin needs: without it a receive waits for the
// peer alone, and neither the clock nor a closed window can end it. Returns
// 0, or the socket library's error when the socket refused it.
std::int32_t SetReceiveSlice(SOCKET socket);

// One recv of up to `size` bytes, each wait at most kSocketTimeoutMs. Returns the byte count (0: the peer closed), or
// SOCKET_ERROR with the socket library's error or a code of VerdictCode in
// `*error`. Counts what arrives on `clock`.
int ReceiveWithin(SOCKET socket, char* buffer, int size, RequestClock& clock, std::int32_t* error);

// The same wait, but the bytes are only looked at (MSG_PEEK): they stay on
// the socket for the next receive, and the clock counts them when they are
// received, not here.
int PeekWithin(SOCKET socket, char* buffer, int size, RequestClock& clock, std::int32_t* error);

// The tick count that the clocks run on.
std::uint32_t TickNow();

}  // namespace kuvaro
