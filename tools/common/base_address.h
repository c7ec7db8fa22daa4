// The base address that the resource information announces, checked before
// anything is published under it.
#pragma once

#include <string>
#include <vector>

namespace kuvaro::tools {

// Checks that `address` can serve as the launcher's base address: it is used
// as a plain prefix, file name and ".md5"/".gz" appended directly, fetched
// over HTTP or HTTPS and passed unquoted on the client's command line.
// Accepted: ("http://" | "https://") host [":" port] "/" { segment "/" },
// where the host is a name that starts with a letter, a dotted IPv4
// address or an IPv6 address in brackets ("[2001:db8::1]", no zone), and
// each segment holds only the URL's unreserved characters (letters, digits,
// "-", ".", "_", "~") and does not begin with "." (no hidden folder, which
// web servers keep from the players; neither "." nor ".."). Returns an
// empty string when the address is usable, otherwise a sentence saying what
// is wrong with it.
std::string CheckBaseAddress(const std::string& address);

// The path segments of an address that CheckBaseAddress accepted, in order:
// "http://h:8080/files/v2/" gives {"files", "v2"}; "https://h/" gives none.
std::vector<std::string> BasePathSegments(const std::string& address);

}  // namespace kuvaro::tools
