/*
 * Cuts an address into scheme, host, optional port and path, and hands each piece after the scheme
 * to its own checker. A checker returns an empty string to pass or a sentence naming the fault,
 * and CheckBaseAddress returns the first such sentence, so faults are reported from left to right.
 * BasePathSegments cuts the path again without judging it and relies on an address that was
 * accepted before.
 */
#include "common/base_address.h"

#include <cstddef>

#include "http/host_rule.h"

namespace kuvaro::tools {
namespace {

constexpr char kPlainScheme[] = "http://";
constexpr char kSecureScheme[] = "https://";
constexpr unsigned long kMaxPort = 65535;

bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }

bool IsUnreserved(char c) {
    return IsAsciiLetter(c) || IsAsciiDigit(c) || c == '-' || c == '.' || c == '_' || c == '~';
}

std::string CheckHost(const std::string& host) {
    if (host.empty()) return "it names no host";
    if (host[0] == '[') {
        if (HostFormOf(host) == HostForm::kIpv6Literal) return {};
        return "its host in brackets must be an IPv6 address such as [2001:db8::1], without a zone";
    }
    for (char c : host)
        if (!IsAsciiLetter(c) && !IsAsciiDigit(c) && c != '-' && c != '.')
            return "its host may hold only letters, digits, \"-\" and \".\"";
    // The launcher looks up only a host that starts with a letter, so a
    // name like "1example.com" would never resolve there; and its system
    // reads an address part with a leading zero as octal.
    switch (HostFormOf(host)) {
        case HostForm::kName:
        case HostForm::kDottedIpv4:
        case HostForm::kIpv6Literal:
            break;
        case HostForm::kUnreadable:
            return "its host must start with a letter or be a dotted IPv4 address";
        case HostForm::kLeadingZeroIpv4:
            return "its IPv4 address must have no leading zeros: the launcher would read such a part as octal";
    }
    return {};
}

std::string CheckPort(const std::string& port) {
    if (port.empty() || port.size() > 5) return "its port must be a number from 1 to 65535";
    // Five digits at most keep the value below 100000, so it cannot overflow. "00080" passes as
    // 80, while "0" and "65536" fail the range test after the loop.
    unsigned long value = 0;
    for (char c : port) {
        if (!IsAsciiDigit(c)) return "its port must be a number from 1 to 65535";
        value = value * 10 + static_cast<unsigned long>(c - '0');
    }
    if (value == 0 || value > kMaxPort) return "its port must be a number from 1 to 65535";
    return {};
}

std::string CheckPath(const std::string& path) {
    if (path.empty() || path[0] != '/') return "it needs a path that starts with \"/\"";
    for (char c : path) {
        if (c == '?' || c == '#') return "it must not carry a query or fragment: files are appended to a path";
        // No "%" gets through, so a segment needs no decoding before it is used as a folder name
        // under the web root.
        if (c != '/' && !IsUnreserved(c))
            return "its path may hold only letters, digits, \"-\", \".\", \"_\", \"~\" and \"/\"";
    }
    if (path.back() != '/') return "it must end with \"/\" so that a file name can follow";
    std::size_t start = 1;
    // The closing "/" tested above means find always succeeds here. In "/files/v2/" the segments
    // run from 1 to 6 and from 7 to 9, then start reaches the size, 10; a bare "/" skips the loop.
    while (start < path.size()) {
        const std::size_t end = path.find('/', start);
        const std::string segment = path.substr(start, end - start);
        if (segment.empty()) return "its path must not contain \"//\"";
        // Tested before the hidden-name rule, which would catch both and give a less fitting
        // reason.
        if (segment == "." || segment == "..") return "its path must not contain \".\" or \"..\" segments";
        // A hidden name: served to nobody, like the tool's own lock file.
        if (segment[0] == '.')
            return "its path must not hold a folder whose name begins with \".\" (" + segment +
                   "): web servers keep such names hidden, and deploy/nginx/kuvaro.conf answers them with 404";
        start = end + 1;
    }
    return {};
}

// The length of the address's scheme and "://", or 0 for a scheme the
// launcher does not speak. Lower case only: the address is written as given
// and read back by other programs too.
std::size_t SchemeLength(const std::string& address) {
    // The order does not matter: the two prefixes differ at their fifth character, so at most one
    // matches.
    for (const char* scheme : {kPlainScheme, kSecureScheme}) {
        const std::string prefix = scheme;
        if (address.compare(0, prefix.size(), prefix) == 0) return prefix.size();
    }
    return 0;
}

}  // namespace

std::string CheckBaseAddress(const std::string& address) {
    const std::size_t schemeLength = SchemeLength(address);
    if (schemeLength == 0) return "it must start with \"http://\" or \"https://\"";
    // An IPv6 address runs to its "]"; its colons are its own.
    std::size_t hostEnd = address.find_first_of(":/", schemeLength);
    if (address.compare(schemeLength, 1, "[") == 0) {
        const std::size_t close = address.find_first_of("]/", schemeLength);
        hostEnd = close != std::string::npos && address[close] == ']' ? close + 1 : close;
        if (hostEnd == address.size()) hostEnd = std::string::npos;
    }
    // With hostEnd at npos the count is still huge and substr stops at the end, so a bad host is
    // reported before a missing "/".
    const std::string host = address.substr(schemeLength, hostEnd - schemeLength);
    if (std::string problem = CheckHost(host); !problem.empty()) return problem;
    if (hostEnd == std::string::npos) return "it must end with \"/\" so that a file name can follow";
    if (address[hostEnd] != ':' && address[hostEnd] != '/') return "its host must be followed by \":\" and a port, or \"/\"";

    std::size_t pathStart = hostEnd;
    if (address[hostEnd] == ':') {
        pathStart = address.find('/', hostEnd + 1);
        if (std::string problem = CheckPort(address.substr(hostEnd + 1, pathStart - hostEnd - 1)); !problem.empty())
            return problem;
        if (pathStart == std::string::npos) return "it must end with \"/\" so that a file name can follow";
    }
    return CheckPath(address.substr(pathStart));
}

std::vector<std::string> BasePathSegments(const std::string& address) {
    std::vector<std::string> segments;
    // Searching from the end of the scheme skips the slashes of "://".
    std::size_t start = address.find('/', SchemeLength(address));
    if (start == std::string::npos) return segments;
    ++start;
    while (start < address.size()) {
        const std::size_t end = address.find('/', start);
        if (end == std::string::npos) break;
        segments.push_back(address.substr(start, end - start));
        start = end + 1;
    }
    return segments;
}

}  // namespace kuvaro::tools
