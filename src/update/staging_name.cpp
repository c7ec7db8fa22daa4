#include "update/staging_name.h"

namespace kuvaro {
namespace {

constexpr char kDigits[] = "0123456789abcdef";
constexpr std::size_t kPrefixLength = sizeof kStagingNamePrefix - 1;
constexpr std::size_t kSuffixLength = sizeof kStagingNameSuffix - 1;
constexpr unsigned kBitsPerDigit = 4;

bool IsLowerHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

}  // namespace

std::string StagingFileName(std::uint32_t unique) {
    std::string name(kStagingNamePrefix);
    for (std::size_t i = kStagingNameDigits; i-- > 0;) name += kDigits[(unique >> (i * kBitsPerDigit)) & 0xF];
    name += kStagingNameSuffix;
    return name;
}

bool IsStagingFileName(const std::string& name) {
    // Byte-exact on purpose: the file system compares names without case,
    // but a name in any other case was not made by the launcher, and a file
    // that is not certainly ours is never deleted.
    if (name.size() != kPrefixLength + kStagingNameDigits + kSuffixLength) return false;
    if (name.compare(0, kPrefixLength, kStagingNamePrefix) != 0) return false;
    if (name.compare(kPrefixLength + kStagingNameDigits, kSuffixLength, kStagingNameSuffix) != 0) return false;
    for (std::size_t i = kPrefixLength; i < kPrefixLength + kStagingNameDigits; ++i)
        if (!IsLowerHexDigit(name[i])) return false;
    return true;
}

bool IsStagingFileName(const std::wstring& name) {
    std::string ascii;
    for (wchar_t c : name) {
        if (c > 0x7F) return false;
        ascii += static_cast<char>(c);
    }
    return IsStagingFileName(ascii);
}

}  // namespace kuvaro
