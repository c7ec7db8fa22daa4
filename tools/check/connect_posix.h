// The check's connect, over POSIX sockets: a host's addresses as the
// launcher takes them (http/host_rule.h: an IPv4 or bracketed IPv6 address
// as it is, a name through getaddrinfo for both families), tried in the
// launcher's order and schedule, with its memory of which family won
// (http/address_order.h), so that the check reaches a server the way a
// player's launcher does.
#pragma once

#include <string>

#include "common/unique_fd.h"
#include "http/url.h"

namespace kuvaro::check {

// Connects to the URL's host and port, the whole connect within
// `timeoutMs`. On true `socket` holds the connected socket, blocking, with
// its send and receive time-outs set to `timeoutMs`; the other attempts are
// closed. On false `error` says
// what an operator needs to know, naming the host and port.
bool ConnectToHost(const UrlParts& parts, int timeoutMs, tools::UniqueFd& socket, std::string& error);

}  // namespace kuvaro::check
