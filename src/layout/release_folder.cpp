/*
 * Turns release numbers into folder names and reads them back out of addresses. Resource
 * information text loses its prefix, the rest is split at its last folder, and that folder's name
 * is parsed as a number. The caller's outputs are written only on success.
 */
#include "layout/release_folder.h"

#include <limits>

#include "layout/published_layout.h"

namespace kuvaro {
namespace {

constexpr char kSchemeEnd[] = "://";

}  // namespace

std::string ReleaseFolderName(std::uint64_t release) { return kReleaseFolderPrefix + std::to_string(release); }

bool ParseReleaseFolderName(const std::string& name, std::uint64_t& release) {
    const std::string prefix = kReleaseFolderPrefix;
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) return false;
    const std::string digits = name.substr(prefix.size());
    if (digits[0] == '0') return false;
    std::uint64_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return false;
        const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
        // Tested before multiplying, so the value cannot wrap: after 1844674407370955161 a 5 still
        // fits, giving the 64-bit maximum, and a 6 is refused.
        if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return false;
        value = value * 10 + digit;
    }
    release = value;
    return true;
}

bool SplitReleaseAddress(const std::string& baseAddress, std::string& parent, std::uint64_t& release) {
    const std::size_t scheme = baseAddress.find(kSchemeEnd);
    if (scheme == std::string::npos) return false;
    const std::size_t pathStart = baseAddress.find('/', scheme + sizeof(kSchemeEnd) - 1);
    if (pathStart == std::string::npos || baseAddress.back() != '/' || baseAddress.size() - 1 == pathStart)
        return false;
    const std::size_t folderStart = baseAddress.rfind('/', baseAddress.size() - 2) + 1;
    std::uint64_t named = 0;
    if (!ParseReleaseFolderName(baseAddress.substr(folderStart, baseAddress.size() - 1 - folderStart), named))
        return false;
    parent = baseAddress.substr(0, folderStart);
    release = named;
    return true;
}

bool ReleaseNamedByResourceInfo(const std::string& text, std::string& parent, std::uint64_t& release) {
    if (text.compare(0, kBaseUrlPrefixBytes, kBaseUrlPrefix) != 0) return false;
    return SplitReleaseAddress(text.substr(kBaseUrlPrefixBytes), parent, release);
}

}  // namespace kuvaro
