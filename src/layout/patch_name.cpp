#include "layout/patch_name.h"

#include <cstring>
#include <utility>

namespace kuvaro {
namespace {

constexpr std::size_t kDigestTextDigits = 32;

bool IsDigestText(const std::string& text) {
    if (text.size() != kDigestTextDigits) return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

}  // namespace

std::string PatchName(const std::string& programFile, const std::string& fromDigestText) {
    return programFile + kPatchFromInfix + fromDigestText + kPatchSuffix;
}

bool ParsePatchName(const std::string& name, const std::string& programFile, std::string& fromDigestText) {
    const std::string head = programFile + kPatchFromInfix;
    const std::size_t tail = std::strlen(kPatchSuffix);
    if (name.size() != head.size() + kDigestTextDigits + tail || name.compare(0, head.size(), head) != 0 ||
        name.compare(name.size() - tail, tail, kPatchSuffix) != 0)
        return false;
    std::string digest = name.substr(head.size(), kDigestTextDigits);
    if (!IsDigestText(digest)) return false;
    fromDigestText = std::move(digest);
    return true;
}

}  // namespace kuvaro
