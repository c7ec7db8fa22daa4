// How a host named in an address is reached: the launcher's rule, which the
// publishing tool holds base addresses to and its check fetches by.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace kuvaro {

enum class HostForm {
    kName,              // starts with an ASCII letter: looked up by name
    kDottedIpv4,        // a.b.c.d, each part 0 to 255 in decimal without a leading zero
    kLeadingZeroIpv4,   // the same with a part such as "010", which the system reads as octal
    kIpv6Literal,       // "[" an IPv6 address in the text form of RFC 4291, 2.2 "]" (RFC 3986's IP-literal)
    kUnreadable,        // none of these: the system's address reader may take it, or nothing will
};

using Ipv6Bytes = std::array<std::uint8_t, 16>;

// Only a host that starts with a letter is looked up; every other host goes
// to the system's dotted-address reader as it is, so "1example.com" is never
// looked up. That reader also takes forms an operator should not publish
// (octal and hexadecimal parts, fewer than four parts), which the last two
// forms tell apart.
// A host in brackets is an IPv6 address or nothing: it is never looked up.
HostForm HostFormOf(const std::string& host);

// The 16 bytes, in network order, of a host of the form kIpv6Literal: hex
// groups of one to four digits in either case, one "::" at most, the last
// 32 bits optionally as a dotted IPv4 address without leading zeros. Zone
// identifiers ("%25eth0") are refused: a link-local server is no service
// address. False, and `address` left alone, for anything else.
bool ReadIpv6Literal(const std::string& host, Ipv6Bytes& address);

// The address inside the brackets of a kIpv6Literal host ("::1" for
// "[::1]"), the form certificate checks and system calls take; any other
// host as it is.
std::string HostWithoutBrackets(const std::string& host);

}  // namespace kuvaro
