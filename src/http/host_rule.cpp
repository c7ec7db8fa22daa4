/*
 * Sorts a host's text into a name, a bracketed IPv6 literal, one of two dotted IPv4 forms or
 * unreadable, and turns an IPv6 literal into its 16 bytes. Everything is decided from the
 * characters alone, with no lookup and no shared state. HostFormOf and HostWithoutBrackets both go
 * through ReadIpv6Literal, so they agree on what counts as a literal. Dotted text is read in two
 * places: strictly for the tail of an IPv6 address, and in HostFormOf with leading zeros noted
 * instead of refused.
 */
#include "http/host_rule.h"

#include <algorithm>
#include <cstddef>

namespace kuvaro {
namespace {

constexpr int kIpv4Parts = 4;
constexpr std::size_t kMaxPartDigits = 3;
constexpr unsigned kMaxPartValue = 255;

bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }

constexpr std::size_t kIpv6Groups = 8;
constexpr std::size_t kMaxGroupDigits = 4;

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// a.b.c.d as kDottedIpv4 has it, into four bytes.
bool ReadDottedIpv4(const std::string& text, std::uint8_t* out) {
    std::size_t at = 0;
    for (int part = 0; part < kIpv4Parts; ++part) {
        if (part > 0) {
            if (at >= text.size() || text[at] != '.') return false;
            ++at;
        }
        const std::size_t start = at;
        unsigned value = 0;
        // Stopping after three digits keeps the value at 999 or less. A fourth digit is left
        // unread and fails as a missing dot or as leftover text.
        while (at < text.size() && IsAsciiDigit(text[at]) && at - start < kMaxPartDigits)
            value = value * 10 + static_cast<unsigned>(text[at++] - '0');
        if (at == start || value > kMaxPartValue || (at - start > 1 && text[start] == '0')) return false;
        out[part] = static_cast<std::uint8_t>(value);
    }
    return at == text.size();
}

bool IsBracketed(const std::string& host) { return host.size() >= 2 && host.front() == '[' && host.back() == ']'; }

// The address between the brackets, group by group; "::" stands for one or
// more zero groups (RFC 4291, 2.2).
bool ReadIpv6Text(const std::string& text, Ipv6Bytes& out) {
    std::uint16_t groups[kIpv6Groups] = {};
    std::size_t count = 0;
    // Any value up to kIpv6Groups is a real gap position, so one past it can mean that no "::" was
    // seen.
    std::size_t gapAt = kIpv6Groups + 1;  // none yet
    std::size_t at = 0;
    // The loop finds a "::" only after a group, so one at the very start is taken here. "::" alone
    // then skips the loop and gives sixteen zero bytes.
    if (text.compare(0, 2, "::") == 0) {
        gapAt = 0;
        at = 2;
    } else if (!text.empty() && text[0] == ':') {
        return false;
    }
    std::uint8_t tail[4] = {};
    bool dottedTail = false;
    while (at < text.size()) {
        const std::size_t end = std::min(text.find(':', at), text.size());
        const std::string piece = text.substr(at, end - at);
        if (piece.find('.') != std::string::npos) {
            // Only the last 32 bits may be written as an IPv4 address.
            if (end != text.size() || count + 2 > kIpv6Groups || !ReadDottedIpv4(piece, tail)) return false;
            dottedTail = true;
            count += 2;
            at = end;
            break;
        }
        // An empty piece comes from a third colon in a row. The count check keeps the write to
        // groups within its eight entries.
        if (piece.empty() || piece.size() > kMaxGroupDigits || count == kIpv6Groups) return false;
        unsigned value = 0;
        for (char c : piece) {
            const int digit = HexValue(c);
            if (digit < 0) return false;
            value = value * 16 + static_cast<unsigned>(digit);
        }
        groups[count++] = static_cast<std::uint16_t>(value);
        at = end;
        if (at == text.size()) break;
        ++at;  // the ":"
        if (at < text.size() && text[at] == ':') {
            if (gapAt <= kIpv6Groups) return false;
            gapAt = count;
            ++at;
        } else if (at == text.size()) {
            return false;  // a single ":" at the end
        }
    }
    const bool hasGap = gapAt <= kIpv6Groups;
    // A gap must stand for at least one group, so at most seven may be written beside it; without
    // a gap there must be exactly eight.
    if (hasGap ? count >= kIpv6Groups : count != kIpv6Groups) return false;

    Ipv6Bytes bytes = {};
    const std::size_t hexGroups = dottedTail ? count - 2 : count;
    // Groups from the gap on move to the end. For "fe80::1", count is 2, gapAt 1 and gapLength 6,
    // so group 1 lands in slot 7, bytes 14 and 15.
    const std::size_t gapLength = kIpv6Groups - count;
    for (std::size_t i = 0; i < hexGroups; ++i) {
        const std::size_t slot = hasGap && i >= gapAt ? i + gapLength : i;
        bytes[2 * slot] = static_cast<std::uint8_t>(groups[i] >> 8);
        bytes[2 * slot + 1] = static_cast<std::uint8_t>(groups[i] & 0xFF);
    }
    if (dottedTail)
        for (int i = 0; i < 4; ++i) bytes[12 + i] = tail[i];
    out = bytes;
    return true;
}

}  // namespace

bool ReadIpv6Literal(const std::string& host, Ipv6Bytes& address) {
    return IsBracketed(host) && ReadIpv6Text(host.substr(1, host.size() - 2), address);
}

std::string HostWithoutBrackets(const std::string& host) {
    Ipv6Bytes unused;
    return ReadIpv6Literal(host, unused) ? host.substr(1, host.size() - 2) : host;
}

HostForm HostFormOf(const std::string& host) {
    if (!host.empty() && IsAsciiLetter(host[0])) return HostForm::kName;
    if (!host.empty() && host[0] == '[') {
        Ipv6Bytes unused;
        return ReadIpv6Literal(host, unused) ? HostForm::kIpv6Literal : HostForm::kUnreadable;
    }
    bool leadingZero = false;
    std::size_t at = 0;
    for (int part = 0; part < kIpv4Parts; ++part) {
        if (part > 0) {
            if (at >= host.size() || host[at] != '.') return HostForm::kUnreadable;
            ++at;
        }
        const std::size_t start = at;
        unsigned value = 0;
        while (at < host.size() && IsAsciiDigit(host[at]) && at - start < kMaxPartDigits)
            value = value * 10 + static_cast<unsigned>(host[at++] - '0');
        // An empty host ends here too, as its first part has no digits.
        if (at == start || value > kMaxPartValue) return HostForm::kUnreadable;
        if (at - start > 1 && host[start] == '0') leadingZero = true;
    }
    if (at != host.size()) return HostForm::kUnreadable;
    return leadingZero ? HostForm::kLeadingZeroIpv4 : HostForm::kDottedIpv4;
}

}  // namespace kuvaro
