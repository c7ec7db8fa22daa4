#include "layout/release_folder.h"

#include <limits>

namespace kuvaro {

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
        if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return false;
        value = value * 10 + digit;
    }
    release = value;
    return true;
}

}  // namespace kuvaro
