/*
 * Sorts a host by its text alone, without asking the system. A leading letter settles it at once;
 * anything else must pass a strict scan of four decimal parts.
 */
#include "http/host_rule.h"

#include <cstddef>

namespace kuvaro {
namespace {

constexpr int kIpv4Parts = 4;
constexpr std::size_t kMaxPartDigits = 3;
constexpr unsigned kMaxPartValue = 255;

bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

HostForm HostFormOf(const std::string& host) {
    if (!host.empty() && IsAsciiLetter(host[0])) return HostForm::kName;
    bool leadingZero = false;
    std::size_t at = 0;
    for (int part = 0; part < kIpv4Parts; ++part) {
        if (part > 0) {
            if (at >= host.size() || host[at] != '.') return HostForm::kUnreadable;
            ++at;
        }
        const std::size_t start = at;
        unsigned value = 0;
        // Stopping at three digits keeps the value at 999 or less; a fourth digit then fails as a
        // missing dot or as leftover text.
        while (at < host.size() && IsAsciiDigit(host[at]) && at - start < kMaxPartDigits)
            value = value * 10 + static_cast<unsigned>(host[at++] - '0');
        if (at == start || value > kMaxPartValue) return HostForm::kUnreadable;
        if (at - start > 1 && host[start] == '0') leadingZero = true;
    }
    if (at != host.size()) return HostForm::kUnreadable;
    return leadingZero ? HostForm::kLeadingZeroIpv4 : HostForm::kDottedIpv4;
}

}  // namespace kuvaro
