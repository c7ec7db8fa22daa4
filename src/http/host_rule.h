// How a host named in an address is reached: the launcher's rule, which the
// publishing tool holds base addresses to and its check fetches by.
#pragma once

#include <string>

namespace kuvaro {

enum class HostForm {
    kName,              // starts with an ASCII letter: looked up by name
    kDottedIpv4,        // a.b.c.d, each part 0 to 255 in decimal without a leading zero
    kLeadingZeroIpv4,   // the same with a part such as "010", which the system reads as octal
    kUnreadable,        // neither: the system's address reader may take it, or nothing will
};

// Only a host that starts with a letter is looked up; every other host goes
// to the system's dotted-address reader as it is, so "1example.com" is never
// looked up. That reader also takes forms an operator should not publish
// (octal and hexadecimal parts, fewer than four parts), which the last two
// forms tell apart.
HostForm HostFormOf(const std::string& host);

}  // namespace kuvaro
